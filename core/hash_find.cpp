#include <cstring>

#include "text_internal.h"

int32_t VLIBCSzHashFind(const VLIBSzHash *hash, const char *key)
{
    uint32_t h = 0;
    if (!vlibc::HashHome(hash, key, h)) {
        return -1;
    }
    const VLIBSzHashBucket *buckets = vlibc::HashBuckets(hash);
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
