#include <cstdlib>
#include <cstring>

#include "text_internal.h"

VLIBSzList *VLIBCSzListExpand(VLIBSzList *list)
{
    if (list == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // Doubling is computed in 64 bits: a block that would pass the 32-bit fields is refused
    // rather than wrapped to a small one.
    uint64_t size = 2 * static_cast<uint64_t>(list->cbSize);
    if (size > vlibc::kListMaxSize) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *grown = static_cast<VLIBSzList *>(std::malloc(static_cast<size_t>(size)));
    if (grown == nullptr) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    vlibc::ListInit(grown, static_cast<uint32_t>(size));
    grown->sortMode = list->sortMode;
    grown->nItem = list->nItem;
    grown->cbFree -= static_cast<int32_t>(list->nItem * sizeof(char *));

    // Texts are packed anew, so the room of removed items comes back.
    char *const *from = vlibc::ListItems(list);
    char **to = vlibc::ListItems(grown);
    for (int32_t i = 0; i < list->nItem; ++i) {
        to[i] = vlibc::ListIsFiller(list, from[i])
                    ? grown->pszEmpty
                    : vlibc::ListStoreText(grown, from[i], std::strlen(from[i]));
    }
    std::free(list);
    return grown;
}
