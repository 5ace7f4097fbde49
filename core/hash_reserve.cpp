#include "text_internal.h"

namespace {
uint64_t AddSaturated(uint64_t a, uint64_t b)
{
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

uint64_t MulSaturated(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
} // namespace

VLIBSzHash *VLIBCSzHashReserve(VLIBSzHash *hash, uint32_t cbNeed)
{
    if (hash == nullptr) {
        return nullptr;
    }
    uint64_t nBucket = hash->nBucket;
    uint64_t nItem = hash->nItem;
    uint64_t cbStr = hash->cbStrSize;

    // Fewer than a quarter of the buckets free: about four times as many (31, 119, 471, ...).
    // A table of one bucket or none has no such successor and keeps its count.
    uint64_t nBucketNew = nBucket;
    if (nBucket >= 2 && static_cast<float>(nBucket - nItem) / static_cast<float>(nBucket) < 0.25f) {
        nBucketNew = 4 * nBucket - 5;
    }
    // Short of room: the string area grows by its present size per key for every free bucket.
    uint64_t cbStrNew = cbStr;
    if (hash->cbStrFree <= cbNeed) {
        uint64_t perKey = nItem != 0
                              ? static_cast<uint64_t>(static_cast<float>(cbStr) / static_cast<float>(nItem))
                              : cbNeed;
        cbStrNew = AddSaturated(AddSaturated(cbStr, MulSaturated(perKey, nBucket - nItem)), cbNeed);
    }
    if (nBucketNew == nBucket && cbStrNew == cbStr) {
        return hash;
    }
    return vlibc::HashResizeShape(hash, nBucketNew, cbStrNew);
}
