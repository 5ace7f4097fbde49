// The single-device flash variant, called directly in the device-root sandbox. The device
// kernel's three requests on "/dev/mtd0" carry a plain value or a table the FUSE flash simulator
// cannot pass, so a link-time stand-in for ioctl plays the device kernel here: it answers the
// partition-table request from a table the test sets, records the format and partition requests
// (and on which file and with which access they came) and can fail one of them. "/dev/mtd0" to
// "/dev/mtd7" are plain files that the real dd writes; the patch directory is "/upd".
#include "child_values.h"
#include "msys_flash.h"
#include "progress.h"
#include "sandbox.h"
#include "settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The device kernel as the stand-in plays it.
struct Kernel {
    bool active = false;
    // What the table request copies out; a successful partition request rewrites it.
    UPDT_MSYS_PART_TABLE table{};
    // Set in the test body before Run, so the forked run starts with it.
    unsigned long failRequest = 0; // this request answers -1 with EIO
} g_kernel;

// "ioctl=<file> <rw|ro|wo> <request> <argument>" on the run's output, as the request arrives.
void Record(int fd, const char *szRequest, const std::string &arg)
{
    // When readlink fails, n is at most 0 and the terminator goes at index 1, leaving the path as
    // "?".
    char szPath[PATH_MAX] = "?";
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), szPath, sizeof szPath - 1);
    szPath[n > 0 ? n : 1] = '\0';
    // Any mode other than read-write or read-only prints as "wo".
    int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    printf("ioctl=%s %s %s %s\n", szPath,
           mode == O_RDWR     ? "rw"
           : mode == O_RDONLY ? "ro"
                              : "wo",
           szRequest, arg.c_str());
    fflush(stdout);
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    // Read as an integer: the format request carries a plain value, the other two a pointer to the
    // caller's buffer.
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    // Any other request, or any request while inactive, goes to the real ioctl below.
    if (g_kernel.active && (request == VEXA_MTD_FORMAT || request == VEXA_MTD_PARTITION ||
                            request == VEXA_MTD_GET_PARTITION_TABLE)) {
        if (request == VEXA_MTD_FORMAT) {
            Record(fd, "format", std::to_string(arg));
        } else if (request == VEXA_MTD_PARTITION) {
            // The argument points at kcUpdtMSysPartitions block counts, logged comma-joined, e.g.
            // "2,4,4,2,3,1,1,1".
            const auto *pul = reinterpret_cast<const uint32_t *>(arg);
            std::string counts;
            for (int k = 0; k < kcUpdtMSysPartitions; ++k) {
                if (k != 0)
                    counts += ',';
                counts += std::to_string(pul[k]);
            }
            Record(fd, "partition", counts);
            // On success the table takes the new sizes in bytes with zero data lengths, so a later
            // table request reports the new layout: a count of 6 becomes 6 * kcbUpdtMSysBlock.
            if (g_kernel.failRequest != request) {
                for (int k = 0; k < kcUpdtMSysPartitions; ++k)
                    g_kernel.table.rgPart[k] = {pul[k] * kcbUpdtMSysBlock, 0};
            }
        } else {
            // Logged with an empty argument, so the line ends in "table " with a trailing space.
            Record(fd, "table", "");
            if (g_kernel.failRequest != request)
                memcpy(reinterpret_cast<void *>(arg), &g_kernel.table, sizeof g_kernel.table);
        }
        // The failing request is already logged, and a failed partition request has left the table
        // as it was.
        if (g_kernel.failRequest == request) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    using Real = int (*)(int, unsigned long, ...);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Short name for the block size that every size below is counted in.
constexpr uint32_t B = kcbUpdtMSysBlock;

// The eight rows a caller of the variant provides, in device order; the fixed partitions last.
const PATCH_INFO kRows[kcUpdtMSysPartitions] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"user", "user.img", 0, 0, 0, 0, 0, 0, 1},
    {"spare", "spare.img", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0, 1},
};

// Partition sizes in blocks and data lengths in bytes, as the device kernel reports them.
constexpr uint32_t kBlocks[kcUpdtMSysPartitions] = {2, 4, 4, 2, 3, 1, 1, 1};
// The block counts add up to 18; every layout the tests expect sent to the format keeps that sum.
constexpr uint32_t kData[kcUpdtMSysPartitions] = {20000, 50000, 30000, 100, 16384, 500, 200, 1024};

void UseRows()
{
    // Every row of gUpdtPatchInfo is cleared first, so nothing from an earlier run lingers past
    // the eighth.
    for (PATCH_INFO &row : gUpdtPatchInfo)
        row = PATCH_INFO{};
    for (int k = 0; k < kcUpdtMSysPartitions; ++k)
        gUpdtPatchInfo[k] = kRows[k];
    // The erase block size and the group flag are reset too; callers that need other values set
    // them after this call.
    gcUpdtPatchInfo = kcUpdtMSysPartitions;
    gEraseBlockSize = 0;
    gfUpdtGroupUpdate = 0;
}

UPDT_MSYS_PART_TABLE Table()
{
    UPDT_MSYS_PART_TABLE t{};
    // Each partition reports its size in bytes and its data length, e.g. partition 1 gives {4 * B,
    // 50000}; start offsets are not part of the table.
    for (int k = 0; k < kcUpdtMSysPartitions; ++k)
        t.rgPart[k] = {kBlocks[k] * B, kData[k]};
    return t;
}

// In the child: the records as the device kernel's table gives them.
std::vector<FIS_DIR_ENTRY> Records()
{
    std::vector<FIS_DIR_ENTRY> recs(kcUpdtMSysPartitions);
    // Set before the call so the table request is answered from g_kernel.table; it changes
    // globals, so only a run may call this.
    g_kernel.active = true;
    UPDTMSysGetPartitionInfo(recs.data());
    return recs;
}

std::string Old(int k)
{
    // Short and different per partition, so an untouched partition still compares equal byte for
    // byte.
    return "old contents of partition " + std::to_string(k);
}

std::string New(int k, size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(k)) % 26);
    return s;
}

// A dump of the whole partition, as the caller's backup leaves it.
std::string Dump(int k)
{
    std::string s = "dump of partition " + std::to_string(k) + " ";
    // Padded with 0xFF to exactly kBlocks[k] * B bytes, the length the rollback checks every dump
    // against; partition 5's dump is one block.
    s.resize(kBlocks[k] * B, static_cast<char>(0xFF));
    return s;
}

// In the child: the rows patched from the images in the working directory, as the update does it;
// says "result" and "repartitioned". 2 when the rows cannot be set up against the device.
int Patch(bool group = false)
{
    UseRows();
    // Set after UseRows, which clears it.
    gfUpdtGroupUpdate = group;
    std::vector<FIS_DIR_ENTRY> recs = Records();
    // 8 is the record count; a setup failure returns 2, which fails the test's exit-status check.
    if (UPDTMSysInitPatchInfo(recs.data(), 8) != 0)
        return 2;
    int repartitioned = 0;
    Say("result", UPDTMSysDoPatch(recs.data(), 8, &repartitioned));
    Say("repartitioned", repartitioned);
    return 0;
}

// In the child: every partition rolled back from its dump, as after a patching that wrote, or, with
// keptBackup, after one that wrote nothing over the dumps a cut run left; says "result".
int RollBack(int repartitioned, bool keptBackup = false)
{
    UseRows();
    // keptBackup flips both flags: nothing written and the backup kept, instead of written and not
    // kept.
    gfUpdtFlashWritten = keptBackup ? 0 : 1;
    gfUpdtBackupKept = keptBackup ? 1 : 0;
    std::vector<FIS_DIR_ENTRY> recs = Records();
    // InitPatchInfo is not called on this path, so the erase block size is given directly after
    // UseRows zeroed it.
    gEraseBlockSize = B;
    Say("result", UPDTMSysRollBack(recs.data(), 8, repartitioned));
    return 0;
}

class Single : public testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        // Reset in the parent before each test so an earlier test's failRequest or table cannot
        // reach the forked runs.
        g_kernel = Kernel{};
        g_kernel.table = Table();
        for (int k = 0; k < kcUpdtMSysPartitions; ++k)
            dev_.file("/dev/mtd" + std::to_string(k), Old(k));
        dev_.dir("/upd");
    }
    void TearDown() override { g_kernel = Kernel{}; }

  public:
    Single &Image(int k, const std::string &contents)
    {
        // Named after the row's file name, which the patching finds relative to the run's working
        // directory; returns *this for chaining.
        dev_.file(std::string("/upd/") + kRows[k].szFileName, contents);
        return *this;
    }
    Single &Dumps()
    {
        // Dumps are named after the partition name, not the file name: partition 2's is
        // "/upd/b@ckup/mtd_rd.gz".
        for (int k = 0; k < kcUpdtMSysPartitions; ++k)
            dev_.file(std::string("/upd/b@ckup/mtd_") + kRows[k].szPartName, Dump(k));
        return *this;
    }

  protected:
    sandbox::Result Run(const std::function<int()> &fn, const std::string &cwd = "/upd")
    {
        sandbox::RunOptions o;
        // The run's working directory is the patch directory; the last test passes one with an
        // unusual name.
        o.cwd = cwd;
        return dev_.run(fn, o);
    }

    std::string Mtd(int k) { return dev_.read("/dev/mtd" + std::to_string(k)); }

    // Keeps only the format and partition requests, without their "ioctl=" prefix; table lines are
    // dropped because every Records call makes one.
    static std::vector<std::string> Requests(const std::string &out)
    {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ioctl=", 0) == 0 && line.find(" table ") == std::string::npos)
                v.push_back(line.substr(6));
        return v;
    }

    sandbox::Device dev_;
};

TEST_F(Single, PartitionTableBecomesRecordsInDeviceOrder)
{
    sandbox::Result r = Run([] {
        UseRows();
        g_kernel.active = true;
        std::vector<FIS_DIR_ENTRY> recs(kcUpdtMSysPartitions);
        for (FIS_DIR_ENTRY &rec : recs) {
            // Filled with 0xAB so any field the call leaves unwritten prints as ab.
            memset(&rec, 0xAB, sizeof rec);
        }
        Say("result", UPDTMSysGetPartitionInfo(recs.data()));
        for (const FIS_DIR_ENTRY &rec : recs)
            printf("rec=%.16s %u %u %u %08x %02x\n", rec.name, rec.flash_base, rec.size, rec.data_length,
                   rec.mem_base, rec.unused[0]);
        return 0;
    });

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["result"], "8");
    // The table request came on "/dev/mtd0" opened read-write.
    EXPECT_EQ(v["ioctl"], "/dev/mtd0 rw table ");
    std::string want;
    // start sums the partition sizes, so partition 2's expected flash_base is (2 + 4) * B.
    uint32_t start = 0;
    for (int k = 0; k < kcUpdtMSysPartitions; ++k) {
        // The name is copied whole (zero-padded); fields the table does not give are left alone.
        if (k != 0)
            want += '|';
        for (const std::string &field : {std::string(kRows[k].szPartName), std::to_string(start),
                                         std::to_string(kBlocks[k] * B), std::to_string(kData[k])}) {
            want += field;
            want += ' ';
        }
        want += "abababab ab";
        start += kBlocks[k] * B;
    }
    // Repeated keys come back joined by '|', the separator built above.
    EXPECT_EQ(v["rec"], want);
    EXPECT_THAT(r.log_messages(), IsEmpty());
}

TEST_F(Single, PartitionTableFailures)
{
    struct Case {
        const char *what;
        bool removeDevice;
        bool fewRows;
        std::string message;
    } cases[] = {
        {"no device", true, false, "UPDTMSysGetPartitionInfo\\([0-9]+\\): fail to open /dev/mtd0, errno = 2"},
        {"request fails", false, false,
         "UPDTMSysGetPartitionInfo\\([0-9]+\\): fail to get partition information, errno = 5"},
        {"fewer than eight rows", false, true, "UPDTMSysGetPartitionInfo\\([0-9]+\\): parameter error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.removeDevice)
            dev_.remove("/dev/mtd0");
        // Only the middle case makes the table request fail; the others fail before or without it.
        g_kernel.failRequest = c.removeDevice || c.fewRows ? 0 : VEXA_MTD_GET_PARTITION_TABLE;
        sandbox::Result r = Run([&c] {
            UseRows();
            if (c.fewRows)
                gcUpdtPatchInfo = 6;
            g_kernel.active = true;
            // Zeroed so each case starts from the same records.
            FIS_DIR_ENTRY recs[kcUpdtMSysPartitions] = {};
            Say("result", UPDTMSysGetPartitionInfo(recs));
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(Values(r.out)["result"], "-1");
        EXPECT_THAT(r.log_messages(), ElementsAre(testing::MatchesRegex(c.message)));
        if (c.removeDevice)
            dev_.file("/dev/mtd0", Old(0));
    }
}

TEST_F(Single, FormatSendsTheBlockCountThenThePartitions)
{
    struct Case {
        const char *what;
        int32_t count;
        unsigned long fail;
        std::vector<std::string> requests;
        std::string message; // empty: success
    } cases[] = {
        {"eight partitions", 8, 0, {"/dev/mtd0 rw format 967", "/dev/mtd0 rw partition 2,4,4,2,3,1,1,1"}, ""},
        {"format fails",
         8,
         VEXA_MTD_FORMAT,
         {"/dev/mtd0 rw format 967"},
         "UPDTMSysFormat\\([0-9]+\\): failed to format, errno = 5"},
        {"partition fails",
         8,
         VEXA_MTD_PARTITION,
         {"/dev/mtd0 rw format 967", "/dev/mtd0 rw partition 2,4,4,2,3,1,1,1"},
         "UPDTMSysFormat\\([0-9]+\\): failed to partition, errno = 5"},
        {"seven", 7, 0, {}, "UPDTMSysFormat\\([0-9]+\\): parameter error"},
        {"nine", 9, 0, {}, "UPDTMSysFormat\\([0-9]+\\): parameter error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_kernel.failRequest = c.fail;
        // Without a device a refused count shows it was refused before the device was opened.
        if (c.count != 8)
            dev_.remove("/dev/mtd0");
        sandbox::Result r = Run([&c] {
            g_kernel.active = true;
            // Nine entries so the count-9 case stays within the array.
            uint32_t blocks[9] = {2, 4, 4, 2, 3, 1, 1, 1, 9};
            Say("result", UPDTMSysFormat(blocks, c.count));
            return 0;
        });
        if (c.count != 8)
            dev_.file("/dev/mtd0", Old(0));
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(Values(r.out)["result"], c.message.empty() ? "0" : "-1");
        // A failed format sends no partition request, so that case lists one line.
        EXPECT_EQ(Requests(r.out), c.requests);
        if (c.message.empty())
            EXPECT_THAT(r.log_messages(), IsEmpty());
        else
            EXPECT_THAT(r.log_messages(), ElementsAre(testing::MatchesRegex(c.message)));
    }
}

TEST_F(Single, InitCountsEveryRowAgainstTheDevice)
{
    // Rows 0 to 4 bring images; rows 5 to 7 are charged with their data lengths (1 + 1 + 1 blocks).
    // 967 blocks in all pass, 968 fail.
    for (uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra ? "968 blocks" : "967 blocks");
        sandbox::Result r = Run([extra] {
            UseRows();
            std::vector<FIS_DIR_ENTRY> recs = Records();
            // Sparse images: only their sizes count.
            const uint64_t sizes[] = {B, 2ull * B + 1, 900ull * B, 10ull * B, 50ull * B + extra};
            for (int k = 0; k < 5; ++k) {
                int fd = open(kRows[k].szFileName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || ftruncate(fd, static_cast<off_t>(sizes[k])) != 0)
                    return 2;
                close(fd);
            }
            Say("result", UPDTMSysInitPatchInfo(recs.data(), static_cast<int32_t>(recs.size())));
            Say("erase", gEraseBlockSize);
            for (int k = 0; k < kcUpdtMSysPartitions; ++k) {
                const PATCH_INFO &row = gUpdtPatchInfo[k];
                printf("row=%u %u %u %d %d %d\n", row.ulStart, row.ulImgLen, row.ulPartSize, row.iBalance,
                       row.iDelta, row.fNeedUpdate);
            }
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["result"], extra ? "-1" : "0");
        EXPECT_EQ(v["erase"], "16384");
        // Balance is partition blocks less image blocks: RedBoot 2 − 1 = 1, rd.gz 4 − 900 = −896,
        // spare 3 − 50 = −47, or −48 with one byte more.
        EXPECT_EQ(v["row"], "0 16384 32768 1 0 1|"
                            "32768 32769 65536 1 0 1|"
                            "98304 14745600 65536 -896 0 1|"
                            "163840 163840 32768 -8 0 1|"
                            "196608 " +
                                std::to_string(50 * B + extra) + " 49152 " + (extra ? "-48" : "-47") +
                                " 0 1|"
                                "245760 500 16384 0 0 0|"
                                "262144 200 16384 0 0 0|"
                                "278528 1024 16384 0 0 0");
        auto log = r.log_messages();
        // The unit count is logged in both passes, including the one that goes past it.
        EXPECT_THAT(log, Contains("Available flash units = 967 blocks, eraseblock = 16384 bytes"));
        EXPECT_THAT(
            log,
            Contains(testing::MatchesRegex(
                "UPDTMSysInitPatchInfo\\([0-9]+\\): file \\[vendor\\] not included in the patch package ")));
        if (extra) {
            EXPECT_THAT(log,
                        Contains(testing::MatchesRegex("UPDTMSysInitPatchInfo\\([0-9]+\\): the binary size "
                                                       "exceeds flash size limit\\(total = 968 blocks\\)")));
        }
    }
}

TEST_F(Single, WithoutANegativeBalanceOnlyTheNewImagesAreWritten)
{
    // zImage's 40000 bytes fit its 4 blocks and user's 100 bytes its 2, so no balance is negative.
    Image(1, New(1, 40000)).Image(3, New(3, 100));
    sandbox::Result r = Run([] { return Patch(); });

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["result"], "0");
    EXPECT_EQ(v["repartitioned"], "0");
    // Nothing was formatted or repartitioned.
    EXPECT_THAT(Requests(r.out), IsEmpty());
    for (int k = 0; k < kcUpdtMSysPartitions; ++k)
        EXPECT_EQ(Mtd(k), k == 1 ? New(1, 40000) : k == 3 ? New(3, 100) : Old(k)) << k;
    auto log = r.log_messages();
    EXPECT_THAT(log, Contains("szCmd=[/bin/dd if=\"/upd/zImage\" of=\"/dev/mtd1\" bs=16384]"));
    EXPECT_THAT(log, Contains("UPDTMSysDoPatch: Finish updating [user]"));
    EXPECT_THAT(log, Contains("UPDTMSysDoPatch: skip updating [rd.gz]"));
    EXPECT_THAT(log, Not(Contains(HasSubstr("NEED RE-PARTITION"))));
    EXPECT_EQ(dev_.read("/tmp/update.progress").substr(0, 5), "P:80:");
}

TEST_F(Single, ImageThatDoesNotFitRepartitionsAndRewritesEveryPartition)
{
    // zImage needs 6 blocks in 4; rd.gz and spare (2 spare blocks each) give one each, the earlier
    // first. Rows without an image are written back from their dumps.
    Image(1, New(1, 5 * B + 1)).Image(4, New(4, 100)).Dumps();
    sandbox::Result r = Run([] { return Patch(); });

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["result"], "0");
    EXPECT_EQ(v["repartitioned"], "1");
    // The counts still add up to 18: zImage gains 2 blocks, rd.gz and spare give up 1 each.
    EXPECT_THAT(Requests(r.out),
                ElementsAre("/dev/mtd0 rw format 967", "/dev/mtd0 rw partition 2,6,3,2,2,1,1,1"));
    for (int k = 0; k < kcUpdtMSysPartitions; ++k) {
        // rd.gz gave a block: its dump is written only as far as the partition now reaches.
        std::string want = k == 1   ? New(1, 5 * B + 1)
                           : k == 4 ? New(4, 100)
                           : k == 2 ? Dump(2).substr(0, 3 * B)
                                    : Dump(k);
        EXPECT_EQ(Mtd(k), want) << k;
    }
    auto log = r.log_messages();
    EXPECT_THAT(log, Contains(testing::MatchesRegex("UPDTMSysDoPatch\\([0-9]+\\): NEED RE-PARTITION!!")));
    // rd.gz brings no image here, so its partition is written back from its dump.
    EXPECT_THAT(log, Contains("szCmd=[/bin/dd if=\"/upd/b@ckup/mtd_rd.gz\" of=\"/dev/mtd2\" bs=16384]"));
    EXPECT_THAT(log, Not(Contains(HasSubstr("skip updating"))));
    EXPECT_EQ(dev_.read("/tmp/update.progress").substr(0, 6), "P:100:");
}

TEST_F(Single, RepartitionIsRefusedWhenARowWouldHaveNothingToBeWrittenFrom)
{
    struct Case {
        const char *what;
        bool group;
        bool negative; // zImage does not fit
        bool dumps;
        std::string result;
        std::string message; // a line the run must log
    } cases[] = {
        {"group update lacking an image", true, true, false, "-1",
         "UPDTMSysDoPatch\\([0-9]+\\): failed to update\\. \\[RedBoot\\.msys\\] does not exist"},
        {"update without dumps", false, true, false, "-1",
         "UPDTMSysDoPatch\\([0-9]+\\): failed to update\\. \\[/upd/b@ckup/mtd_RedBoot\\] does not exist"},
        {"group update, everything fits", true, false, false, "0",
         "UPDTMSysDoPatch: Finish updating \\[zImage\\]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Four blocks hold 3B but not 5B; the larger image would need the repartition that each
        // failing case refuses. Files from earlier cases stay, and only the last case writes mtd1.
        Image(1, New(1, c.negative ? 5 * B : 3 * B));
        sandbox::Result r = Run([&c] { return Patch(c.group); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["result"], c.result);
        EXPECT_EQ(v["repartitioned"], "0");
        // Each refusal happens before any format or partition request is sent.
        EXPECT_THAT(Requests(r.out), IsEmpty());
        EXPECT_THAT(r.log_messages(), Contains(testing::MatchesRegex(c.message)));
        for (int k = 0; k < kcUpdtMSysPartitions; ++k)
            if (k != 1 || c.result != "0") {
                EXPECT_EQ(Mtd(k), Old(k)) << k;
            }
    }
}

TEST_F(Single, FailuresStopThePatchingAtOnce)
{
    struct Case {
        const char *what;
        unsigned long fail;
        bool badDevice; // "/dev/mtd1" cannot be written
        std::string message;
    } cases[] = {
        {"format fails", VEXA_MTD_FORMAT, false, "UPDTMSysDoPatch\\([0-9]+\\): fail to resize"},
        {"dd fails", 0, true,
         ".*failed to execute cmd=\\[/bin/dd if=\"/upd/zImage\" of=\"/dev/mtd1\" bs=16384\\], ret = 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image(1, New(1, 5 * B)).Image(3, New(3, 100)).Dumps();
        if (c.badDevice)
            dev_.remove("/dev/mtd1").dir("/dev/mtd1");
        // The dd case sets 0, so the first case's failing format does not carry over.
        g_kernel.failRequest = c.fail;
        sandbox::Result r = Run([] { return Patch(); });
        if (c.badDevice)
            dev_.remove("/dev/mtd1").file("/dev/mtd1", Old(1));
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["result"], "-1");
        // In the dd case the format and partition requests succeeded, so repartitioned is 1; a
        // failed format leaves it 0.
        EXPECT_EQ(v["repartitioned"], c.badDevice ? "1" : "0");
        EXPECT_THAT(r.log_messages(), Contains(testing::MatchesRegex(c.message)));
        // Partition 0 comes before the failure when dd fails; nothing after it is written.
        EXPECT_EQ(Mtd(0), c.badDevice ? Dump(0) : Old(0));
        for (int k = 2; k < kcUpdtMSysPartitions; ++k)
            EXPECT_EQ(Mtd(k), Old(k)) << k;
    }
}

TEST_F(Single, RollBackRewritesEveryPartitionFromItsDump)
{
    const struct {
        const char *name;
        int repartitioned;
        bool keptBackup;
    } cases[] = {
        {"without a re-partition", 0, false},
        {"after a re-partition", 1, false},
        // The dumps a cut run left and this run kept: the cut may have written any partition.
        {"after nothing written over a kept backup", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int repartitioned = c.repartitioned;
        const bool keptBackup = c.keptBackup;
        Dumps();
        // The case fields are copied into the lambda; the case array itself is not captured.
        sandbox::Result r = Run([repartitioned, keptBackup] { return RollBack(repartitioned, keptBackup); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(Values(r.out)["result"], "0");
        // With a repartition, the original layout is formatted back before the dumps are written.
        if (repartitioned)
            EXPECT_THAT(Requests(r.out),
                        ElementsAre("/dev/mtd0 rw format 967", "/dev/mtd0 rw partition 2,4,4,2,3,1,1,1"));
        else
            EXPECT_THAT(Requests(r.out), IsEmpty());
        for (int k = 0; k < kcUpdtMSysPartitions; ++k)
            EXPECT_EQ(Mtd(k), Dump(k)) << k;
        auto log = r.log_messages();
        EXPECT_THAT(log, Contains(testing::MatchesRegex("UPDTMSysRollBack\\([0-9]+\\): command=\\[/bin/dd "
                                                        "if=\"/upd/b@ckup/mtd_RedBoot Config\" "
                                                        "of=\"/dev/mtd6\" bs=16384\\]")));
        EXPECT_THAT(log, Contains("UPDTMSysRollBack: Finish updating [FIS Directory]"));
        EXPECT_EQ(dev_.read("/tmp/update.progress").substr(0, 6), "P:100:");
        for (int k = 0; k < kcUpdtMSysPartitions; ++k)
            dev_.file("/dev/mtd" + std::to_string(k), Old(k));
    }
}

TEST_F(Single, ARunThatWroteNothingIsNotRolledBack)
{
    // zImage needs 10 blocks in 4: the others can spare 5 (rd.gz 2, user 1, spare 2), not 6. The
    // patching fails before it formats or writes anything.
    Image(1, New(1, 10 * B)).Dumps();
    sandbox::Result r = Run([] {
        if (Patch() != 0)
            return 2;
        // Patch keeps its records to itself, so the rollback reads the table again.
        std::vector<FIS_DIR_ENTRY> recs = Records();
        // 0 for repartitioned, matching what Patch reported.
        Say("rollback", UPDTMSysRollBack(recs.data(), 8, 0));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["result"], "-1");
    EXPECT_EQ(v["repartitioned"], "0");
    // The rollback succeeds without writing anything.
    EXPECT_EQ(v["rollback"], "0");
    EXPECT_THAT(Requests(r.out), IsEmpty());
    for (int k = 0; k < kcUpdtMSysPartitions; ++k)
        EXPECT_TRUE(Mtd(k) == Old(k)) << k;
    auto log = r.log_messages();
    EXPECT_THAT(log,
                Contains(testing::MatchesRegex("ErrUPDTAdjustPartitionSize\\([0-9]+\\): negative balance")));
    EXPECT_THAT(
        log,
        Contains("UPDTMSysRollBack: nothing was written to the flash, every partition keeps its contents"));
    // No dd command appears at all, from the patching or the rollback.
    EXPECT_THAT(log, Not(Contains(HasSubstr("/bin/dd"))));
}

TEST_F(Single, RollBackTouchesNothingWithoutEveryDumpWhole)
{
    for (bool shortDump : {false, true}) {
        SCOPED_TRACE(shortDump ? "a dump shorter than its partition" : "a dump missing");
        // Rewrites every dump, including the vendor dump the previous pass changed.
        Dumps();
        if (shortDump)
            dev_.file("/upd/b@ckup/mtd_vendor", "cut");
        else
            dev_.remove("/upd/b@ckup/mtd_vendor");
        // repartitioned is 1, yet no format is sent: every dump is checked before anything is
        // written.
        sandbox::Result r = Run([] { return RollBack(1); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(Values(r.out)["result"], "-1");
        EXPECT_THAT(Requests(r.out), IsEmpty());
        for (int k = 0; k < kcUpdtMSysPartitions; ++k)
            EXPECT_EQ(Mtd(k), Old(k)) << k;
        EXPECT_THAT(r.log_messages(),
                    ElementsAre(testing::MatchesRegex("UPDTMSysRollBack\\([0-9]+\\): backup "
                                                      "\\[/upd/b@ckup/mtd_vendor\\] is missing or does not "
                                                      "hold 16384 bytes")));
    }
}

TEST_F(Single, PatchDirectoryNameNeverReachesAShell)
{
    // If any shell parsed a command built with this name, the $( ), the ; or the # would lead to
    // /tmp/ran or /tmp/ran2 being created.
    const std::string dir = "/upd \"$(touch /tmp/ran)\"; touch /tmp/ran2 #";
    // The image sits in the unusual directory, which the run uses as its working directory.
    dev_.file(dir + "/zImage", New(1, 1000));
    sandbox::Result r = Run([] { return Patch(); }, dir);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(Values(r.out)["result"], "0");
    EXPECT_EQ(Mtd(1), New(1, 1000));
    // Neither file exists, so no part of the name was run as a command.
    EXPECT_FALSE(dev_.exists("/tmp/ran"));
    EXPECT_FALSE(dev_.exists("/tmp/ran2"));
}

} // namespace
