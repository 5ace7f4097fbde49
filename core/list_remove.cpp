/*
 * Removes the item at index by shifting later pointers down and returns the removed text pointer;
 * only its pointer slot goes back to cbFree, and the text's room does not. RemoveFirst and
 * RemoveLast use index 0 and nItem-1, so on an empty list they fail with a bad-parameter error.
 */
#include <cstring>

#include "text_internal.h"

const char *VLIBCSzListRemove(VLIBSzList *list, int32_t index)
{
    if (list == nullptr || list->nItem <= 0 || index < 0 || index >= list->nItem) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    char **items = vlibc::ListItems(list);
    char *removed = items[index];
    std::memmove(items + index, items + index + 1, (list->nItem - index - 1) * sizeof(char *));
    list->nItem -= 1;
    list->cbFree += static_cast<int32_t>(sizeof(char *));
    return removed;
}

const char *VLIBCSzListRemoveFirst(VLIBSzList *list)
{
    if (list == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return VLIBCSzListRemove(list, 0);
}

const char *VLIBCSzListRemoveLast(VLIBSzList *list)
{
    if (list == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return VLIBCSzListRemove(list, list->nItem - 1);
}
