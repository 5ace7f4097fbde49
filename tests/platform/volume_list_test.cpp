// Volume record chains and the location filter, on records made in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform.h"

namespace {

// A chain of zeroed records with these numbers, in this order.
VOLUME_INFO *Chain(const std::vector<int32_t> &numbers)
{
    // The chain is built from the back so the first number ends up at the head; calloc zeroes
    // every other field.
    VOLUME_INFO *pHead = nullptr;
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        auto *p = static_cast<VOLUME_INFO *>(calloc(1, sizeof(VOLUME_INFO)));
        p->number = *it;
        p->pNext = pHead;
        pHead = p;
    }
    return pHead;
}

std::vector<int32_t> Numbers(const VOLUME_INFO *p)
{
    std::vector<int32_t> numbers;
    for (; p != nullptr; p = p->pNext)
        numbers.push_back(p->number);
    return numbers;
}

TEST(VolumeInfoListSort, SortsAscendingByNumber)
{
    // The cases cover empty, single, already sorted, reversed and duplicate lists, plus the int32
    // extremes; the minimum is written as -2147483647 - 1 because 2147483648 does not fit in an
    // int.
    const std::vector<std::vector<int32_t>> cases = {
        {},
        {4},
        {1, 2},
        {2, 1},
        {3, 1, 2},
        {5, 4, 3, 2, 1},
        {1, 2, 3, 4, 5},
        {2, 9, 1, 9, 1, 7},
        {-1, 3, -2147483647 - 1, 2147483647, 0},
    };
    for (const std::vector<int32_t> &numbers : cases) {
        VOLUME_INFO *pList = Chain(numbers);
        // The same records, re-linked.
        std::vector<const VOLUME_INFO *> records;
        for (const VOLUME_INFO *p = pList; p != nullptr; p = p->pNext)
            records.push_back(p);
        pList = VolumeInfoListSort(pList);
        std::vector<int32_t> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(Numbers(pList), sorted);
        std::vector<const VOLUME_INFO *> after;
        for (const VOLUME_INFO *p = pList; p != nullptr; p = p->pNext)
            after.push_back(p);
        // Sorting both address lists compares them as sets, whatever order they are in.
        std::sort(records.begin(), records.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, records);
        VolumeInfoListFree(pList);
    }
}

TEST(VolumeInfoListFree, IgnoresNull)
{
    // A null list is a no-op for both free functions.
    VolumeInfoListFree(nullptr);
    VolumeTableRowListFree(nullptr);
}

TEST(VolumeLocationFilter, KeepsRowsOfTheMask)
{
    VOLUME_TABLE_ROW row{};
    struct Case {
        int32_t location;
        int32_t mask;
        int32_t verdict;
    };
    // Each row pairs a location with a mask: internal and eunit are kept under 0x3, USB only under
    // 0xC, eSATA is skipped under 0x4, and mask 0 keeps nothing.
    const Case cases[] = {
        {VOLUME_LOC_INTERNAL, 0x3, VOLUME_FILTER_KEEP}, {VOLUME_LOC_EUNIT, 0x3, VOLUME_FILTER_KEEP},
        {VOLUME_LOC_USB, 0x3, VOLUME_FILTER_SKIP},      {VOLUME_LOC_USB, 0xC, VOLUME_FILTER_KEEP},
        {VOLUME_LOC_ESATA, 0x4, VOLUME_FILTER_SKIP},    {VOLUME_LOC_INTERNAL, 0, VOLUME_FILTER_SKIP},
    };
    for (const Case &c : cases) {
        row.location = c.location;
        int32_t mask = c.mask;
        EXPECT_EQ(VolumeLocationFilter(&row, &mask), c.verdict) << c.location << " " << c.mask;
    }
    // A null mask skips the row, while a null row aborts the enumeration.
    EXPECT_EQ(VolumeLocationFilter(&row, nullptr), VOLUME_FILTER_SKIP);
    int32_t mask = 0xF;
    EXPECT_EQ(VolumeLocationFilter(nullptr, &mask), VOLUME_FILTER_ABORT);
}

TEST(VolumeInfoListFromTable, RefusesANullChainAddress)
{
    VLIBCErrSet(0, "", 0);
    // A null chain address fails with the bad-parameter code, recorded with the named source file.
    EXPECT_EQ(VolumeInfoListFromTable(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrGetFile(), "volume_internal_lib.cpp");
}

TEST(VolumeInfoListFromTable, NoRowsAppendNothing)
{
    VOLUME_INFO *pList = Chain({1, 2});
    // With no rows, the existing chain is kept as it is and 0 is returned.
    EXPECT_EQ(VolumeInfoListFromTable(&pList, nullptr, 0, 0), 0);
    EXPECT_EQ(Numbers(pList), (std::vector<int32_t>{1, 2}));
    VolumeInfoListFree(pList);
}

TEST(VolumeTableEnum, RefusesANullOutArgument)
{
    VLIBCErrSet(0, "", 0);
    // A null out pointer is refused even when the callback is also null.
    EXPECT_EQ(VolumeTableEnum(nullptr, {nullptr, nullptr}), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrGetFile(), "volume_table_enum.cpp");
}

} // namespace
