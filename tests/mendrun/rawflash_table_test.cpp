// The parts of the raw-flash patching that need no device: lookups, the balance and donor choice of
// the resizing, the erase plan and the 'P' percentage.
#include "patch_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Sizes and starts in the resizing tests are whole multiples of this, the 64 KiB erase block that
// SetUp installs, so a balance of 1 stands for one block of 0x10000 bytes.
constexpr uint32_t E = 0x10000;

// Puts the name in both name fields and fills the rest in declaration order; update defaults to 1,
// so only rows built with 0 show whether the resize marks a row for writing.
PATCH_INFO Row(const char *name, uint32_t start, uint32_t size, int32_t balance, int32_t update = 1)
{
    return PATCH_INFO{name, name, start, 0, size, balance, 0, update, 1};
}

class RawFlashTable : public testing::Test {
  protected:
    // Runs before each test, so a test's changes to the global tables and block size never reach
    // the next one.
    void SetUp() override
    {
        // Restores the global patch table and device names that ResetCopiesTheFixedRowsAndDevices
        // checks.
        UpdtRawFlashTablesReset();
        gEraseBlockSize = E;
    }
};

// Six rows are counted, yet index 6 is readable and holds a null part name, so the table ends with
// a terminating row beyond the count.
TEST_F(RawFlashTable, ResetCopiesTheFixedRowsAndDevices)
{
    EXPECT_EQ(gcUpdtPatchInfo, 6);
    EXPECT_STREQ(gUpdtPatchInfo[0].szFileName, "RedBoot.msys");
    // The ramdisk partition is written from a file of another name; the part name and file name
    // are kept apart.
    EXPECT_STREQ(gUpdtPatchInfo[2].szPartName, "rd.gz");
    EXPECT_STREQ(gUpdtPatchInfo[2].szFileName, "rd.bin");
    EXPECT_EQ(gUpdtPatchInfo[5].fRequired, 1);
    EXPECT_EQ(gUpdtPatchInfo[6].szPartName, nullptr);
    EXPECT_STREQ(gszDevMtdPartition, "/dev/mtd5");
    EXPECT_EQ(gkUpdtEmmcPatchRows[2].fRequired, 0);
}

TEST_F(RawFlashTable, LookupsIgnoreCase)
{
    EXPECT_STREQ(SzUPDTGetDeviceByName("ZIMAGE"), "/dev/mtd1");
    EXPECT_STREQ(SzUPDTGetDeviceByName("fis directory"), "/dev/mtd5");
    // A name absent from the device table gives null rather than a default device.
    EXPECT_EQ(SzUPDTGetDeviceByName("kernel"), nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);

    EXPECT_EQ(IsFixedPartition("Vendor"), 1);
    EXPECT_EQ(IsFixedPartition("redboot config"), 1);
    EXPECT_EQ(IsFixedPartition("FIS Directory"), 1);
    // Not fixed, so the boot loader may give or take blocks in the resize, as the next tests show.
    EXPECT_EQ(IsFixedPartition("RedBoot"), 0);
    EXPECT_EQ(IsFixedPartition("zImage"), 0);

    std::vector<FIS_DIR_ENTRY> dir(4);
    strcpy(dir[0].name, "RedBoot");
    strcpy(dir[1].name, "ZIMAGE");
    strcpy(dir[2].name, "zimage");
    // A name that fills all 16 bytes has no NUL, so the lookup must bound its comparison to that
    // width.
    memcpy(dir[3].name, "0123456789abcdef", 16); // a full name carries no NUL
    // "ZIMAGE" and "zimage" both match; the lower index, 1, is returned.
    EXPECT_EQ(GetIdxByName("zImage", dir.data(), 4), 1);
    EXPECT_EQ(GetIdxByName("0123456789ABCDEF", dir.data(), 4), 3);
    // A 15-character prefix of the full name must not match, so a lookup needs equal lengths and
    // not just a common prefix.
    EXPECT_EQ(GetIdxByName("0123456789abcde", dir.data(), 4), -1);
    EXPECT_EQ(GetIdxByName("rd.gz", dir.data(), 4), -1);
    EXPECT_EQ(GetIdxByName(nullptr, dir.data(), 4), -1);
    EXPECT_EQ(GetIdxByName("RedBoot", nullptr, 4), -1);
}

TEST_F(RawFlashTable, EnoughBalanceEverywhereMovesNothing)
{
    // No balance is negative, so no row needs a block and the update flags passed as 0 stay 0.
    PATCH_INFO rows[] = {Row("RedBoot", 0, 4 * E, 1, 0), Row("zImage", 4 * E, 16 * E, 0),
                         Row("rd.gz", 20 * E, 8 * E, 2), Row("vendor", 28 * E, E, 0, 0)};
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(rows, 4), 0);
    EXPECT_EQ(rows[0].fNeedUpdate, 0);
    EXPECT_EQ(rows[1].ulStart, 4 * E);
    EXPECT_EQ(rows[2].ulPartSize, 8 * E);
    EXPECT_EQ(rows[3].fNeedUpdate, 0);
}

TEST_F(RawFlashTable, BlocksComeFromTheLargestBalanceAndMoveThePartitionsBehind)
{
    // The kernel needs two blocks; the ramdisk (3) gives the first, then the ramdisk and the boot
    // loader have 2 each and the earlier row, the boot loader, gives the second.
    PATCH_INFO rows[] = {Row("RedBoot", 0, 4 * E, 2, 0),         Row("zImage", 4 * E, 16 * E, -2),
                         Row("rd.gz", 20 * E, 8 * E, 3),         Row("vendor", 28 * E, E, 5, 0),
                         Row("RedBoot Config", 29 * E, E, 9, 0), Row("FIS Directory", 30 * E, E, 9, 0)};
    // Traced: the kernel grows from 16 to 18 blocks; the boot loader shrinks to 3, so the kernel
    // starts at 3E; the ramdisk starts at 3E+18E=21E with 7 blocks and still ends at 28E, so
    // vendor keeps its place. Donors get update 1 even when built with 0, while the fixed rows
    // keep balance 9 and update 0.
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(rows, 6), 0);
    struct Want {
        uint32_t start, size;
        int32_t balance, delta, update;
    } want[] = {
        {0, 3 * E, 1, -1, 1}, {3 * E, 18 * E, 0, 2, 1}, {21 * E, 7 * E, 2, -1, 1},
        {28 * E, E, 5, 0, 0}, {29 * E, E, 9, 0, 0},     {30 * E, E, 9, 0, 0},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].szPartName);
        EXPECT_EQ(rows[i].ulStart, want[i].start);
        EXPECT_EQ(rows[i].ulPartSize, want[i].size);
        EXPECT_EQ(rows[i].iBalance, want[i].balance);
        // The delta counts blocks gained (+2 for the kernel) or given (-1 for each donor).
        EXPECT_EQ(rows[i].iDelta, want[i].delta);
        EXPECT_EQ(rows[i].fNeedUpdate, want[i].update);
    }
}

TEST_F(RawFlashTable, EqualDonorsGiveOneBlockEachTheEarlierFirst)
{
    // The boot loader needs 2; the kernel and ramdisk have 1 each, so the earlier gives first and
    // the ramdisk then gives the second.
    PATCH_INFO rows[] = {Row("RedBoot", 0, 4 * E, -2), Row("zImage", 4 * E, 16 * E, 1),
                         Row("rd.gz", 20 * E, 8 * E, 1), Row("vendor", 28 * E, E, 0, 0)};
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(rows, 4), 0);
    // 4E+2E; the kernel then starts at 6E with 15 blocks and the ramdisk at 21E with 7, so the end
    // stays at 28E.
    EXPECT_EQ(rows[0].ulPartSize, 6 * E);
    EXPECT_EQ(rows[1].iDelta, -1);
    EXPECT_EQ(rows[1].ulStart, 6 * E);
    EXPECT_EQ(rows[1].ulPartSize, 15 * E);
    EXPECT_EQ(rows[2].iDelta, -1);
    EXPECT_EQ(rows[2].ulStart, 21 * E);
    EXPECT_EQ(rows[2].ulPartSize, 7 * E);
}

// A negative balance with no movable donor makes the whole resize return -1.
TEST_F(RawFlashTable, NoDonorFailsTheResize)
{
    struct Case {
        const char *what;
        std::vector<PATCH_INFO> rows;
    } cases[] = {
        {"no spare block anywhere",
         {Row("RedBoot", 0, 4 * E, 0), Row("zImage", 4 * E, 16 * E, -1), Row("rd.gz", 20 * E, 8 * E, 0)}},
        {"only fixed partitions have spare blocks",
         {Row("zImage", 0, 16 * E, -1), Row("vendor", 16 * E, 8 * E, 5), Row("FIS Directory", 24 * E, E, 1)}},
        {"a fixed partition cannot grow", {Row("RedBoot", 0, 4 * E, 3), Row("vendor", 4 * E, E, -1)}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cast is needed because the count parameter is a 32-bit signed int while size() is
        // unsigned.
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(c.rows.data(), static_cast<int32_t>(c.rows.size())), -1);
    }
}

// The size is cut into steps of 0x80000, the remainder into erase-size steps: 0x140000 is 2 steps
// plus 0x40000, and 0x40000/0x20000 gives 2 rest steps. An erase size above 0x80000, a zero erase
// size, or a remainder not divisible by it fails the plan.
TEST(RawFlashErasePlan, StepsOfHalfAMebibyteThenOfTheEraseSize)
{
    struct Case {
        uint32_t size, erase;
        UpdtErasePlanResult result;
        uint32_t steps, rest;
    } cases[] = {
        {0x180000, 0x20000, kUpdtErasePlanOk, 3, 0},            // 1.5 MiB
        {0x140000, 0x20000, kUpdtErasePlanOk, 2, 2},            // 1.25 MiB
        {0x30000, 0x8000, kUpdtErasePlanOk, 0, 6},              // smaller than one step
        {0x80000, 0x80000, kUpdtErasePlanOk, 1, 0},             // the erase size as large as a step
        {0x90000, 0x20000, kUpdtErasePlanBadRest, 0, 0},        // 64 KiB rest, 128 KiB blocks
        {0x200000, 0x100000, kUpdtErasePlanBadEraseSize, 0, 0}, // 1 MiB blocks
        {0x200000, 0, kUpdtErasePlanBadEraseSize, 0, 0},        // no erase size: no division
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.size << "/" << c.erase);
        // Starting from 99 shows that both counts are written, and zeroed, even when the plan
        // fails.
        UPDT_ERASE_PLAN plan{99, 99};
        EXPECT_EQ(UpdtErasePlan(c.size, c.erase, &plan), c.result);
        EXPECT_EQ(plan.cSteps, c.steps);
        EXPECT_EQ(plan.cRestSteps, c.rest);
    }
}

// The percentage is 60 plus 40×counter/total, truncated and capped at 100: 769/770 gives 60+39=99
// and 1/7 gives 60+5=65, while a zero total stays at 60.
TEST(RawFlashProgress, SixtyToAHundredInProportionToTheWork)
{
    struct Case {
        uint64_t counter, total;
        int percent;
    } cases[] = {
        {0, 770, 60}, {385, 770, 80}, {770, 770, 100},      {769, 770, 99}, {5000, 770, 100},
        {0, 0, 60},   {123, 0, 60},   {~0ull >> 8, 1, 100}, {1, 7, 65},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdtPatchProgressPercent(c.counter, c.total), c.percent) << c.counter << "/" << c.total;
}

} // namespace
