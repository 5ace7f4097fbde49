/*
 * Removes filler items by sliding the remaining pointers down in order; only the freed pointer
 * slots return to cbFree, and the texts' room is not reclaimed.
 */
#include "text_internal.h"

void VLIBCSzListCompact(VLIBSzList *list)
{
    if (list == nullptr) {
        return;
    }
    char **items = vlibc::ListItems(list);
    int32_t kept = 0;
    for (int32_t i = 0; i < list->nItem; ++i) {
        if (!vlibc::ListIsFiller(list, items[i])) {
            items[kept++] = items[i];
        }
    }
    list->cbFree += static_cast<int32_t>((list->nItem - kept) * sizeof(char *));
    list->nItem = kept;
}
