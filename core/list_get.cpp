/*
 * Returns the stored pointer at index, a filler included, or null for an index outside 0..nItem-1.
 */
#include "text_internal.h"

const char *VLIBCSzListGet(const VLIBSzList *list, int32_t index)
{
    if (list == nullptr || index < 0 || index >= list->nItem) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return vlibc::ListItems(list)[index];
}
