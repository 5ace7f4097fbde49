// Internals shared by the string list, string hash and string helpers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core_internal.h"

namespace vlibc {

// ---- string list ----

constexpr uint32_t kListHeader = sizeof(VLIBSzList);
// cbFree and nItem are signed 32-bit, so a block may not exceed INT32_MAX bytes.
constexpr uint64_t kListMaxSize = INT32_MAX;

inline char **ListItems(VLIBSzList *list)
{
    return reinterpret_cast<char **>(list + 1);
}

inline char *const *ListItems(const VLIBSzList *list)
{
    return reinterpret_cast<char *const *>(list + 1);
}

inline char *ListEnd(VLIBSzList *list)
{
    return reinterpret_cast<char *>(list) + list->cbSize;
}

inline bool ListContains(const VLIBSzList *list, const void *p)
{
    auto begin = reinterpret_cast<uintptr_t>(list);
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at - begin < list->cbSize;
}

inline bool ListIsFiller(const VLIBSzList *list, const char *item)
{
    return item == list->pszEmpty;
}

// Makes the block an empty list of cbSize bytes, keeping nothing but what the caller sets after.
inline void ListInit(VLIBSzList *list, uint32_t cbSize)
{
    list->cbSize = cbSize;
    list->nItem = 0;
    list->cbFree = static_cast<int32_t>(cbSize - kListHeader);
    char *end = ListEnd(list);
    list->pszStrLow = end;
    list->pszEmpty = end - 1;
    *list->pszEmpty = '\0';
}

// Bytes of string area that storing a text of cchText bytes takes now. An empty text stored into
// an empty string area would land exactly on pszEmpty and read as a filler, so it takes one more
// byte to stay a real, findable item.
inline uint64_t ListTextRoom(const VLIBSzList *list, size_t cchText)
{
    uint64_t room = static_cast<uint64_t>(cchText) + 1;
    if (cchText == 0 && list->pszStrLow - 1 == list->pszEmpty) {
        room += 1;
    }
    return room;
}

// Copies the text below pszStrLow and takes its room from cbFree; the caller has checked the room.
inline char *ListStoreText(VLIBSzList *list, const char *text, size_t cchText)
{
    uint64_t room = ListTextRoom(list, cchText);
    char *at = list->pszStrLow - room;
    std::memmove(at, text, cchText);
    at[cchText] = '\0';
    list->pszStrLow = at;
    list->cbFree -= static_cast<int32_t>(room);
    return at;
}

// ---- string hash ----

// The home bucket of `key` in `hash`: false for a missing hash or key, or one with no bucket.
inline bool HashHome(const VLIBSzHash *hash, const char *key, uint32_t &home)
{
    if (hash == nullptr || key == nullptr) {
        return false;
    }
    int32_t code = VLIBCSzHashCode(key, hash->nBucket);
    if (code < 0) {
        return false;
    }
    home = static_cast<uint32_t>(code);
    return true;
}

// One step of a hash's linear probing from the home bucket `home`: moves `i` to the next bucket,
// wrapping past the end to 0, and returns false once the walk is back at home.
inline bool HashProbeNext(const VLIBSzHash *hash, uint32_t home, uint32_t &i)
{
    if (++i == hash->nBucket) {
        i = 0;
    }
    return i != home;
}

inline VLIBSzHashBucket *HashBuckets(VLIBSzHash *hash)
{
    return reinterpret_cast<VLIBSzHashBucket *>(hash + 1);
}

inline const VLIBSzHashBucket *HashBuckets(const VLIBSzHash *hash)
{
    return reinterpret_cast<const VLIBSzHashBucket *>(hash + 1);
}

inline char *HashStrArea(VLIBSzHash *hash)
{
    return reinterpret_cast<char *>(HashBuckets(hash) + hash->nBucket);
}

inline uint64_t HashBlockSize(uint64_t nBucket, uint64_t cbStrSize)
{
    return sizeof(VLIBSzHash) + nBucket * sizeof(VLIBSzHashBucket) + cbStrSize;
}

inline bool HashContains(const VLIBSzHash *hash, const void *p)
{
    auto begin = reinterpret_cast<uintptr_t>(hash);
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at - begin < HashBlockSize(hash->nBucket, hash->cbStrSize);
}

// A zero-filled hash of the given shape, or NULL with 0x0200 when it does not fit 32-bit fields
// or memory (defined with the allocator).
VLIBSzHash *HashAllocShape(uint64_t nBucket, uint64_t cbStrSize);
// Rebuilds the hash in a block of the given shape, freeing the old one; NULL keeps the old block
// (defined with VLIBCSzHashResize).
VLIBSzHash *HashResizeShape(VLIBSzHash *hash, uint64_t nBucket, uint64_t cbStrSize);

// A private copy of a text that lives inside a block about to be replaced; the text itself when it
// lives elsewhere. False when the copy cannot be made.
inline bool CopyIfInside(bool inside, const char *&text, UniqueText &holder)
{
    if (!inside) {
        return true;
    }
    holder.reset(strdup(text));
    if (!holder) {
        return false;
    }
    text = holder.get();
    return true;
}

} // namespace vlibc
