#include <cstring>

#include "text_internal.h"

int32_t VLIBCSzHashSlotFind(const VLIBSzHash *hash, const char *key)
{
    uint32_t h = 0;
    if (!vlibc::HashHome(hash, key, h)) {
        return -1;
    }
    const VLIBSzHashBucket *buckets = vlibc::HashBuckets(hash);
    if (buckets[h].pszKey == nullptr && buckets[h].pszValue == nullptr) {
        return static_cast<int32_t>(h);
    }
    if (buckets[h].pszKey != nullptr && std::strcmp(buckets[h].pszKey, key) == 0) {
        return static_cast<int32_t>(h);
    }
    // The walk of VLIBCSzHashFind, remembering the first free or removed bucket after home (a
    // tombstone in the home bucket itself is not reused); the key itself, met anywhere, wins.
    int32_t spare = -1;
    for (uint32_t i = h; vlibc::HashProbeNext(hash, h, i);) {
        const VLIBSzHashBucket &bucket = buckets[i];
        if (bucket.pszKey != nullptr) {
            if (std::strcmp(bucket.pszKey, key) == 0) {
                return static_cast<int32_t>(i);
            }
            continue;
        }
        if (spare < 0) {
            spare = static_cast<int32_t>(i);
        }
        if (bucket.pszValue == nullptr) {
            break;
        }
    }
    return spare;
}
