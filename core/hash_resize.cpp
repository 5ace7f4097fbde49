#include <cstdlib>
#include <cstring>

#include "text_internal.h"

namespace vlibc {
VLIBSzHash *HashResizeShape(VLIBSzHash *hash, uint64_t nBucket, uint64_t cbStrSize)
{
    if (hash == nullptr) {
        return nullptr;
    }
    // A shape that cannot hold every live entry would lose some: refused, the old block kept.
    uint64_t cbLive = 0;
    const VLIBSzHashBucket *buckets = HashBuckets(hash);
    for (uint32_t i = 0; i < hash->nBucket; ++i) {
        if (buckets[i].pszKey != nullptr) {
            cbLive += std::strlen(buckets[i].pszKey) + std::strlen(buckets[i].pszValue) + 2;
        }
    }
    if (nBucket < hash->nItem || cbStrSize < cbLive) {
        return nullptr;
    }
    VLIBSzHash *resized = HashAllocShape(nBucket, cbStrSize);
    if (resized == nullptr) {
        return nullptr;
    }
    VLIBCSzHashCopy(hash, resized);
    std::free(hash);
    return resized;
}
} // namespace vlibc

VLIBSzHash *VLIBCSzHashResize(VLIBSzHash *hash, uint32_t nBucket, uint32_t cbStrSize)
{
    return vlibc::HashResizeShape(hash, nBucket, cbStrSize);
}

void VLIBCSzHashCopy(const VLIBSzHash *src, VLIBSzHash *dst)
{
    if (src == nullptr || dst == nullptr) {
        return;
    }
    // Only live entries travel: tombstones and dead texts stay behind. An entry that finds no
    // bucket or room in the destination is not copied (the slot setter checks both).
    const VLIBSzHashBucket *buckets = vlibc::HashBuckets(src);
    for (uint32_t i = 0; i < src->nBucket; ++i) {
        if (buckets[i].pszKey != nullptr) {
            VLIBCSzHashSlotSet(dst, VLIBCSzHashSlotFind(dst, buckets[i].pszKey), buckets[i].pszKey,
                               buckets[i].pszValue);
        }
    }
}
