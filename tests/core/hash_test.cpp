/*
 * Tests the string hash: one block holding a header, then nBucket buckets, then a string area
 * where keys and values are copied with their NULs. A key starts at the home bucket
 * VLIBCSzHashCode gives and probes forward one bucket at a time, wrapping after the last; removal
 * leaves a tombstone. Setting a value may grow and move the whole block, so set calls take the
 * hash's address and the tests reread it, even when the value passed in points into the block
 * being replaced.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "text_test_util.h"

using Strings = std::vector<std::string>;

namespace {

// The buckets sit in the same block right after the header, so the address just past the header is
// the bucket array.
const VLIBSzHashBucket *Buckets(const VLIBSzHash *hash)
{
    return reinterpret_cast<const VLIBSzHashBucket *>(hash + 1);
}

// Single-byte keys with home bucket 4 in a 31-bucket hash (35, 66, 97 and 128 are 4 mod 31).
constexpr const char *kHome4[] = {"#", "B", "a", "\x80"};

} // namespace

// Requests under 512, 0 and negative included, give a 512-byte string area, all of it free, while
// 4096 is kept; every case has 31 empty buckets, and the string area starts right after the last
// one.
TEST(SzHash, AllocShape)
{
    struct Case {
        int32_t asked;
        uint32_t size;
    } cases[] = {{0, 512}, {100, 512}, {-1, 512}, {4096, 4096}};
    for (const Case &c : cases) {
        HashPtr hash(VLIBCSzHashAlloc(c.asked));
        ASSERT_NE(hash, nullptr);
        EXPECT_EQ(hash->nBucket, 31u);
        EXPECT_EQ(hash->cbStrSize, c.size);
        EXPECT_EQ(hash->cbStrFree, c.size);
        EXPECT_EQ(hash->nItem, 0u);
        EXPECT_EQ(hash->pszStrNext, reinterpret_cast<const char *>(Buckets(hash.get()) + 31));
        for (uint32_t i = 0; i < 31; ++i) {
            EXPECT_EQ(Buckets(hash.get())[i].pszKey, nullptr);
            EXPECT_EQ(Buckets(hash.get())[i].pszValue, nullptr);
        }
    }
    VLIBCSzHashFree(nullptr);
}

// The key is read as 32-bit little-endian words, a short tail as a partial word, summed modulo
// 2^32 and taken modulo nBucket: "abc" gives 6513249, which is 31 x 210104 + 25, so bucket 25. A
// null key or zero buckets gives -1.
TEST(SzHash, HashCodeSumsLittleEndianWords)
{
    struct Case {
        const char *key;
        uint32_t nBucket;
        int32_t home;
    } cases[] = {
        {"", 31, 0},
        {"abc", 31, 25}, // 0x00636261 = 6513249
        {"abcd", 1000003, 0x64636261u % 1000003u},
        {"abcde", 1000003, (0x64636261u + 0x65u) % 1000003u},
        {"\xff", 31, 255 % 31}, // bytes are unsigned on every host
        {"\xff\xff\xff\xff\xff\xff\xff\xff", 7, static_cast<int32_t>(0xFFFFFFFEu % 7)}, // sum wraps
        {"x", 1, 0},
        {nullptr, 31, -1},
        {"abc", 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VLIBCSzHashCode(c.key, c.nBucket), c.home) << (c.key ? c.key : "(null)");
    }
}

TEST(SzHash, SetGetAndEmptyKey)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    // SetValue returns the bucket used; the empty key is a real key with home bucket 0, and an
    // empty value is stored as "", not as absent.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "abc", "1"), 25);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "", "empty key"), 0);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "k", ""), VLIBCSzHashCode("k", 31));
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "abc"), "1");
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, ""), "empty key");
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "k"), "");
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "missing"), nullptr);
    EXPECT_EQ(hash->nItem, 3u);
    // Each entry takes its key and value with their NULs from the string area: 4 + 2 for abc, 1 +
    // 10 for the empty key, 2 + 1 for k.
    EXPECT_EQ(hash->cbStrFree, 512u - (4 + 2) - (1 + 10) - (2 + 1));
    VLIBCSzHashFree(hash);
}

TEST(SzHash, NullArgumentsFailByResultAlone)
{
    HashPtr owned(VLIBCSzHashAlloc(0));
    VLIBSzHash *hash = owned.get();
    VLIBSzHash *none = nullptr;
    ClearRecord();
    EXPECT_EQ(VLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, nullptr, "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "k", nullptr), -1);
    EXPECT_EQ(VLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, nullptr), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, nullptr), nullptr);
    EXPECT_EQ(VLIBCSzHashEnumKey(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCSzHashFind(nullptr, "k"), -1);
    EXPECT_EQ(VLIBCSzHashSlotFind(hash, nullptr), -1);
    // None of these null-argument failures writes the error record or adds an entry.
    EXPECT_EQ(VLIBCErrGet(), 0u);
    EXPECT_EQ(hash->nItem, 0u);
}

TEST(SzHash, ReplacingAValueInPlaceOrInNewSpace)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    int32_t slot = VLIBCSzHashSetValue(&hash, "key", "medium");
    const char *old = VLIBCSzHashGetValue(hash, "key");
    uint32_t freeBefore = hash->cbStrFree;

    // "short" needs 6 bytes and fits in the 7 of "medium", so it is written in place: same
    // pointer, free room unchanged.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "key", "short"), slot);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "key"), old);
    EXPECT_STREQ(old, "short");
    EXPECT_EQ(hash->cbStrFree, freeBefore);

    // "much longer" needs 12 bytes, more than the old space, so it takes new room from the free
    // area and the old text stays behind.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "key", "much longer"), slot);
    EXPECT_NE(VLIBCSzHashGetValue(hash, "key"), old);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "key"), "much longer");
    EXPECT_STREQ(old, "short"); // left behind as garbage
    EXPECT_EQ(hash->cbStrFree, freeBefore - 12);
    EXPECT_EQ(hash->nItem, 1u);

    // A value taken from the hash itself, even from the very text it replaces.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "key", VLIBCSzHashGetValue(hash, "key") + 5), slot);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "key"), "longer");
    VLIBCSzHashFree(hash);
}

TEST(SzHash, TombstonesKeepProbeRunsReachable)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    // The kHome4 keys all start at bucket 4, so each collision moves one bucket on.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, kHome4[1], "B"), 4);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, kHome4[2], "a"), 5);

    EXPECT_STREQ(VLIBCSzHashRemoveKey(hash, kHome4[1]), "B");
    EXPECT_EQ(hash->nItem, 1u);
    // Removal leaves a tombstone: the key is cleared but the value pointer is kept, so lookups of
    // "a" go on past bucket 4 to bucket 5.
    EXPECT_EQ(Buckets(hash)[4].pszKey, nullptr);
    EXPECT_NE(Buckets(hash)[4].pszValue, nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, kHome4[1]), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, kHome4[1]), nullptr);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, kHome4[2]), "a");

    // The tombstone in the home bucket is not reused: the first free bucket after it is.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, kHome4[0], "#"), 6);
    // A removed bucket after home is reused before a later empty one.
    EXPECT_STREQ(VLIBCSzHashRemoveKey(hash, kHome4[2]), "a");
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, kHome4[3], "x80"), 5);
    // For "B" now, bucket 4 is still a tombstone, 5 holds \x80 and 6 holds #, so it lands in 7.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, kHome4[1], "B again"), 7);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, kHome4[1]), "B again");
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, kHome4[0]), "#");
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, kHome4[3]), "x80");
    EXPECT_EQ(hash->nItem, 3u);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, ProbingWrapsPastTheLastBucket)
{
    // '=' (61) and '\\' (92) both have home bucket 30 of 31.
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "=", "1"), 30);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "\\", "2"), 0);
    EXPECT_EQ(VLIBCSzHashFind(hash, "\\"), 0);
    // The empty key's home bucket is taken now; it goes to the next one.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "", "3"), 1);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, ""), "3");
    VLIBCSzHashFree(hash);
}

TEST(SzHash, TwentyFifthKeyGrowsTo119Buckets)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    // Twenty-four keys still fit in 31 buckets; the twenty-fifth makes the set rebuild into 119
    // buckets and move the block, so hash must be reread.
    for (int i = 0; i < 24; ++i) {
        std::string key = "key" + std::to_string(i);
        ASSERT_GE(VLIBCSzHashSetValue(&hash, key.c_str(), ("v" + key).c_str()), 0);
    }
    EXPECT_EQ(hash->nBucket, 31u);
    VLIBSzHash *before = hash;
    // The new value comes from the block that is about to be replaced.
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "key24", VLIBCSzHashGetValue(hash, "key3")), 0);
    EXPECT_NE(hash, before);
    EXPECT_EQ(hash->nBucket, 119u);
    EXPECT_EQ(hash->nItem, 25u);
    // Every earlier key is found again after the rebuild, and key24 holds a valid copy of key3's
    // value, which was read from the old block.
    for (int i = 0; i < 24; ++i) {
        std::string key = "key" + std::to_string(i);
        ASSERT_NE(VLIBCSzHashGetValue(hash, key.c_str()), nullptr) << key;
        EXPECT_EQ(VLIBCSzHashGetValue(hash, key.c_str()), "v" + key);
    }
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "key24"), "vkey3");
    VLIBCSzHashFree(hash);
}

TEST(SzHash, StringAreaGrowthRule)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> before;
        std::string key;
        std::string value;
        uint32_t cbStrSize; // after the last set
    } cases[] = {
        // Empty hash: 512 + need x 31 free buckets + need, need = 1 + 509 + 2 = 512.
        {"empty", {}, "k", std::string(509, 'v'), 512 + 512 * 31 + 512},
        // One key of 100 + 2 bytes: a = 512 / 1, 30 free buckets, need = 1 + 409 + 2.
        {"one key", {{"a", std::string(99, 'x')}}, "k", std::string(409, 'v'), 512 + 512 * 30 + 412},
        // Exactly the free room is not enough (the free room must exceed the need).
        {"fits", {}, "k", std::string(508, 'v'), 512},
    };
    for (const auto &c : cases) {
        VLIBSzHash *hash = VLIBCSzHashAlloc(0);
        for (const auto &[k, v] : c.before) {
            VLIBCSzHashSetValue(&hash, k.c_str(), v.c_str());
        }
        // Tracing the case comments: a 508-character value needs 1 + 508 + 2 = 511, under the 512
        // free, so the area stays 512; a 509-character one needs 512, which is not less than the
        // free room, so the area grows to 512 + 512 x 31 + 512 = 16896.
        ASSERT_GE(VLIBCSzHashSetValue(&hash, c.key.c_str(), c.value.c_str()), 0) << c.name;
        EXPECT_EQ(hash->cbStrSize, c.cbStrSize) << c.name;
        EXPECT_EQ(hash->nBucket, 31u);
        EXPECT_EQ(VLIBCSzHashGetValue(hash, c.key.c_str()), c.value);
        for (const auto &[k, v] : c.before) {
            EXPECT_EQ(VLIBCSzHashGetValue(hash, k.c_str()), v);
        }
        VLIBCSzHashFree(hash);
    }
}

TEST(SzHash, LongerValueFromTheHashItselfAcrossGrowth)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    std::string big(300, 'b');
    // big uses 4 + 301 bytes and small 6 + 2, leaving 199 of 512, so copying the 301-byte value
    // into small needs growth while the value pointer refers to the old block.
    VLIBCSzHashSetValue(&hash, "big", big.c_str());
    VLIBCSzHashSetValue(&hash, "small", "s");
    VLIBSzHash *before = hash;
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "small", VLIBCSzHashGetValue(hash, "big")), 0);
    EXPECT_NE(hash, before);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "small"), big);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "big"), big);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, GrowthBeyond32BitsFailsAndKeepsTheHash)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    VLIBCSzHashSetValue(&hash, "k", "v");
    ClearRecord();
    // A size that cannot fit in 32 bits fails with OUT_OF_MEMORY from hash_allocator.cpp and the
    // old block stays usable; a reserve that already fits returns the same block.
    EXPECT_EQ(VLIBCSzHashReserve(hash, UINT32_MAX), nullptr);
    ExpectRecord(VLIB_ERR_OUT_OF_MEMORY, "hash_allocator.cpp");
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "k"), "v");
    EXPECT_EQ(VLIBCSzHashReserve(hash, 10), hash);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, ResizeCopiesOnlyLiveEntries)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    VLIBCSzHashSetValue(&hash, "gone", "removed value");
    VLIBCSzHashSetValue(&hash, "kept", "live");
    VLIBCSzHashRemoveKey(hash, "gone");

    // A shape too small for the live entries is refused and the hash kept.
    EXPECT_EQ(VLIBCSzHashResize(hash, 31, 5), nullptr);
    EXPECT_EQ(VLIBCSzHashResize(hash, 0, 512), nullptr);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "kept"), "live");

    // Resize returns a new block holding only the live entry, so the free room is 64 - 10 and
    // "gone" is absent.
    hash = VLIBCSzHashResize(hash, 7, 64);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->nBucket, 7u);
    EXPECT_EQ(hash->nItem, 1u);
    EXPECT_EQ(hash->cbStrFree, 64u - 10u);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "kept"), "live");
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "gone"), nullptr);
    for (uint32_t i = 0; i < 7; ++i) {
        if (Buckets(hash)[i].pszKey == nullptr) {
            EXPECT_EQ(Buckets(hash)[i].pszValue, nullptr); // no tombstone travelled
        }
    }
    VLIBCSzHashFree(hash);
}

TEST(SzHash, EnumKeyInBucketOrder)
{
    // An empty hash enumerates 0 keys and leaves the list pointer null.
    HashPtr empty(VLIBCSzHashAlloc(0));
    VLIBSzList *untouched = nullptr;
    EXPECT_EQ(VLIBCSzHashEnumKey(empty.get(), &untouched), 0);
    EXPECT_EQ(untouched, nullptr);

    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    VLIBCSzHashSetValue(&hash, "abc", "1"); // bucket 25
    VLIBCSzHashSetValue(&hash, "a", "2");   // bucket 4
    VLIBCSzHashSetValue(&hash, "", "3");    // bucket 0
    VLIBCSzHashSetValue(&hash, "x", "4");
    VLIBCSzHashRemoveKey(hash, "x");
    // A null list pointer only counts the keys; the removed x is not counted.
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, nullptr), 3);
    ListPtr owned = MakeList({"first"});
    VLIBSzList *list = owned.release();
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, &list), 3);
    // Keys follow the existing items in bucket order: "" at 0, a at 4, abc at 25.
    EXPECT_EQ(Items(list), (Strings{"first", "", "a", "abc"}));
    VLIBCSzListFree(list);
    // A failed append is a failure.
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, &untouched), -1);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, TinyTablesNeitherOverrunNorLoop)
{
    // One bucket has no larger successor: once it is taken, another key finds no slot.
    VLIBSzHash *one = VLIBCSzHashAllocBuckets(1, 64);
    EXPECT_EQ(VLIBCSzHashSetValue(&one, "a", "1"), 0);
    EXPECT_EQ(VLIBCSzHashSetValue(&one, "b", "2"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&one, "a", "3"), 0);
    EXPECT_STREQ(VLIBCSzHashGetValue(one, "a"), "3");
    EXPECT_EQ(VLIBCSzHashGetValue(one, "b"), nullptr);
    VLIBCSzHashFree(one);

    VLIBSzHash *none = VLIBCSzHashAllocBuckets(0, 64);
    // With no buckets every set fails and every lookup finds nothing; a reserve of 10 returns the
    // same block.
    EXPECT_EQ(VLIBCSzHashSetValue(&none, "a", "1"), -1);
    EXPECT_EQ(VLIBCSzHashGetValue(none, "a"), nullptr);
    EXPECT_EQ(VLIBCSzHashReserve(none, 10), none);
    VLIBCSzHashFree(none);
}
