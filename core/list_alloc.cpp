/*
 * Allocates a string list as one block of at least VLIB_SZLIST_MIN_SIZE bytes, starting unsorted;
 * it is freed with a single free.
 */
#include <cstdlib>

#include "text_internal.h"

VLIBSzList *VLIBCSzListAlloc(int32_t cbSize)
{
    // Zero and negative sizes take the minimum too.
    uint32_t size = cbSize > static_cast<int32_t>(VLIB_SZLIST_MIN_SIZE) ? static_cast<uint32_t>(cbSize)
                                                                        : VLIB_SZLIST_MIN_SIZE;
    auto *list = static_cast<VLIBSzList *>(std::malloc(size));
    if (list == nullptr) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    vlibc::ListInit(list, size);
    list->sortMode = VLIB_SZLIST_SORT_NONE;
    return list;
}

void VLIBCSzListFree(VLIBSzList *list)
{
    std::free(list);
}
