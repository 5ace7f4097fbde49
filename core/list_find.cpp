/*
 * Finds the index of an item exactly equal to text: binary search when the list is strcmp-sorted,
 * otherwise a linear scan that skips fillers; case-sorted lists are refused and go through
 * VLIBCSzListCaseFind instead.
 */
#include <cstring>

#include "text_internal.h"

int32_t VLIBCSzListFind(const VLIBSzList *list, const char *text)
{
    if (list == nullptr || text == nullptr || list->sortMode == VLIB_SZLIST_SORT_CASE) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (list->sortMode == VLIB_SZLIST_SORT_STRCMP) {
        int32_t at = VLIBCSzListBinarySearch(list, list->nItem - 1, 0, text, 0);
        return at >= 0 ? at : -1;
    }
    char *const *items = vlibc::ListItems(list);
    for (int32_t i = 0; i < list->nItem; ++i) {
        if (!vlibc::ListIsFiller(list, items[i]) && std::strcmp(items[i], text) == 0) {
            return i;
        }
    }
    return -1;
}
