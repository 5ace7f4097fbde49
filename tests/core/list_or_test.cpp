/*
 * Checks VLIBCSzListOr, the union of two string lists, for every pair of sort modes and both
 * result styles. In place, the union grows the first list, which may move, so *ppFirst is updated.
 * With VLIB_SZLIST_OR_NEW, a separate list is returned and the first is left as it was. The
 * helpers MakeList, Items, ListPtr, ClearRecord and ExpectRecord come from text_test_util.h. The
 * table labels mode 1 "by bytes" and mode 16 "by case".
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "text_test_util.h"

using Strings = std::vector<std::string>;

namespace {

// Inputs and modes for both lists, plus the expected items and sort mode after an in-place union
// and after a union into a new list.
struct OrCase {
    const char *name;
    std::initializer_list<const char *> first;
    int32_t firstMode;
    std::initializer_list<const char *> second;
    int32_t secondMode;
    Strings inPlace; // result of the union in place
    int32_t inPlaceMode;
    Strings fresh; // result of the union into a new list
    int32_t freshMode;
};

// clang-format off
const OrCase kCases[] = {
    {"both unsorted", {"a", "b"}, 0, {"b", "c", "d"}, 0,
     {"a", "b", "c", "d"}, 0, {"a", "b", "c", "d"}, 0},
    {"first unsorted, second by bytes", {"c", "a", "x"}, 0, {"a", "b"}, 1,
     {"c", "x", "a", "b"}, 0, {"a", "b", "c", "x"}, 0},
    {"first unsorted, second by case", {"C", "A", "x"}, 0, {"a", "b"}, 16,
     {"C", "x", "a", "b"}, 0, {"a", "b", "C", "x"}, 0},
    {"first by bytes, second unsorted", {"a", "c"}, 1, {"d", "b", "a"}, 0,
     {"a", "b", "c", "d"}, 1, {"a", "c", "d", "b"}, 0},
    {"first by case, second unsorted", {"A", "c"}, 16, {"D", "a", "b"}, 0,
     {"A", "b", "c", "D"}, 16, {"A", "c", "D", "b"}, 0},
    {"both by bytes", {"a", "c", "e"}, 1, {"b", "c", "d", "f"}, 1,
     {"a", "b", "c", "d", "e", "f"}, 1, {"a", "b", "c", "d", "e", "f"}, 1},
    {"both by case", {"apple", "Straße"}, 16, {"APPLE", "banana", "STRASSE", "zoo"}, 16,
     {"apple", "banana", "Straße", "zoo"}, 16, {"apple", "banana", "Straße", "zoo"}, 16},
    {"second empty", {"b", "a"}, 0, {}, 1,
     {"b", "a"}, 0, {"b", "a"}, 0},
};
// clang-format on

} // namespace

TEST(SzListOr, EveryPairOfSortModes)
{
    for (const OrCase &c : kCases) {
        // Labels every failure below with the row's name, since one loop covers all rows.
        SCOPED_TRACE(c.name);
        ListPtr second = MakeList(c.second, c.secondMode);
        {
            // The list is released from its owner because the call may replace the pointer; the
            // single VLIBCSzListFree below then frees whichever block is current.
            VLIBSzList *first = MakeList(c.first, c.firstMode).release();
            VLIBSzList *result = VLIBCSzListOr(&first, second.get(), 0);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result, first);
            EXPECT_EQ(Items(result), c.inPlace);
            EXPECT_EQ(result->sortMode, c.inPlaceMode);
            VLIBCSzListFree(first);
        }
        {
            ListPtr first = MakeList(c.first, c.firstMode);
            Strings before = Items(first.get());
            // A plain copy of the pointer, so the check afterwards can show that the call left
            // *ppFirst unchanged in this mode.
            VLIBSzList *raw = first.get();
            ListPtr result(VLIBCSzListOr(&raw, second.get(), VLIB_SZLIST_OR_NEW));
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(raw, first.get());
            EXPECT_NE(result.get(), first.get());
            EXPECT_EQ(Items(result.get()), c.fresh);
            EXPECT_EQ(result->sortMode, c.freshMode);
            EXPECT_EQ(Items(first.get()), before);
            EXPECT_EQ(first->sortMode, c.firstMode);
        }
    }
}

TEST(SzListOr, InPlaceSkipsFillersAndAddsRepeatsOnce)
{
    // Inserting at index 1 of an empty list leaves a filler at index 0 of each list. The second
    // list also repeats "b" and holds an "a" the first already has, yet the result is just "a" and
    // "b".
    VLIBSzList *first = VLIBCSzListAlloc(0);
    VLIBCSzListInsert(&first, 1, "a");
    VLIBSzList *second = VLIBCSzListAlloc(0);
    VLIBCSzListInsert(&second, 1, "b");
    VLIBCSzListAppend(&second, "b");
    VLIBCSzListAppend(&second, "a");
    ASSERT_EQ(VLIBCSzListOr(&first, second, 0), first);
    EXPECT_EQ(Items(first), (Strings{"a", "b"}));
    VLIBCSzListFree(first);
    VLIBCSzListFree(second);
}

TEST(SzListOr, SortedMergeInPlaceFollowsTheGrownBlock)
{
    VLIBSzList *first = MakeList({"m000", "m002"}, VLIB_SZLIST_SORT_STRCMP).release();
    VLIBSzList *second = VLIBCSzListAlloc(0);
    Strings expected = {"m000", "m002"};
    // 150 odd-numbered texts, m001 to m299, together with the first list's two are more than the
    // 512-byte block holds, so the merge must grow the block and move it.
    for (int i = 1; i < 300; i += 2) {
        char text[8];
        std::snprintf(text, sizeof text, "m%03d", i);
        VLIBCSzListAppend(&second, text);
        expected.emplace_back(text);
    }
    VLIBCSzListSortModeSet(second, VLIB_SZLIST_SORT_STRCMP);
    std::sort(expected.begin(), expected.end());

    VLIBSzList *before = first;
    VLIBSzList *result = VLIBCSzListOr(&first, second, 0);
    ASSERT_NE(result, nullptr);
    // The old pointer must not be used after the call; the test checks that both first and the
    // return value point at the grown block.
    EXPECT_NE(first, before);
    EXPECT_EQ(result, first);
    EXPECT_GT(first->cbSize, 512u);
    EXPECT_EQ(first->sortMode, VLIB_SZLIST_SORT_STRCMP);
    EXPECT_EQ(Items(first), expected);
    VLIBCSzListFree(first);
    VLIBCSzListFree(second);
}

TEST(SzListOr, RefusesBadArgumentsAndDisagreeingModes)
{
    ListPtr bytes = MakeList({"a"}, VLIB_SZLIST_SORT_STRCMP);
    ListPtr folded = MakeList({"a"}, VLIB_SZLIST_SORT_CASE);
    VLIBSzList *raw = bytes.get();
    VLIBSzList *none = nullptr;
    struct Case {
        VLIBSzList **ppFirst;
        const VLIBSzList *second;
    } cases[] = {{nullptr, folded.get()}, {&none, folded.get()}, {&raw, nullptr}, {&raw, folded.get()}};
    for (const Case &c : cases) {
        for (uint32_t flags : {0u, static_cast<uint32_t>(VLIB_SZLIST_OR_NEW)}) {
            ClearRecord();
            EXPECT_EQ(VLIBCSzListOr(c.ppFirst, c.second, flags), nullptr);
            ExpectRecord(VLIB_ERR_BAD_PARAMETER, "list_or.cpp");
        }
    }
    EXPECT_EQ(raw, bytes.get());
    EXPECT_EQ(Items(raw), (Strings{"a"}));
}

TEST(SzListOr, CaseMergeStopsOnTextsThatCannotBeCompared)
{
    // "\xff" is not valid UTF-8, so a case-folding comparison against it fails. Both variants
    // return null, and the in-place one leaves the first list's item unchanged.
    ListPtr second = MakeList({"\xff"}, VLIB_SZLIST_SORT_CASE);
    VLIBSzList *first = MakeList({"a"}, VLIB_SZLIST_SORT_CASE).release();
    EXPECT_EQ(VLIBCSzListOr(&first, second.get(), VLIB_SZLIST_OR_NEW), nullptr);
    EXPECT_EQ(VLIBCSzListOr(&first, second.get(), 0), nullptr);
    EXPECT_EQ(Items(first), (Strings{"a"}));
    VLIBCSzListFree(first);
}
