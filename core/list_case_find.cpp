/*
 * Finds the index of an item equal to text without regard to case: by binary search when the list
 * is kept case-sorted, otherwise by a linear scan that skips filler slots; strcmp-sorted lists are
 * refused.
 */
#include "core/unicode.h"
#include "text_internal.h"

int32_t VLIBCSzListCaseFind(const VLIBSzList *list, const char *text)
{
    if (list == nullptr || text == nullptr || list->sortMode == VLIB_SZLIST_SORT_STRCMP) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (list->sortMode == VLIB_SZLIST_SORT_CASE) {
        // A miss comes back negative (the insert code reads it as ~position), so it is folded to
        // -1 below.
        int32_t at = VLIBCSzListBinarySearch(list, list->nItem - 1, 0, text, 1);
        return at >= 0 ? at : -1;
    }
    char *const *items = vlibc::ListItems(list);
    for (int32_t i = 0; i < list->nItem; ++i) {
        // A text that cannot be compared (bad UTF-8) counts as unequal.
        if (!vlibc::ListIsFiller(list, items[i]) && VLIBCUnicodeUtf8StrCaseCmp(items[i], text) == 0) {
            return i;
        }
    }
    return -1;
}
