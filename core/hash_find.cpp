#include <cstring>

#include "text_internal.h"

int32_t VLIBCSzHashFind(const VLIBSzHash *hash, const char *key)
{
    if (hash == nullptr || key == nullptr) {
        return -1;
    }
    int32_t home = VLIBCSzHashCode(key, hash->nBucket);
    if (home < 0) {
        return -1;
    }
    const VLIBSzHashBucket *buckets = vlibc::HashBuckets(hash);
    auto h = static_cast<uint32_t>(home);
    // Linear probing from the home bucket: tombstones and other keys are passed, an empty bucket
    // ends the walk, and so do a wrap past the end (for home 0) and the return to home.
    uint32_t i = h;
    do {
        const VLIBSzHashBucket &bucket = buckets[i];
        if (bucket.pszKey != nullptr) {
            if (std::strcmp(bucket.pszKey, key) == 0) {
                return static_cast<int32_t>(i);
            }
        } else if (bucket.pszValue == nullptr) {
            return -1;
        }
    } while (vlibc::HashProbeNext(hash, h, i));
    return -1;
}
