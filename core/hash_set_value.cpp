/*
 * Stores key-value pairs in a string hash. SetValue finds the key's slot and passes it to
 * ValueReplace when the key is live, or to Insert when the slot is free. Both go through
 * ReserveFor, which may swap in a larger block and move the slot, then write through
 * VLIBCSzHashSlotSet. Because the block can be replaced, callers pass the hash by pointer to
 * pointer and must use *ppHash afterwards.
 */
#include <cstring>

#include "text_internal.h"

namespace {
// Reserves room for cbNeed bytes; when the block is replaced the key's slot is looked up again in
// the new one. Texts that live inside the old block are copied out first, since it is freed.
VLIBSzHash *ReserveFor(VLIBSzHash *hash, uint64_t cbNeed, const char *&key, const char *&value, int32_t &slot,
                       vlibc::UniqueText &keyCopy, vlibc::UniqueText &valueCopy)
{
    // The copies come before the reserve, which may free the old block that these texts live in.
    if (cbNeed > UINT32_MAX || !vlibc::CopyIfInside(vlibc::HashContains(hash, key), key, keyCopy) ||
        !vlibc::CopyIfInside(vlibc::HashContains(hash, value), value, valueCopy)) {
        return nullptr;
    }
    VLIBSzHash *reserved = VLIBCSzHashReserve(hash, static_cast<uint32_t>(cbNeed));
    if (reserved != nullptr && reserved != hash) {
        // A slot index from the old block means nothing once the bucket count changes.
        slot = VLIBCSzHashSlotFind(reserved, key);
    }
    return reserved;
}

bool SlotInRange(const VLIBSzHash *hash, int32_t slot)
{
    return slot >= 0 && static_cast<uint32_t>(slot) < hash->nBucket;
}
} // namespace

int32_t VLIBCSzHashInsert(VLIBSzHash **ppHash, int32_t slot, const char *key, const char *value)
{
    if (ppHash == nullptr || *ppHash == nullptr || key == nullptr || value == nullptr ||
        !SlotInRange(*ppHash, slot)) {
        return -1;
    }
    vlibc::UniqueText keyCopy;
    vlibc::UniqueText valueCopy;
    // The key and the value each need a NUL byte; e.g. key "ab" and value "xyz" need 2 + 3 + 2 = 7
    // bytes.
    uint64_t cbNeed = static_cast<uint64_t>(std::strlen(key)) + std::strlen(value) + 2;
    VLIBSzHash *hash = ReserveFor(*ppHash, cbNeed, key, value, slot, keyCopy, valueCopy);
    if (hash == nullptr) {
        return -1;
    }
    *ppHash = hash;
    return VLIBCSzHashSlotSet(hash, slot, key, value);
}

int32_t VLIBCSzHashValueReplace(VLIBSzHash **ppHash, int32_t slot, const char *key, const char *value)
{
    if (ppHash == nullptr || *ppHash == nullptr || key == nullptr || value == nullptr ||
        !SlotInRange(*ppHash, slot)) {
        return -1;
    }
    VLIBSzHashBucket &bucket = vlibc::HashBuckets(*ppHash)[slot];
    if (bucket.pszKey == nullptr) {
        return -1;
    }
    size_t cchValue = std::strlen(value);
    // A value no longer than the present one is written in place and uses no string-area room.
    if (cchValue <= std::strlen(bucket.pszValue)) {
        // Fits over the old text; the value may be a part of that very text.
        std::memmove(bucket.pszValue, value, cchValue + 1);
        return slot;
    }
    vlibc::UniqueText keyCopy;
    vlibc::UniqueText valueCopy;
    VLIBSzHash *hash =
        ReserveFor(*ppHash, static_cast<uint64_t>(cchValue) + 1, key, value, slot, keyCopy, valueCopy);
    if (hash == nullptr) {
        return -1;
    }
    *ppHash = hash;
    // A null key keeps the bucket's key text and replaces just the value.
    return VLIBCSzHashSlotSet(hash, slot, nullptr, value);
}

int32_t VLIBCSzHashSetValue(VLIBSzHash **ppHash, const char *key, const char *value)
{
    if (ppHash == nullptr || *ppHash == nullptr || key == nullptr || value == nullptr) {
        return -1;
    }
    int32_t slot = VLIBCSzHashSlotFind(*ppHash, key);
    if (slot < 0) {
        return -1;
    }
    // A live key at the slot means the key is already stored; otherwise the slot is free or a
    // tombstone.
    if (vlibc::HashBuckets(*ppHash)[slot].pszKey != nullptr) {
        return VLIBCSzHashValueReplace(ppHash, slot, key, value);
    }
    return VLIBCSzHashInsert(ppHash, slot, key, value);
}
