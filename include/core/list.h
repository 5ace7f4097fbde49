// String list: one heap block holding header, item pointers and packed strings.
#pragma once

#include <cstdint>

// Layout of the block (cbSize bytes): this header, then nItem item pointers growing upward, then
// cbFree free bytes, then the item texts packed downward from the end of the block. The block's
// last byte is always a NUL (pszEmpty): the filler item and the mark of a dropped item.
struct VLIBSzList {
    uint32_t cbSize;  // size of the whole block, never less than 512
    int32_t nItem;    // item pointers in use
    int32_t cbFree;   // bytes between the end of the item array and pszStrLow
    int32_t sortMode; // VLIB_SZLIST_SORT_*
    char *pszStrLow;  // lowest used byte of the string area (end of block when empty)
    char *pszEmpty;   // the block's last byte, a NUL
};
// The header is four 32-bit fields and two pointers, with no padding on either ABI.
static_assert(sizeof(void *) == 8 || sizeof(void *) == 4);
static_assert(sizeof(VLIBSzList) == 16 + 2 * sizeof(char *));

// Sort modes.
enum : int32_t {
    VLIB_SZLIST_SORT_NONE = 0,
    VLIB_SZLIST_SORT_STRCMP = 0x1, // byte order (strcmp)
    VLIB_SZLIST_SORT_CASE = 0x10,  // case-insensitive Unicode order (VLIBCUnicodeUtf8StrCaseCmp)
};

// Flag of VLIBCSzListOr: build the union in a new list and leave the first list alone.
enum : uint32_t { VLIB_SZLIST_OR_NEW = 0x1000 };

// Smallest block a list is made with.
enum : uint32_t { VLIB_SZLIST_MIN_SIZE = 512 };

VLIBSzList *VLIBCSzListAlloc(int32_t cbSize);
void VLIBCSzListFree(VLIBSzList *list);
const char *VLIBCSzListGet(const VLIBSzList *list, int32_t index);

// Functions that may grow the list take the address of the caller's pointer and set it to the
// new block; item pointers taken before such a call are then stale.
int32_t VLIBCSzListInsert(VLIBSzList **ppList, int32_t index, const char *text);
int32_t VLIBCSzListAppend(VLIBSzList **ppList, const char *text);
int32_t VLIBCSzListPrepend(VLIBSzList **ppList, const char *text);

// The removed text stays in the block until the block is grown, reset or freed.
const char *VLIBCSzListRemove(VLIBSzList *list, int32_t index);
const char *VLIBCSzListRemoveFirst(VLIBSzList *list);
const char *VLIBCSzListRemoveLast(VLIBSzList *list);
void VLIBCSzListReset(VLIBSzList *list);

int32_t VLIBCSzListFind(const VLIBSzList *list, const char *text);
int32_t VLIBCSzListCaseFind(const VLIBSzList *list, const char *text);
int32_t VLIBCSzListDump2Str(const VLIBSzList *list, const char *separator, char *buffer, int32_t cbBuffer);

void VLIBCSzListSortModeSet(VLIBSzList *list, int32_t mode);
void VLIBCSzListCompact(VLIBSzList *list);
VLIBSzList *VLIBCSzListOr(VLIBSzList **ppFirst, const VLIBSzList *second, uint32_t flags);
VLIBSzList *VLIBCSzListExpand(VLIBSzList *list);

// Index of an item equal to text among items lo..hi, or the complement (~) of the insertion point.
int32_t VLIBCSzListBinarySearch(const VLIBSzList *list, int32_t hi, int32_t lo, const char *text,
                                int caseInsensitive);

// Comparators over two pointers to item pointers. The case-insensitive one answers -2 when a text
// is not valid UTF-8, so it is not a strict weak ordering: never hand it to std::sort.
int VLIBCSzListStrCmp(const void *a, const void *b);
int VLIBCSzListStrCaseCmp(const void *a, const void *b);
