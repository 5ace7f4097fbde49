/*
 * Writes a key and value into a bucket by appending their texts at the string area's next free
 * byte; old texts are never reclaimed, so every write uses fresh room.
 */
#include <cstring>

#include "text_internal.h"

int32_t VLIBCSzHashSlotSet(VLIBSzHash *hash, int32_t slot, const char *key, const char *value)
{
    if (hash == nullptr || value == nullptr || slot < 0 || static_cast<uint32_t>(slot) >= hash->nBucket) {
        return -1;
    }
    VLIBSzHashBucket &bucket = vlibc::HashBuckets(hash)[slot];
    if (key == nullptr && bucket.pszKey == nullptr) {
        return -1; // only a live key's value can be replaced alone
    }
    size_t cbKey = key != nullptr ? std::strlen(key) + 1 : 0;
    size_t cbValue = std::strlen(value) + 1;
    // The sum is taken in 64 bits so that two long texts cannot wrap below the free count.
    if (static_cast<uint64_t>(cbKey) + cbValue > hash->cbStrFree) {
        return -1;
    }
    if (key != nullptr) {
        std::memmove(hash->pszStrNext, key, cbKey);
        if (bucket.pszKey == nullptr) {
            // Only filling an empty or removed bucket adds an item; rewriting a live key does not.
            hash->nItem += 1;
        }
        bucket.pszKey = hash->pszStrNext;
        hash->pszStrNext += cbKey;
    }
    // memmove copes with a value taken from within this block.
    std::memmove(hash->pszStrNext, value, cbValue);
    bucket.pszValue = hash->pszStrNext;
    hash->pszStrNext += cbValue;
    hash->cbStrFree -= static_cast<uint32_t>(cbKey + cbValue);
    return slot;
}
