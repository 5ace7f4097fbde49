// String-to-string hash: one heap block holding header, slots and packed strings.
#pragma once

#include <cstdint>

#include "core/list.h"

// One bucket: empty (both null), live (both set) or removed (key null, value kept: a tombstone).
struct VLIBSzHashBucket {
    char *pszKey;
    char *pszValue;
};

// Layout of the block: this header, nBucket buckets, then cbStrSize bytes of string area where key
// and value texts are packed upward from its start.
struct VLIBSzHash {
    uint32_t cbStrSize; // size of the string area
    uint32_t cbStrFree; // bytes of the string area not yet used
    uint32_t nBucket;   // number of buckets
    uint32_t nItem;     // number of live keys
    char *pszStrNext;   // next free byte of the string area
};
static_assert(sizeof(void *) == 8 || sizeof(void *) == 4);
static_assert(sizeof(VLIBSzHash) == 16 + sizeof(char *));
static_assert(sizeof(VLIBSzHashBucket) == 2 * sizeof(char *));

// Shape of a default hash.
enum : uint32_t { VLIB_SZHASH_DEFAULT_BUCKETS = 31, VLIB_SZHASH_MIN_STR_SIZE = 512 };

VLIBSzHash *VLIBCSzHashAlloc(int32_t cbStrSize);
VLIBSzHash *VLIBCSzHashAllocBuckets(uint32_t nBucket, uint32_t cbStrSize);
void VLIBCSzHashFree(VLIBSzHash *hash);

const char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key);
// May grow the hash: sets the caller's pointer to the new block. The bucket index, or -1.
int32_t VLIBCSzHashSetValue(VLIBSzHash **ppHash, const char *key, const char *value);
// The removed value's text stays in the block until it is next rebuilt or freed.
const char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key);
// Number of live keys, each appended to *ppList (when ppList is given) in bucket order; -1 on failure.
int32_t VLIBCSzHashEnumKey(const VLIBSzHash *hash, VLIBSzList **ppList);

int32_t VLIBCSzHashCode(const char *key, uint32_t nBucket);
int32_t VLIBCSzHashFind(const VLIBSzHash *hash, const char *key);
int32_t VLIBCSzHashSlotFind(const VLIBSzHash *hash, const char *key);
// The hash itself when it has room for cbNeed more bytes, else a grown copy (the old block freed),
// or NULL (the old block kept).
VLIBSzHash *VLIBCSzHashReserve(VLIBSzHash *hash, uint32_t cbNeed);
VLIBSzHash *VLIBCSzHashResize(VLIBSzHash *hash, uint32_t nBucket, uint32_t cbStrSize);
void VLIBCSzHashCopy(const VLIBSzHash *src, VLIBSzHash *dst);

// Steps of VLIBCSzHashSetValue.
int32_t VLIBCSzHashInsert(VLIBSzHash **ppHash, int32_t slot, const char *key, const char *value);
int32_t VLIBCSzHashValueReplace(VLIBSzHash **ppHash, int32_t slot, const char *key, const char *value);
int32_t VLIBCSzHashSlotSet(VLIBSzHash *hash, int32_t slot, const char *key, const char *value);
