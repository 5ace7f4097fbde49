#include "text_internal.h"

const char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key)
{
    int32_t at = VLIBCSzHashFind(hash, key);
    if (at < 0) {
        return nullptr;
    }
    // The bucket keeps its value pointer: a tombstone, so later keys of the same probe run stay
    // reachable.
    VLIBSzHashBucket &bucket = vlibc::HashBuckets(hash)[at];
    bucket.pszKey = nullptr;
    hash->nItem -= 1;
    return bucket.pszValue;
}
