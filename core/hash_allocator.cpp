/*
 * Allocates a string hash as one zeroed block sized by HashBlockSize and frees it with one free;
 * the whole string area starts free, and texts are written from its start.
 */
#include <cstdlib>

#include "text_internal.h"

namespace vlibc {
VLIBSzHash *HashAllocShape(uint64_t nBucket, uint64_t cbStrSize)
{
    // Shapes are computed in 64 bits; one that does not fit the 32-bit fields, or memory, fails
    // instead of wrapping to a small block.
    uint64_t cbBlock = HashBlockSize(nBucket, cbStrSize);
    if (nBucket > UINT32_MAX || cbStrSize > UINT32_MAX || cbBlock > SIZE_MAX) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // calloc leaves every bucket with a null key and value, the empty state that ends probe walks.
    auto *hash = static_cast<VLIBSzHash *>(std::calloc(1, static_cast<size_t>(cbBlock)));
    if (hash == nullptr) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    hash->cbStrSize = static_cast<uint32_t>(cbStrSize);
    hash->cbStrFree = static_cast<uint32_t>(cbStrSize);
    hash->nBucket = static_cast<uint32_t>(nBucket);
    hash->nItem = 0;
    hash->pszStrNext = HashStrArea(hash);
    return hash;
}
} // namespace vlibc

VLIBSzHash *VLIBCSzHashAllocBuckets(uint32_t nBucket, uint32_t cbStrSize)
{
    return vlibc::HashAllocShape(nBucket, cbStrSize);
}

VLIBSzHash *VLIBCSzHashAlloc(int32_t cbStrSize)
{
    // Any size at or below the minimum, zero and negatives included, takes
    // VLIB_SZHASH_MIN_STR_SIZE; e.g. -1 gives the minimum.
    uint32_t size = cbStrSize > static_cast<int32_t>(VLIB_SZHASH_MIN_STR_SIZE)
                        ? static_cast<uint32_t>(cbStrSize)
                        : VLIB_SZHASH_MIN_STR_SIZE;
    return VLIBCSzHashAllocBuckets(VLIB_SZHASH_DEFAULT_BUCKETS, size);
}

void VLIBCSzHashFree(VLIBSzHash *hash)
{
    std::free(hash);
}
