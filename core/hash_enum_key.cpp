/*
 * Counts the live keys of a hash and, given a list pointer, appends each one to it in bucket
 * order.
 */
#include "text_internal.h"

int32_t VLIBCSzHashEnumKey(const VLIBSzHash *hash, VLIBSzList **ppList)
{
    if (hash == nullptr) {
        return -1;
    }
    const VLIBSzHashBucket *buckets = vlibc::HashBuckets(hash);
    int32_t count = 0;
    for (uint32_t i = 0; i < hash->nBucket; ++i) {
        // Tombstones have a null key and are skipped like empty buckets.
        if (buckets[i].pszKey == nullptr) {
            continue;
        }
        if (ppList != nullptr && VLIBCSzListAppend(ppList, buckets[i].pszKey) < 0) {
            return -1;
        }
        ++count;
    }
    return count;
}
