/*
 * Inserts a copy of text at index, growing the block as needed, and returns the index used. Sorted
 * lists ignore the given index and take the binary-search position; an index past the end pads the
 * gap with filler items. Growth may replace the block, so the list is passed by address and
 * *ppList is updated; Append and Prepend route through Insert with nItem and 0.
 */
#include <cstring>

#include "text_internal.h"

int32_t VLIBCSzListInsert(VLIBSzList **ppList, int32_t index, const char *text)
{
    if (ppList == nullptr || *ppList == nullptr || text == nullptr || index < 0) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    VLIBSzList *list = *ppList;
    if (list->sortMode == VLIB_SZLIST_SORT_STRCMP || list->sortMode == VLIB_SZLIST_SORT_CASE) {
        // Sorted lists choose the place themselves; an equal item gets the new one before it.
        int32_t at =
            VLIBCSzListBinarySearch(list, list->nItem - 1, 0, text, list->sortMode == VLIB_SZLIST_SORT_CASE);
        // A found item gives its own index, so the new one lands before it; a miss gives
        // ~position, e.g. -3 becomes 2.
        index = at >= 0 ? at : ~at;
    }

    size_t cchText = std::strlen(text);
    // One slot for a plain insert, or the gap plus one past the end: index 5 on a 3-item list
    // needs 3 (slots 3, 4 and 5).
    uint64_t slots = index < list->nItem ? 1 : static_cast<uint64_t>(index) - list->nItem + 1;
    // The lambda reads list by reference, so after each growth it measures against the new block.
    auto need = [&] { return vlibc::ListTextRoom(list, cchText) + slots * sizeof(char *); };
    if (need() > vlibc::kListMaxSize - vlibc::kListHeader) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    vlibc::UniqueText copy;
    if (static_cast<uint64_t>(list->cbFree) < need()) {
        // Growing frees the block; a text taken from this very list must be copied out first.
        if (!vlibc::CopyIfInside(vlibc::ListContains(list, text), text, copy)) {
            VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        while (static_cast<uint64_t>(list->cbFree) < need()) {
            VLIBSzList *grown = VLIBCSzListExpand(list);
            if (grown == nullptr) {
                VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
            list = grown;
            *ppList = list;
        }
    }

    char *stored = vlibc::ListStoreText(list, text, cchText);
    char **items = vlibc::ListItems(list);
    if (index < list->nItem) {
        std::memmove(items + index + 1, items + index, (list->nItem - index) * sizeof(char *));
    } else {
        for (int32_t i = list->nItem; i < index; ++i) {
            items[i] = list->pszEmpty;
        }
    }
    items[index] = stored;
    list->cbFree -= static_cast<int32_t>(slots * sizeof(char *));
    list->nItem = static_cast<int32_t>(index < list->nItem ? list->nItem + 1 : index + 1);
    return index;
}

int32_t VLIBCSzListAppend(VLIBSzList **ppList, const char *text)
{
    if (ppList == nullptr || *ppList == nullptr || text == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return VLIBCSzListInsert(ppList, (*ppList)->nItem, text);
}

int32_t VLIBCSzListPrepend(VLIBSzList **ppList, const char *text)
{
    if (ppList == nullptr || *ppList == nullptr || text == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return VLIBCSzListInsert(ppList, 0, text);
}
