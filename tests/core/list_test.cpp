/*
 * Checks VLIBSzList, a list held in one memory block. From the checks here: a header comes first,
 * then item pointers growing upward, while texts are packed down from the block's end to
 * pszStrLow. cbFree counts the gap between them, and pszEmpty is the block's last byte, a NUL
 * shared by every filler slot. Functions that may replace the block take the list's address and
 * update it. ExpectConsistent checks this accounting after the operations that move things: alloc,
 * insert, growth, removal, reset, sorting, compaction and expansion.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "text_test_util.h"

using Strings = std::vector<std::string>;

namespace {

// Byte sizes used in the free-space arithmetic below.
constexpr int32_t kHeader = sizeof(VLIBSzList);
constexpr int32_t kPtr = sizeof(char *);

// One past the block's last byte, since cbSize counts the whole block including the header.
char *BlockEnd(VLIBSzList *list)
{
    return reinterpret_cast<char *>(list) + list->cbSize;
}

// Bytes taken by the stored texts, counted from the string area's low end.
int32_t TextBytes(VLIBSzList *list)
{
    return static_cast<int32_t>(BlockEnd(list) - list->pszStrLow);
}

// The invariant: cbFree equals cbSize less the header, one pointer per item and the bytes from
// pszStrLow to the end. For a fresh 512-byte list, that is 512 - kHeader.
void ExpectConsistent(VLIBSzList *list)
{
    EXPECT_EQ(list->cbFree,
              static_cast<int32_t>(list->cbSize) - kHeader - list->nItem * kPtr - TextBytes(list));
    EXPECT_EQ(list->pszEmpty, BlockEnd(list) - 1);
    EXPECT_EQ(*list->pszEmpty, '\0');
}

} // namespace

TEST(SzList, AllocGivesAtLeast512EmptyBytes)
{
    struct Case {
        int32_t asked;
        uint32_t size;
    } cases[] = {{0, 512}, {100, 512}, {-5, 512}, {512, 512}, {1000, 1000}};
    for (const Case &c : cases) {
        ListPtr list(VLIBCSzListAlloc(c.asked));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->cbSize, c.size) << c.asked;
        EXPECT_EQ(list->nItem, 0);
        EXPECT_EQ(list->sortMode, 0);
        EXPECT_EQ(list->cbFree, static_cast<int32_t>(c.size) - kHeader);
        EXPECT_EQ(list->pszStrLow, BlockEnd(list.get()));
        ExpectConsistent(list.get());
    }
}

TEST(SzList, InsertAppendPrependAndGet)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    // Append and Prepend return the new item's index. The list goes from b, to a b, to a b d, and
    // finally to a b c d after the insert at 2.
    EXPECT_EQ(VLIBCSzListAppend(&list, "b"), 0);
    EXPECT_EQ(VLIBCSzListPrepend(&list, "a"), 0);
    EXPECT_EQ(VLIBCSzListAppend(&list, "d"), 2);
    EXPECT_EQ(VLIBCSzListInsert(&list, 2, "c"), 2);
    EXPECT_EQ(Items(list), (Strings{"a", "b", "c", "d"}));
    // The first text stored ends at the block's last byte.
    EXPECT_EQ(VLIBCSzListGet(list, 1) + 2, BlockEnd(list));
    ExpectConsistent(list);
    VLIBCSzListFree(list);
}

TEST(SzList, BadArgumentsAreRecorded)
{
    ListPtr list = MakeList({"a"});
    VLIBSzList *raw = list.get();
    VLIBSzList *none = nullptr;

    ClearRecord();
    // Index 1 is past the end of a one-item list, and -1 is negative; both are rejected like a
    // null list.
    EXPECT_EQ(VLIBCSzListGet(raw, 1), nullptr);
    ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_get.cpp");
    EXPECT_EQ(VLIBCSzListGet(raw, -1), nullptr);
    EXPECT_EQ(VLIBCSzListGet(nullptr, 0), nullptr);

    struct Insert {
        VLIBSzList **pp;
        int32_t index;
        const char *text;
    } inserts[] = {{nullptr, 0, "x"}, {&none, 0, "x"}, {&raw, 0, nullptr}, {&raw, -1, "x"}};
    for (const Insert &c : inserts) {
        ClearRecord();
        EXPECT_EQ(VLIBCSzListInsert(c.pp, c.index, c.text), -1);
        ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_insert.cpp");
    }
    ClearRecord();
    EXPECT_EQ(VLIBCSzListAppend(&none, "x"), -1);
    ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_insert.cpp");
    EXPECT_EQ(VLIBCSzListPrepend(&raw, nullptr), -1);

    ClearRecord();
    // A failed removal leaves the item count at 1, as checked after the null-list calls.
    EXPECT_EQ(VLIBCSzListRemove(raw, 1), nullptr);
    ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_remove.cpp");
    EXPECT_EQ(VLIBCSzListRemove(nullptr, 0), nullptr);
    EXPECT_EQ(VLIBCSzListRemoveFirst(nullptr), nullptr);
    EXPECT_EQ(VLIBCSzListRemoveLast(nullptr), nullptr);
    EXPECT_EQ(raw->nItem, 1);

    ClearRecord();
    EXPECT_EQ(VLIBCSzListFind(nullptr, "a"), -1);
    ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_find.cpp");
    EXPECT_EQ(VLIBCSzListCaseFind(raw, nullptr), -1);
    ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_case_find.cpp");

    // Freeing and resetting nothing is harmless.
    VLIBCSzListFree(nullptr);
    VLIBCSzListReset(nullptr);
    VLIBCSzListSortModeSet(nullptr, 1);
}

TEST(SzList, InsertBeyondTheEndFillsWithEmptyFillers)
{
    ListPtr list(VLIBCSzListAlloc(0));
    VLIBSzList *raw = list.get();
    // Inserting at 5 into an empty list makes slots 0 to 4 fillers that all point at pszEmpty. The
    // call returns 5 and the list keeps its block.
    EXPECT_EQ(VLIBCSzListInsert(&raw, 5, "x"), 5);
    EXPECT_EQ(raw, list.get());
    EXPECT_EQ(raw->nItem, 6);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(VLIBCSzListGet(raw, i), raw->pszEmpty);
    }
    EXPECT_EQ(Items(raw), (Strings{"", "", "", "", "", "x"}));
    ExpectConsistent(raw);
    // Fillers are not found, but an empty string stored by Insert is.
    EXPECT_EQ(VLIBCSzListFind(raw, ""), -1);
    EXPECT_EQ(VLIBCSzListInsert(&raw, 7, ""), 7);
    EXPECT_EQ(VLIBCSzListFind(raw, ""), 7);
    EXPECT_EQ(VLIBCSzListCaseFind(raw, ""), 7);
    ExpectConsistent(raw);
}

TEST(SzList, EmptyStringStoredFirstIsARealItem)
{
    // The first text ends at the last byte: an empty one must still not read as a filler.
    struct Case {
        int32_t index;
        int32_t found;
    } cases[] = {{0, 0}, {3, 3}};
    // Row {0, 0} stores "" first at index 0. Row {3, 3} stores it first at index 3, behind fillers
    // at 0 to 2.
    for (const Case &c : cases) {
        VLIBSzList *list = VLIBCSzListAlloc(0);
        EXPECT_EQ(VLIBCSzListInsert(&list, c.index, ""), c.index);
        EXPECT_NE(VLIBCSzListGet(list, c.index), list->pszEmpty);
        EXPECT_EQ(VLIBCSzListFind(list, ""), c.found);
        ExpectConsistent(list);
        // It survives growth as a real item too.
        VLIBSzList *grown = VLIBCSzListExpand(list);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(VLIBCSzListFind(grown, ""), c.found);
        ExpectConsistent(grown);
        VLIBCSzListFree(grown);
    }
}

TEST(SzList, GrowthDoublesAndMovesTheCallersPointer)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    std::vector<std::string> expected;
    uint32_t sizes[] = {512, 1024, 2048, 4096};
    int grown = 0;
    // Texts "item-0" to "item-199" make the block double three times, from 512 to 1024 to 2048 to
    // 4096, and each growth must exactly double it.
    for (int i = 0; i < 200; ++i) {
        std::string text = "item-" + std::to_string(i);
        uint32_t before = list->cbSize;
        ASSERT_EQ(VLIBCSzListAppend(&list, text.c_str()), i);
        expected.push_back(text);
        if (list->cbSize != before) {
            EXPECT_EQ(list->cbSize, 2 * before);
            ++grown;
        }
    }
    EXPECT_EQ(grown, 3);
    EXPECT_EQ(list->cbSize, sizes[3]);
    EXPECT_EQ(Items(list), expected);
    ExpectConsistent(list);
    VLIBCSzListFree(list);
}

TEST(SzList, AppendingItsOwnItemAcrossGrowth)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    std::string big(200, 'x');
    ASSERT_EQ(VLIBCSzListAppend(&list, big.c_str()), 0);
    // Two 200-byte texts (201 bytes each with their NUL) fit in 512 bytes, but a third does not.
    ASSERT_EQ(VLIBCSzListAppend(&list, big.c_str()), 1);
    VLIBSzList *before = list;
    // The block must grow for this one, and the text lives in the block being replaced.
    ASSERT_EQ(VLIBCSzListAppend(&list, VLIBCSzListGet(list, 0)), 2);
    EXPECT_NE(list, before);
    EXPECT_EQ(Items(list), (Strings{big, big, big}));
    VLIBCSzListFree(list);
}

TEST(SzList, RemoveKeepsTextUntilGrowthReclaimsIt)
{
    VLIBSzList *list = MakeList({"alpha", "beta", "gamma"}).release();
    int32_t freeBefore = list->cbFree;
    // The removed text is still readable because it stays in the block. Only its pointer slot is
    // returned, so cbFree rises by kPtr alone.
    EXPECT_STREQ(VLIBCSzListRemove(list, 1), "beta");
    EXPECT_EQ(list->cbFree, freeBefore + kPtr);
    EXPECT_STREQ(VLIBCSzListRemoveFirst(list), "alpha");
    EXPECT_STREQ(VLIBCSzListRemoveLast(list), "gamma");
    EXPECT_EQ(list->nItem, 0);
    EXPECT_EQ(VLIBCSzListRemoveLast(list), nullptr);
    EXPECT_EQ(VLIBCSzListAppend(&list, "delta"), 0);

    // Growth packs only the live texts anew: the removed ones' room comes back.
    VLIBSzList *grown = VLIBCSzListExpand(list);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->cbSize, 1024u);
    // The removed texts' bytes are not carried over to the 1024-byte block: only "delta" and its
    // NUL (6 bytes) and one pointer are counted.
    EXPECT_EQ(grown->cbFree, 1024 - kHeader - kPtr - 6);
    EXPECT_EQ(Items(grown), (Strings{"delta"}));
    ExpectConsistent(grown);
    VLIBCSzListFree(grown);
}

TEST(SzList, ResetEmptiesInPlaceKeepingSizeAndMode)
{
    ListPtr owned = MakeList({"b", "a"}, VLIB_SZLIST_SORT_STRCMP, 2048);
    // Reset keeps the block's size and sort mode, so cbFree returns to 2048 - kHeader.
    VLIBCSzListReset(owned.get());
    EXPECT_EQ(owned->cbSize, 2048u);
    EXPECT_EQ(owned->nItem, 0);
    EXPECT_EQ(owned->sortMode, VLIB_SZLIST_SORT_STRCMP);
    EXPECT_EQ(owned->cbFree, 2048 - kHeader);
    ExpectConsistent(owned.get());
}

TEST(SzList, SizeThatWouldPassThe32BitFieldsFailsCleanly)
{
    ListPtr list = MakeList({"a"});
    VLIBSzList *raw = list.get();
    ClearRecord();
    // Billions of filler slots: refused before any doubling, the list untouched.
    EXPECT_EQ(VLIBCSzListInsert(&raw, INT32_MAX, "x"), -1);
    ExpectRecord(VLIB_ERR_OUT_OF_MEMORY, "list_insert.cpp");
    EXPECT_EQ(raw, list.get());
    EXPECT_EQ(Items(raw), (Strings{"a"}));
}

TEST(SzList, SortedInsertIgnoresIndex)
{
    struct Case {
        int32_t mode;
        std::vector<const char *> inserts;
        Strings expected;
    } cases[] = {
        {VLIB_SZLIST_SORT_STRCMP, {"m", "b", "Z", "z", "a"}, {"Z", "a", "b", "m", "z"}},
        {VLIB_SZLIST_SORT_CASE, {"m", "b", "Z", "A", "c"}, {"A", "b", "c", "m", "Z"}},
    };
    for (const Case &c : cases) {
        ListPtr owned = MakeList({}, c.mode);
        VLIBSzList *list = owned.release();
        for (const char *text : c.inserts) {
            EXPECT_GE(VLIBCSzListInsert(&list, 99, text), 0);
        }
        EXPECT_EQ(Items(list), c.expected) << c.mode;
        EXPECT_EQ(list->nItem, 5);
        VLIBCSzListFree(list);
    }
}

TEST(SzList, SortedInsertOfAnEqualTextGoesBeforeIt)
{
    VLIBSzList *list = MakeList({"a", "b", "c"}, VLIB_SZLIST_SORT_STRCMP).release();
    const char *old = VLIBCSzListGet(list, 1);
    // Inserting a second "b" returns 1. The old "b" keeps its text and moves up to index 2, so the
    // new one is stored in front of it.
    EXPECT_EQ(VLIBCSzListInsert(&list, 0, "b"), 1);
    EXPECT_EQ(VLIBCSzListGet(list, 2), old);
    EXPECT_NE(VLIBCSzListGet(list, 1), old);
    EXPECT_EQ(Items(list), (Strings{"a", "b", "b", "c"}));
    VLIBCSzListFree(list);
}

TEST(SzList, FindAndCaseFindByMode)
{
    ListPtr unsorted = MakeList({"Beta", "alpha", "STRASSE"});
    ListPtr bytes = MakeList({"Beta", "alpha", "STRASSE"}, VLIB_SZLIST_SORT_STRCMP);
    ListPtr folded = MakeList({"Beta", "alpha", "STRASSE"}, VLIB_SZLIST_SORT_CASE);

    // On an unsorted list, Find matches exact bytes. CaseFind folds case fully, so "straße"
    // matches "STRASSE", while "\xff" cannot be folded and is not found.
    EXPECT_EQ(VLIBCSzListFind(unsorted.get(), "alpha"), 1);
    EXPECT_EQ(VLIBCSzListFind(unsorted.get(), "ALPHA"), -1);
    EXPECT_EQ(VLIBCSzListCaseFind(unsorted.get(), "ALPHA"), 1);
    EXPECT_EQ(VLIBCSzListCaseFind(unsorted.get(), "straße"), 2);
    EXPECT_EQ(VLIBCSzListCaseFind(unsorted.get(), "\xff"), -1);

    // Byte order puts uppercase before lowercase; folded order puts alpha, Beta, STRASSE.
    EXPECT_EQ(Items(bytes.get()), (Strings{"Beta", "STRASSE", "alpha"}));
    EXPECT_EQ(VLIBCSzListFind(bytes.get(), "alpha"), 2);
    EXPECT_EQ(VLIBCSzListFind(bytes.get(), "Alpha"), -1);

    EXPECT_EQ(Items(folded.get()), (Strings{"alpha", "Beta", "STRASSE"}));
    EXPECT_EQ(VLIBCSzListCaseFind(folded.get(), "BETA"), 1);
    EXPECT_EQ(VLIBCSzListCaseFind(folded.get(), "straße"), 2);
    EXPECT_EQ(VLIBCSzListCaseFind(folded.get(), "gamma"), -1);

    // Each search refuses the other sorted mode.
    ClearRecord();
    EXPECT_EQ(VLIBCSzListFind(folded.get(), "Beta"), -1);
    ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_find.cpp");
    ClearRecord();
    EXPECT_EQ(VLIBCSzListCaseFind(bytes.get(), "Beta"), -1);
    ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_case_find.cpp");
}

TEST(SzList, BinarySearchAnswersIndexOrComplementOfInsertionPoint)
{
    ListPtr list = MakeList({"b", "d", "f"}, VLIB_SZLIST_SORT_STRCMP);
    struct Case {
        const char *text;
        int32_t result;
    } cases[] = {{"a", ~0}, {"b", 0}, {"c", ~1}, {"d", 1}, {"e", ~2}, {"f", 2}, {"g", ~3}};
    for (const Case &c : cases) {
        // The call passes the last index (2), then the first (0). A hit returns its index; a miss
        // returns the complement of where the text would go, so "c" gives ~1, that is -2.
        EXPECT_EQ(VLIBCSzListBinarySearch(list.get(), 2, 0, c.text, 0), c.result) << c.text;
    }
    ListPtr empty = MakeList({});
    // An empty list is searched with last index -1 and returns ~0, that is -1.
    EXPECT_EQ(VLIBCSzListBinarySearch(empty.get(), -1, 0, "x", 0), -1);
    // Case flag: a comparison failure stops at the current low end.
    EXPECT_EQ(VLIBCSzListBinarySearch(list.get(), 2, 0, "D", 1), 1);
    EXPECT_EQ(VLIBCSzListBinarySearch(list.get(), 2, 0, "\xff", 1), ~0);
}

TEST(SzList, Dump2StrJoinsWhatFits)
{
    ListPtr ab = MakeList({"a", "b"});
    struct Case {
        const VLIBSzList *list;
        const char *separator;
        int32_t size;
        int32_t result;
        const char *text;
    } cases[] = {
        {ab.get(), ",", 4, 3, "a,b"}, {ab.get(), ",", 3, -1, "a"}, {ab.get(), ", ", 5, 4, "a, b"},
        {ab.get(), "", 2, -1, "a"},   {ab.get(), ",", 1, -1, ""},
    };
    for (const Case &c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        ClearRecord();
        EXPECT_EQ(VLIBCSzListDump2Str(c.list, c.separator, buffer, c.size), c.result) << c.size;
        EXPECT_STREQ(buffer, c.text);
        if (c.result < 0) {
            ExpectRecord(VLIB_ERR_RESULT_TOO_LONG, "list_dump_2_str.cpp");
        }
    }

    char buffer[16];
    ListPtr empty = MakeList({});
    EXPECT_EQ(VLIBCSzListDump2Str(empty.get(), ",", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    VLIBSzList *gaps = VLIBCSzListAlloc(0);
    VLIBCSzListInsert(&gaps, 2, "c");
    // Slots 0 and 1 are fillers and dump as empty texts, so the result is "//c" with length 3.
    EXPECT_EQ(VLIBCSzListDump2Str(gaps, "/", buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "//c");
    VLIBCSzListFree(gaps);

    for (int32_t size : {0, -1}) {
        ClearRecord();
        // Sizes 0 and -1 are refused as bad parameters; the null list, separator and buffer cases
        // below are refused too, without checking the record.
        EXPECT_EQ(VLIBCSzListDump2Str(ab.get(), ",", buffer, size), -1);
        ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_dump_2_str.cpp");
    }
    EXPECT_EQ(VLIBCSzListDump2Str(nullptr, ",", buffer, 4), -1);
    EXPECT_EQ(VLIBCSzListDump2Str(ab.get(), nullptr, buffer, 4), -1);
    EXPECT_EQ(VLIBCSzListDump2Str(ab.get(), ",", nullptr, 4), -1);
}

TEST(SzList, SortModeSetSortsOnlyAnUnsortedList)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    VLIBCSzListInsert(&list, 1, "b");
    VLIBCSzListAppend(&list, "a");
    VLIBCSzListAppend(&list, "B");
    // The list is filler, "b", "a", "B" before sorting.
    VLIBCSzListSortModeSet(list, VLIB_SZLIST_SORT_STRCMP);
    // Fillers are dropped and the rest sorted by bytes.
    EXPECT_EQ(Items(list), (Strings{"B", "a", "b"}));
    ExpectConsistent(list);

    // From one sorted mode to the other: the byte order stays.
    VLIBCSzListSortModeSet(list, VLIB_SZLIST_SORT_CASE);
    EXPECT_EQ(list->sortMode, VLIB_SZLIST_SORT_CASE);
    EXPECT_EQ(Items(list), (Strings{"B", "a", "b"}));

    VLIBCSzListSortModeSet(list, VLIB_SZLIST_SORT_NONE);
    EXPECT_EQ(list->sortMode, VLIB_SZLIST_SORT_NONE);
    EXPECT_EQ(Items(list), (Strings{"B", "a", "b"}));
    // From the unsorted mode the case mode does sort: a, B, b.
    VLIBCSzListSortModeSet(list, VLIB_SZLIST_SORT_CASE);
    EXPECT_EQ(Items(list), (Strings{"a", "B", "b"}));
    VLIBCSzListFree(list);
}

TEST(SzList, CaseSortSurvivesTextsThatCannotBeCompared)
{
    // Invalid UTF-8 makes the comparator answer -2 whatever the order: no strict weak ordering.
    std::vector<const char *> texts = {"\xff", "b", "\xfe\xfe", "A", "\xc3", "c", "\xff", "B", "a"};
    for (int rounds = 0; rounds < 3; ++rounds) {
        // Each round appends the first 9 texts again, giving 36 in all.
        texts.insert(texts.end(), texts.begin(), texts.begin() + 9);
    }
    VLIBSzList *list = VLIBCSzListAlloc(0);
    for (const char *text : texts) {
        VLIBCSzListAppend(&list, text);
    }
    // The sort must neither lose nor duplicate items even though the comparator gives no
    // consistent order.
    VLIBCSzListSortModeSet(list, VLIB_SZLIST_SORT_CASE);
    Strings sorted = Items(list);
    Strings original(texts.begin(), texts.end());
    std::sort(sorted.begin(), sorted.end());
    std::sort(original.begin(), original.end());
    EXPECT_EQ(sorted, original); // the same items, none lost or duplicated
    VLIBCSzListFree(list);
}

TEST(SzList, CompactDropsFillersAndGivesTheirSlotsBack)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    // The first insert makes slots 0 and 1 fillers with "x" at 2; the second adds a filler at 3
    // and "y" at 4, so there are 5 items.
    VLIBCSzListInsert(&list, 2, "x");
    VLIBCSzListInsert(&list, 4, "y");
    EXPECT_EQ(list->nItem, 5);
    VLIBCSzListCompact(list);
    EXPECT_EQ(Items(list), (Strings{"x", "y"}));
    ExpectConsistent(list);
    VLIBCSzListFree(list);
}

TEST(SzList, ExpandKeepsItemsFillersAndMode)
{
    VLIBSzList *list = MakeList({"b", "a"}, VLIB_SZLIST_SORT_STRCMP).release();
    // The mode is set to unsorted for the moment so that the insert honours index 3, leaving a
    // filler at 2; the byte mode is then restored.
    list->sortMode = VLIB_SZLIST_SORT_NONE;
    VLIBCSzListInsert(&list, 3, "z");
    list->sortMode = VLIB_SZLIST_SORT_STRCMP;
    VLIBSzList *grown = VLIBCSzListExpand(list);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->cbSize, 1024u);
    EXPECT_EQ(grown->sortMode, VLIB_SZLIST_SORT_STRCMP);
    EXPECT_EQ(Items(grown), (Strings{"a", "b", "", "z"}));
    // The filler must point at the new block's pszEmpty, not at the old block's.
    EXPECT_EQ(VLIBCSzListGet(grown, 2), grown->pszEmpty);
    ExpectConsistent(grown);
    VLIBCSzListFree(grown);
}

TEST(SzList, ComparatorsTakeItemPointers)
{
    const char *items[] = {"a", "B", "\xff"};
    // The comparators take pointers to item pointers. Byte order puts 'a' (0x61) after 'B' (0x42),
    // so StrCmp is positive, while case folding answers -1, 1 and 0, and -2 when a text is not
    // valid UTF-8.
    EXPECT_GT(VLIBCSzListStrCmp(&items[0], &items[1]), 0);
    EXPECT_EQ(VLIBCSzListStrCaseCmp(&items[0], &items[1]), -1);
    EXPECT_EQ(VLIBCSzListStrCaseCmp(&items[1], &items[0]), 1);
    EXPECT_EQ(VLIBCSzListStrCaseCmp(&items[0], &items[0]), 0);
    EXPECT_EQ(VLIBCSzListStrCaseCmp(&items[0], &items[2]), -2);
}
