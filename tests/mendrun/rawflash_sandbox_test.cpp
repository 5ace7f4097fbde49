// Raw-flash patch table, patching and rollback on the simulated flash, in the device-root sandbox:
// the functions run in the sandbox's forked child with /dev/mtd0../dev/mtd5 served by the flash
// simulator, the patch directory at "/upd", the real dd and cksum.
#include "../platform/fake_cksum.h"
#include "flash_sim.h"
#include "patch_info.h"
#include "planted.h"
#include "rawflash_internal.h"
#include "sandbox.h"
#include "settings.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using flashsim::FlashSim;
using testing::HasSubstr;

constexpr uint32_t kBase = 0xF8000000;
constexpr uint32_t kErase = 0x8000;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(seed * 31 ^ (i * 7) ^ (i >> 8));
    return v;
}

std::string Text(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

// A 480 KiB chip of 32 KiB blocks with the six partitions, each holding an old image.
flashsim::ChipLayout SmallLayout()
{
    flashsim::ChipLayout l;
    l.base = kBase;
    l.chip_size = 0x78000;
    l.erase_size = kErase;
    l.parts = {{
        {"RedBoot", kBase, 0x10000, Pattern(0xA000, 1)},
        {"zImage", kBase + 0x10000, 0x30000, Pattern(120 << 10, 2)},
        {"rd.gz", kBase + 0x40000, 0x20000, Pattern(70 << 10, 3)},
        {"vendor", kBase + 0x60000, 0x8000, Pattern(8 << 10, 4)},
        {"RedBoot Config", kBase + 0x68000, 0x8000, Pattern(4 << 10, 5)},
        {"FIS Directory", kBase + 0x70000, 0x8000, {}},
    }};
    for (const flashsim::Partition &p : l.parts)
        l.records.push_back(flashsim::RecordFor(p));
    return l;
}

// What the child hands back: "key=value" lines on its standard output.
std::map<std::string, std::string> Values(const std::string &out)
{
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

void Say(const char *key, long long value)
{
    printf("%s=%lld\n", key, value);
    fflush(stdout);
}

// The directory as the device holds it now (read in the child).
std::vector<FIS_DIR_ENTRY> ReadDirectory()
{
    std::vector<FIS_DIR_ENTRY> records;
    int fd = open("/dev/mtd5", O_RDONLY);
    FIS_DIR_ENTRY rec;
    while (fd >= 0 && read(fd, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec) &&
           static_cast<uint8_t>(rec.name[0]) != 0xFF)
        records.push_back(rec);
    if (fd >= 0)
        close(fd);
    return records;
}

std::vector<uint8_t> Bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string ReadFile(const char *path)
{
    std::string data;
    FILE *f = fopen(path, "rb");
    char buf[65536];
    for (size_t n; f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0;)
        data.append(buf, n);
    if (f != nullptr)
        fclose(f);
    return data;
}

// In the child: keeps the whole chip as it is now in /tmp/<name> for the test to read.
void Snapshot(const char *name)
{
    std::string chip = ReadFile("/chip.img");
    FILE *f = fopen((std::string("/tmp/") + name).c_str(), "wb");
    if (f != nullptr) {
        fwrite(chip.data(), 1, chip.size(), f);
        fclose(f);
    }
}

// In the child: one control line to the simulator.
void Control(const char *line)
{
    int fd = open("/dev/flashctl", O_WRONLY);
    if (fd >= 0) {
        if (write(fd, line, strlen(line)) < 0)
            perror("flashctl");
        close(fd);
    }
}

// The steps of the update run for the raw flash, as the run calls them.
struct Steps {
    std::vector<FIS_DIR_ENTRY> dir;
    int Init()
    {
        UpdtRawFlashTablesReset();
        dir = ReadDirectory();
        return UPDTInitPatchInfo(dir.data(), static_cast<int32_t>(dir.size()));
    }
    int Backup() { return UPDTBackupOldPartition(dir.data(), static_cast<int32_t>(dir.size())); }
    int Patch() { return UPDTDoPatch(dir.data(), static_cast<int32_t>(dir.size())); }
    int RollBack() { return UPDTRollBack(dir.data(), static_cast<int32_t>(dir.size())); }
};

const FIS_DIR_ENTRY *FindRecord(const std::vector<uint8_t> &chip, const flashsim::ChipLayout &l,
                                const std::string &name)
{
    const flashsim::Partition &dir = l.parts[flashsim::kDirectoryPartition];
    const uint8_t *p = chip.data() + (dir.flash_start - l.base);
    for (uint32_t at = 0; at + 256 <= dir.size && p[at] != 0xFF; at += 256) {
        const auto *rec = reinterpret_cast<const FIS_DIR_ENTRY *>(p + at);
        if (name == std::string(rec->name, strnlen(rec->name, 16)))
            return rec;
    }
    return nullptr;
}

// Whether a padded copy of the boot loader stayed behind in /tmp.
bool ImgBuffLeft(const sandbox::Device &dev)
{
    const std::vector<std::string> names = dev.names("/tmp");
    return std::any_of(names.begin(), names.end(),
                       [](const std::string &name) { return name.rfind("imgbuff.tmp", 0) == 0; });
}

class RawFlash : public testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        if (std::string why = FlashSim::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        layout_ = SmallLayout();
        Customize(layout_);
        sim_ = std::make_unique<FlashSim>(layout_);
        ASSERT_EQ(sim_->Start(), "");
        dev_ = std::make_unique<sandbox::Device>();
        for (int n = 0; n < flashsim::kPartitions; ++n)
            dev_->bind(sim_->DevicePath(n), "/dev/mtd" + std::to_string(n));
        dev_->bind(sim_->ControlPath(), "/dev/flashctl");
        dev_->bind(sim_->ImagePath(), "/chip.img");
        // The new images: the boot loader the flash already holds, a new kernel and ramdisk.
        dev_->file("/upd/RedBoot.msys", Text(layout_.parts[0].contents))
            .file("/upd/zImage", Text(zimage_))
            .file("/upd/rd.bin", Text(rdbin_));
        before_ = sim_->Image();
    }

    void TearDown() override
    {
        dev_.reset();
        sim_.reset();
    }

    virtual void Customize(flashsim::ChipLayout &) {}

    sandbox::Result Run(const std::function<int()> &fn)
    {
        sandbox::RunOptions o;
        o.cwd = "/upd";
        o.timeout = std::chrono::milliseconds(120000);
        return dev_->run(fn, o);
    }

    // The partition at [start, start+size) of the chip holds `image` and then erased bytes.
    static void ExpectImage(const std::vector<uint8_t> &chip, uint32_t start, uint32_t size,
                            const std::vector<uint8_t> &image, const char *what)
    {
        ASSERT_GE(chip.size(), start - kBase + size) << what;
        std::vector<uint8_t> want(size, 0xFF);
        std::copy(image.begin(), image.end(), want.begin());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), chip.begin() + (start - kBase))) << what;
    }

    void ExpectUntouched(const std::vector<uint8_t> &chip, int n)
    {
        const flashsim::Partition &p = layout_.parts[n];
        size_t at = p.flash_start - kBase;
        ASSERT_EQ(chip.size(), before_.size());
        EXPECT_TRUE(std::equal(chip.begin() + at, chip.begin() + at + p.size, before_.begin() + at))
            << p.name;
    }

    static bool Logged(const sandbox::Result &r, const std::string &part)
    {
        for (const std::string &m : r.log_messages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

    flashsim::ChipLayout layout_;
    std::vector<uint8_t> zimage_ = Pattern(100 << 10, 12);
    std::vector<uint8_t> rdbin_ = Pattern(60 << 10, 13);
    std::unique_ptr<FlashSim> sim_;
    std::unique_ptr<sandbox::Device> dev_;
    std::vector<uint8_t> before_;
};

TEST_F(RawFlash, PatchWritesNewImagesAndTheRollbackRestoresTheChip)
{
    sandbox::Result r = Run([] {
        Steps s;
        Say("init", s.Init());
        Say("redboot_update", gUpdtPatchInfo[0].fNeedUpdate);
        Say("backup", s.Backup());
        Say("patch", s.Patch());
        Snapshot("patched.img");
        // A later phase failing: the rollback puts back exactly the chip as it was.
        Say("rollback", s.RollBack());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["init"], "0");
    EXPECT_EQ(v["redboot_update"], "0");
    EXPECT_EQ(v["backup"], "0");
    EXPECT_EQ(v["patch"], "0");
    EXPECT_EQ(v["rollback"], "0");
    EXPECT_TRUE(sim_->Image() == before_);

    // The new images, then erased flash; the directory tells their new lengths.
    std::vector<uint8_t> chip = Bytes(dev_->read("/tmp/patched.img"));
    const auto &p = layout_.parts;
    ExpectImage(chip, p[1].flash_start, p[1].size, zimage_, "zImage");
    ExpectImage(chip, p[2].flash_start, p[2].size, rdbin_, "rd.gz");
    const FIS_DIR_ENTRY *z = FindRecord(chip, layout_, "zImage");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->flash_base, p[1].flash_start);
    EXPECT_EQ(z->size, p[1].size);
    EXPECT_EQ(z->data_length, zimage_.size());
    const FIS_DIR_ENTRY *rd = FindRecord(chip, layout_, "rd.gz");
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->data_length, rdbin_.size());
    // The boot loader already on the flash is skipped; rows without an image are left alone.
    for (int n : {0, 3, 4})
        ExpectUntouched(chip, n);
    EXPECT_TRUE(Logged(r, "Skipping RedBoot.msys due to the checksum matches"));
    EXPECT_TRUE(Logged(r, "UPDTDoPatch: skip updating [RedBoot]"));
    EXPECT_TRUE(Logged(r, "file [vendor] not included in the patch package"));
    EXPECT_TRUE(Logged(r, "UPDTDoPatch: Finish updating [zImage]"));
    EXPECT_TRUE(Logged(r, "UPDTRollBack: skip recoverying [RedBoot]"));
    EXPECT_FALSE(ImgBuffLeft(*dev_));
    EXPECT_EQ(dev_->read("/tmp/update.progress"), "P:100:      ");
    // Every partition was dumped whole.
    for (int n = 0; n < flashsim::kPartitions; ++n) {
        size_t at = p[n].flash_start - kBase;
        EXPECT_EQ(dev_->read("/upd/b@ckup/mtd_" + p[n].name),
                  std::string(before_.begin() + at, before_.begin() + at + p[n].size))
            << p[n].name;
    }
}

TEST_F(RawFlash, OneFailedAttemptIsFollowedByASuccessfulOne)
{
    sandbox::Result r = Run([] {
        Steps s;
        Say("init", s.Init());
        // The second write of the kernel fails: the first attempt ends, the second one erases again.
        Control("fail write 2 5\n");
        Say("patch", s.Patch());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["init"], "0");
    EXPECT_EQ(v["patch"], "0");
    std::vector<uint8_t> chip = sim_->Image();
    ExpectImage(chip, layout_.parts[1].flash_start, layout_.parts[1].size, zimage_, "zImage");
    ExpectImage(chip, layout_.parts[2].flash_start, layout_.parts[2].size, rdbin_, "rd.gz");
    EXPECT_TRUE(Logged(r, "UPDTCopyFile) write file [/dev/mtd1] error: (5)"));
    EXPECT_TRUE(Logged(r, "(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [1/3]..."));
    EXPECT_FALSE(Logged(r, "Try to Erase MTD Partition(/dev/mtd1), [2/3]"));
}

TEST_F(RawFlash, AKernelTooLargeBorrowsABlockFromTheLargestBalance)
{
    // Seven blocks for a six-block partition; the ramdisk has two to spare, the boot loader none.
    zimage_ = Pattern(200 << 10, 22);
    dev_->file("/upd/zImage", Text(zimage_));
    sandbox::Result r = Run([] {
        Steps s;
        Say("init", s.Init());
        Say("balance0", gUpdtPatchInfo[0].iBalance);
        Say("balance1", gUpdtPatchInfo[1].iBalance);
        Say("balance2", gUpdtPatchInfo[2].iBalance);
        Say("backup", s.Backup());
        Say("patch", s.Patch());
        Snapshot("patched.img");
        Say("rollback", s.RollBack());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["init"], "0");
    EXPECT_EQ(v["balance0"], "0");
    EXPECT_EQ(v["balance1"], "-1");
    EXPECT_EQ(v["balance2"], "2");
    EXPECT_EQ(v["patch"], "0");
    EXPECT_TRUE(Logged(r, "NEED RESIZE THE PARTITION"));

    std::vector<uint8_t> chip = Bytes(dev_->read("/tmp/patched.img"));
    const uint32_t zStart = layout_.parts[1].flash_start, zSize = layout_.parts[1].size + kErase;
    const uint32_t rdStart = layout_.parts[2].flash_start + kErase, rdSize = layout_.parts[2].size - kErase;
    ExpectImage(chip, zStart, zSize, zimage_, "zImage");
    ExpectImage(chip, rdStart, rdSize, rdbin_, "rd.gz");
    const FIS_DIR_ENTRY *z = FindRecord(chip, layout_, "zImage");
    const FIS_DIR_ENTRY *rd = FindRecord(chip, layout_, "rd.gz");
    ASSERT_TRUE(z != nullptr && rd != nullptr);
    EXPECT_EQ(z->flash_base, zStart);
    EXPECT_EQ(z->size, zSize);
    EXPECT_EQ(z->data_length, zimage_.size());
    EXPECT_EQ(rd->flash_base, rdStart);
    EXPECT_EQ(rd->size, rdSize);
    EXPECT_EQ(rd->data_length, rdbin_.size());
    for (int n : {0, 3, 4})
        ExpectUntouched(chip, n);
    // The rollback moves both partitions back and restores their contents and entries.
    EXPECT_EQ(v["rollback"], "0");
    EXPECT_TRUE(sim_->Image() == before_);
}

// Every erase, write, verification read and request of the patching failing in turn: whether the
// patching then succeeds on a later attempt or fails, the rollback leaves the chip as it was.
TEST_F(RawFlash, AFaultAtEachOperationIsRolledBackToTheChipOfBefore)
{
    sandbox::Result r = Run([] {
        Steps s;
        return s.Init() == 0 && s.Backup() == 0 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Count the patching's operations of each kind in the simulator's log of a clean run: the
    // control lines around the patching mark where it begins and ends.
    r = Run([] {
        Steps s;
        s.Init();
        Control("clear\n");
        int patch = s.Patch();
        Control("clear\n");
        return patch == 0 && s.RollBack() == 0 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    ASSERT_TRUE(sim_->Image() == before_);
    std::string log = sim_->Log();
    size_t begin = log.find("ctl clear\n");
    ASSERT_NE(begin, std::string::npos);
    size_t end = log.find("ctl clear\n", begin + 1);
    ASSERT_NE(end, std::string::npos);
    // One round per operation; a request that is an erase is already covered by the erase rounds.
    std::map<std::string, int> count;
    std::vector<std::string> requests;
    std::istringstream in(log.substr(begin, end - begin));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ioctl ", 0) == 0 && line.find(" MEMERASE ") == std::string::npos)
            requests.push_back("fail request " + std::to_string(count["request"] + 1) + " 5");
        if (line.rfind("ioctl ", 0) == 0)
            ++count["request"];
        if (line.find(" MEMERASE ") != std::string::npos)
            ++count["erase"];
        if (line.rfind("write mtd", 0) == 0)
            ++count["write"];
        if (line.rfind("read mtd", 0) == 0)
            ++count["read"];
    }
    ASSERT_GT(count["erase"], 0);
    ASSERT_GT(count["write"], 0);
    ASSERT_GT(count["read"], 0);
    ASSERT_FALSE(requests.empty());

    std::ostringstream plan;
    for (const char *kind : {"erase", "write", "read"})
        for (int n = 1; n <= count[kind]; ++n)
            plan << "fail " << kind << " " << n << " 5\n";
    for (const std::string &line : requests)
        plan << line << "\n";
    const std::string faults = plan.str();
    r = Run([&faults] {
        const std::string before = ReadFile("/chip.img");
        // The rows are filled once; each round starts from them as the patching found them.
        Steps s;
        if (s.Init() != 0)
            return 1;
        PATCH_INFO rows[kcUpdtPatchRowsMax];
        std::copy(gUpdtPatchInfo, gUpdtPatchInfo + kcUpdtPatchRowsMax, rows);
        std::istringstream lines(faults);
        for (std::string line; std::getline(lines, line);) {
            std::copy(rows, rows + kcUpdtPatchRowsMax, gUpdtPatchInfo);
            gu64UpdtProgress = gu64UpdtProgressTotal = gu64UpdtEraseTally = 0;
            Control((line + "\n").c_str());
            int patch = s.Patch();
            Control("clear\n");
            int rollback = s.RollBack();
            printf("%s: patch=%d rollback=%d same=%d\n", line.c_str(), patch, rollback,
                   ReadFile("/chip.img") == before ? 1 : 0);
        }
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    std::istringstream out(r.out);
    int lines = 0, failed = 0;
    for (std::string line; std::getline(out, line); ++lines) {
        EXPECT_THAT(line, HasSubstr("rollback=0 same=1"));
        failed += line.find("patch=-1") != std::string::npos;
    }
    EXPECT_EQ(lines, count["erase"] + count["write"] + count["read"] + static_cast<int>(requests.size()));
    // Some faults are survived by the next attempt, the geometry and entry requests are not.
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, lines);
    EXPECT_TRUE(sim_->Image() == before_);
}

// A chip byte of the partition where the old and the new image differ, and one bit that differs.
struct Spot {
    uint32_t offset; // from the chip's start
    int bit;
    int old_value, new_value;
};

Spot DifferingBit(const flashsim::Partition &part, const std::vector<uint8_t> &image, uint32_t from)
{
    for (uint32_t i = from; i < image.size(); ++i) {
        uint8_t diff = part.contents[i] ^ image[i];
        for (int bit = 0; bit < 8 && diff != 0; ++bit)
            if (diff & (1 << bit))
                return {part.flash_start - kBase + i, bit, (part.contents[i] >> bit) & 1,
                        (image[i] >> bit) & 1};
    }
    return {0, -1, 0, 0};
}

TEST_F(RawFlash, AGroupUpdateWritesAPartitionThatFailedEveryAttemptBackFromMemory)
{
    // A bit of the kernel partition stays as it is: the new kernel never verifies.
    Spot spot = DifferingBit(layout_.parts[1], zimage_, 1000);
    ASSERT_GE(spot.bit, 0);
    ASSERT_TRUE(sim_->Control("stick " + std::to_string(spot.offset) + " " + std::to_string(spot.bit) + " " +
                              std::to_string(spot.old_value)));
    sandbox::Result r = Run([] {
        gfUpdtGroupUpdate = 1;
        Steps s;
        Say("init", s.Init());
        Say("patch", s.Patch());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["init"], "0");
    EXPECT_EQ(v["patch"], "-1");
    EXPECT_TRUE(Logged(r, "(UPDTDoPatch) Try to Update [/dev/mtd1] 3 counts failed ..."));
    EXPECT_TRUE(Logged(r, "[/dev/mtd1] holds its former contents again"));
    // The kernel has its old contents again; the ramdisk behind it was never reached.
    EXPECT_TRUE(sim_->Image() == before_);
    EXPECT_FALSE(dev_->exists("/upd/b@ckup"));
}

TEST_F(RawFlash, RollbackTouchesNothingWhenADumpIsMissingOrShort)
{
    sandbox::Result r = Run([] {
        Steps s;
        if (s.Init() != 0 || s.Backup() != 0 || s.Patch() != 0)
            return 1;
        Snapshot("patched.img");
        unlink("/upd/b@ckup/mtd_rd.gz");
        Say("missing", s.RollBack());
        // A dump cut short is no better.
        FILE *f = fopen("/upd/b@ckup/mtd_rd.gz", "wb");
        fputs("short", f);
        fclose(f);
        Say("short", s.RollBack());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["missing"], "-1");
    EXPECT_EQ(v["short"], "-1");
    EXPECT_TRUE(Logged(r, "backup [/upd/b@ckup/mtd_rd.gz] is missing or does not hold 131072 bytes"));
    // The kernel, before the ramdisk in the table, was not touched either.
    EXPECT_EQ(Text(sim_->Image()), dev_->read("/tmp/patched.img"));
    EXPECT_FALSE(Logged(r, "VEXAMTDErasePartition(/dev/mtd1)"));
}

TEST_F(RawFlash, TheRollbackOfAPatchingThatWroteNothingOnlySetsTheWindowsBack)
{
    // The kernel borrows a block from the ramdisk, so its window grows; then every unlock of it
    // fails, and the patching ends before its first erase.
    zimage_ = Pattern(200 << 10, 22);
    dev_->file("/upd/zImage", Text(zimage_));
    sandbox::Result r = Run([] {
        Steps s;
        if (s.Init() != 0 || s.Backup() != 0)
            return 1;
        Control("fail request mtd1 MEMUNLOCK 5 3\n");
        Say("patch", s.Patch());
        mtd_info_user info{};
        Say("grown", VEXAMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info) == 0 ? info.size : 0);
        // Marks where the rollback begins in the log; a rollback that wrote would fail here.
        Control("clear\n");
        Control("fail write 1 5\n");
        Say("rollback", s.RollBack());
        Say("size", VEXAMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info) == 0 ? info.size : 0);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["patch"], "-1");
    EXPECT_EQ(v["grown"], std::to_string(0x30000 + kErase));
    EXPECT_EQ(v["rollback"], "0");
    EXPECT_EQ(v["size"], std::to_string(0x30000));
    EXPECT_TRUE(sim_->Image() == before_);
    const std::string log = sim_->Log();
    const std::string rollback = log.substr(log.rfind("ctl clear\n"));
    EXPECT_THAT(rollback, testing::Not(HasSubstr(" MEMERASE ")));
    EXPECT_THAT(rollback, testing::Not(HasSubstr("\nwrite ")));
    EXPECT_TRUE(Logged(r, "UPDTRollBack: nothing was written to the flash, [zImage] keeps its contents"));
}

TEST_F(RawFlash, TheFlashWriterOutlivesEachStopSignal)
{
    // The writer the rollbacks start: a shell that sends itself each stop signal in turn and then
    // exits 0. A shutdown's SIGTERM to every process must not cut a dump's write-back half way.
    sandbox::Result r = Run([] {
        Say("writer", updt::RunFlashWriter("signals", "/bin/sh", "-c",
                                           "for s in INT TERM HUP QUIT; do kill -s $s $$; done; exit 0"));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(Values(r.out)["writer"], "0");
}

TEST_F(RawFlash, RollbackStopsAtAPartitionThatDoesNotReadBackAsItsDump)
{
    // A bit of the ramdisk holds the new image's value: the new ramdisk is written, the old one
    // cannot be restored.
    Spot spot = DifferingBit(layout_.parts[2], rdbin_, 0);
    ASSERT_GE(spot.bit, 0);
    sandbox::Result r = Run([] {
        Steps s;
        return s.Init() == 0 && s.Backup() == 0 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    ASSERT_TRUE(sim_->Control("stick " + std::to_string(spot.offset) + " " + std::to_string(spot.bit) + " " +
                              std::to_string(spot.new_value)));
    r = Run([] {
        Steps s;
        s.Init();
        Say("patch", s.Patch());
        Say("rollback", s.RollBack());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["patch"], "0");
    EXPECT_EQ(v["rollback"], "-1");
    EXPECT_TRUE(Logged(r, "[/dev/mtd2] does not read back as [/upd/b@ckup/mtd_rd.gz]"));
    // The kernel before it is restored; the ramdisk's entry keeps the new values.
    std::vector<uint8_t> chip = sim_->Image();
    ExpectUntouched(chip, 1);
    const FIS_DIR_ENTRY *rd = FindRecord(chip, layout_, "rd.gz");
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->data_length, rdbin_.size());
}

TEST_F(RawFlash, InitPatchInfoCases)
{
    sandbox::Result r = Run([] {
        Steps s;
        auto write = [](const char *path, size_t size, uint8_t seed) {
            std::vector<uint8_t> data = Pattern(size, seed);
            FILE *f = fopen(path, "wb");
            fwrite(data.data(), 1, data.size(), f);
            fclose(f);
        };
        // No ramdisk image: its row keeps the directory's geometry and is not written.
        unlink("/upd/rd.bin");
        Say("missing.rc", s.Init());
        Say("missing.update", gUpdtPatchInfo[2].fNeedUpdate);
        Say("missing.length", gUpdtPatchInfo[2].ulImgLen);
        Say("missing.balance", gUpdtPatchInfo[2].iBalance);
        Say("zimage.balance", gUpdtPatchInfo[1].iBalance);
        Say("erase", gEraseBlockSize);
        // A boot loader that differs from the flash's is written.
        write("/upd/RedBoot.msys", 0xA000, 77);
        Say("redboot.rc", s.Init());
        Say("redboot.update", gUpdtPatchInfo[0].fNeedUpdate);
        Say("redboot.length", gUpdtPatchInfo[0].ulImgLen);
        // No directory record: no flash size.
        UpdtRawFlashTablesReset();
        std::vector<FIS_DIR_ENTRY> dir = ReadDirectory();
        dir.pop_back();
        Say("nodir.rc", UPDTInitPatchInfo(dir.data(), static_cast<int32_t>(dir.size())));
        // The directory at the boot loader's start.
        dir = ReadDirectory();
        dir[5].flash_base = dir[0].flash_base;
        Say("before.rc", UPDTInitPatchInfo(dir.data(), static_cast<int32_t>(dir.size())));
        // A kernel record larger than the flash: its image fits it, the images together do not.
        write("/upd/zImage", 400 << 10, 78);
        write("/upd/rd.bin", 60 << 10, 79);
        dir = ReadDirectory();
        dir[1].size = 0x70000;
        UpdtRawFlashTablesReset();
        Say("tally.rc", UPDTInitPatchInfo(dir.data(), static_cast<int32_t>(dir.size())));
        // Images that fill the flash's 15 blocks exactly: 11 of the kernel, 2 of the ramdisk and 2
        // of the boot loader written above. Each need not fit its own partition here.
        write("/upd/zImage", 11 * kErase, 78);
        dir = ReadDirectory();
        UpdtRawFlashTablesReset();
        Say("exact.rc", UPDTInitPatchInfo(dir.data(), static_cast<int32_t>(dir.size())));
        // Images that fit, but the kernel's record reaches into the ramdisk's first block.
        write("/upd/zImage", 120 << 10, 78);
        dir = ReadDirectory();
        dir[1].size += kErase;
        UpdtRawFlashTablesReset();
        Say("overlap.rc", UPDTInitPatchInfo(dir.data(), static_cast<int32_t>(dir.size())));
        // A row whose partition the directory lacks.
        dir = ReadDirectory();
        strcpy(dir[2].name, "initrd");
        UpdtRawFlashTablesReset();
        Say("noidx.rc", UPDTInitPatchInfo(dir.data(), static_cast<int32_t>(dir.size())));
        Say("null.rc", UPDTInitPatchInfo(nullptr, 6));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["missing.rc"], "0");
    EXPECT_EQ(v["missing.update"], "0");
    EXPECT_EQ(v["missing.length"], std::to_string(70 << 10));
    EXPECT_EQ(v["missing.balance"], "1");
    EXPECT_EQ(v["zimage.balance"], "2");
    EXPECT_EQ(v["erase"], std::to_string(kErase));
    EXPECT_TRUE(Logged(r, "file [rd.bin] not included in the patch package "));
    EXPECT_EQ(v["redboot.rc"], "0");
    EXPECT_EQ(v["redboot.update"], "1");
    EXPECT_EQ(v["redboot.length"], std::to_string(0xA000));
    EXPECT_EQ(v["nodir.rc"], "-1");
    EXPECT_EQ(v["before.rc"], "-1");
    EXPECT_TRUE(Logged(r, "ulAddrMtd7 = f8000000, ulAddrMtd0 = f8000000, ulSizeMtd7 = 8000"));
    EXPECT_TRUE(Logged(r, "flashsize == 0"));
    EXPECT_TRUE(Logged(r, "flashsize = 0x00078000, eraseblock = 0x00008000"));
    EXPECT_EQ(v["tally.rc"], "-1");
    EXPECT_TRUE(Logged(r, "the binary size exceeds flash size limit(total = 17)"));
    EXPECT_EQ(v["exact.rc"], "0");
    EXPECT_FALSE(Logged(r, "the binary size exceeds flash size limit(total = 15)"));
    // Records that overlap are refused once the images are known to fit: the directory that
    // exceeds the flash above gives only its own message.
    EXPECT_EQ(v["overlap.rc"], "-1");
    const std::vector<std::string> messages = r.log_messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string &m) { return m.find("overlaps") != std::string::npos; }),
              1);
    EXPECT_TRUE(Logged(r, "partition [zImage] (start 0xF8010000, size 0x00038000) overlaps [rd.gz] (start "
                          "0xF8040000, size 0x00020000)"));
    EXPECT_EQ(v["noidx.rc"], "-1");
    EXPECT_TRUE(Logged(r, "get idx of partition 2 [rd.gz] fail"));
    EXPECT_EQ(v["null.rc"], "-1");
    EXPECT_FALSE(ImgBuffLeft(*dev_));
    // Nothing of this writes to the flash.
    EXPECT_TRUE(sim_->Image() == before_);
}

// The boot loader's padded copy is made under a private name: whatever another user made at its
// former fixed name "/tmp/imgbuff.tmp" neither makes the run write a boot loader the flash already
// holds nor is touched, and no copy stays behind.
TEST_F(RawFlash, BootLoaderComparedWhateverStandsAtTheOldCopyName)
{
    const std::string planted = "/tmp/imgbuff.tmp";
    for (const sandbox::Planted kind : sandbox::kPlantedKinds) {
        SCOPED_TRACE(sandbox::planted_name(kind));
        ASSERT_TRUE(sandbox::plant(*dev_, planted, kind));
        sandbox::Result r = Run([] {
            Steps s;
            Say("init", s.Init());
            Say("redboot_update", gUpdtPatchInfo[0].fNeedUpdate);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["init"], "0");
        EXPECT_EQ(v["redboot_update"], "0");
        EXPECT_TRUE(Logged(r, "Skipping RedBoot.msys due to the checksum matches"));
        EXPECT_FALSE(Logged(r, "to a temp file"));
        EXPECT_EQ(sandbox::planted_changes(*dev_, planted, kind), "");
        EXPECT_THAT(dev_->names("/tmp"), testing::ElementsAre("imgbuff.tmp"));
        if (dev_->exists(planted))
            dev_->remove(planted);
    }
    EXPECT_TRUE(sim_->Image() == before_);
}

// A boot loader whose check value cannot be read is left alone, even one that differs from the
// flash's: an empty or malformed answer of cksum (a read fault, a cksum ended by a stop) tells
// nothing of what the partition holds, and a torn boot loader is the one partition the running
// system cannot repair. The same for the padded copy's value. With real answers the differing
// boot loader is written.
TEST_F(RawFlash, ABootLoaderWhoseChecksumCannotBeReadIsLeftAlone)
{
    const struct {
        const char *name;
        const char *mtd0; // what cksum does for "/dev/mtd0", empty: the real answer
        const char *copy; // what it does for the padded copy, empty: the real answer
        bool written;
    } cases[] = {
        {"real answers", "", "", true},
        {"a read fault of /dev/mtd0", "echo \"cksum: $2: Input/output error\" >&2; exit 1", "", false},
        {"cksum of /dev/mtd0 ended by a stop", "kill -TERM $$", "", false},
        {"nothing printed, status 0", "exit 0", "", false},
        {"a CRC that is not a number", "echo \"12ab 65536 $2\"", "", false},
        {"a CRC beyond 32 bits", "echo \"4294967296 65536 $2\"", "", false},
        {"a CRC without a size", "echo 1234", "", false},
        {"a size that is not a number", "echo \"1234 64k $2\"", "", false},
        {"the padded copy's value cannot be read", "", "exit 1", false},
        // Values that look whole but are no answer about the partition (65536 bytes).
        {"a read fault answered with status 0 and size 0", "echo \"4294967295 0 $2\"", "", false},
        {"a size unlike the partition's", "echo \"1234 4096 $2\"", "", false},
        {"a size larger than the partition's", "echo \"1234 131072 $2\"", "", false},
        {"a size word longer than 15 characters", "echo \"1234 655360000000000000 $2\"", "", false},
        {"a size word whose first 15 characters are the partition's size",
         "echo \"1234 0000000000655360 $2\"", "", false},
    };
    InstallFakeCksum(*dev_);
    const std::vector<uint8_t> other = Pattern(0x9000, 77);
    dev_->file("/upd/RedBoot.msys", Text(other));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::FakeTool cksum(kszFakeCksum);
        // A faked answer ends the call; the others go to the real cksum.
        auto answer = [](const char *pattern, const char *faked) {
            return *faked == '\0' ? std::string() : std::string(pattern) + ") " + faked + "; exit ;;\n";
        };
        cksum.script = "case \"$2\" in\n" + answer("/dev/mtd0", c.mtd0) + answer("/tmp/imgbuff*", c.copy) +
                       "esac\nexec " + kszFakeCksumGnu + " \"$@\"\n";
        dev_->tool(cksum);
        sandbox::Result r = Run([] {
            Steps s;
            Say("init", s.Init());
            Say("update", gUpdtPatchInfo[0].fNeedUpdate);
            Say("length", gUpdtPatchInfo[0].ulImgLen);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["init"], "0");
        EXPECT_EQ(v["update"], c.written ? "1" : "0");
        // Left alone, the row keeps what the directory records.
        EXPECT_EQ(v["length"], std::to_string(c.written ? other.size() : layout_.parts[0].contents.size()));
        EXPECT_EQ(Logged(r, ": RedBoot.msys is left alone"), !c.written);
        EXPECT_FALSE(ImgBuffLeft(*dev_));
    }
    EXPECT_TRUE(sim_->Image() == before_);
}

TEST_F(RawFlash, CopyAndVerifyFailures)
{
    sandbox::Result r = Run([] {
        UpdtRawFlashTablesReset();
        // An image shorter than expected fails the copy; a device that differs fails the check.
        Say("copy.short", UPDTCopyFile("/upd/rd.bin", "/dev/mtd2", (60 << 10) + 1, 16384));
        Say("copy.missing", UPDTCopyFile("/upd/none", "/dev/mtd2", 1, 16384));
        Say("copy.zero", UPDTCopyFile("/upd/rd.bin", "/dev/mtd2", 0, 16384));
        Say("verify.differs", UPDTVerifyFile("/upd/zImage", "/dev/mtd1", 100 << 10, 8192));
        Say("verify.same", UPDTVerifyFile("/upd/RedBoot.msys", "/dev/mtd0", 0xA000, 8192));
        Say("verify.short", UPDTVerifyFile("/upd/RedBoot.msys", "/dev/mtd0", 0xA001, 8192));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["copy.short"], "-1");
    EXPECT_TRUE(Logged(r, "(UPDTCopyFile) read file [/upd/rd.bin] only 61440 bytes, 61441 bytes needed"));
    EXPECT_EQ(v["copy.missing"], "-1");
    EXPECT_TRUE(Logged(r, "(UPDTCopyFile) open [/upd/none] error: (2)"));
    EXPECT_EQ(v["copy.zero"], "-1");
    EXPECT_EQ(v["verify.differs"], "-1");
    EXPECT_TRUE(
        Logged(r, "(UPDTVerifyFile) [/upd/zImage] and [/dev/mtd1] differ in the 8192 bytes at offset 0."));
    EXPECT_EQ(v["verify.same"], "0");
    EXPECT_EQ(v["verify.short"], "-1");
}

// The verification against a partition that holds the boot loader's image and erased bytes after
// it: a source made of the partition's first bytes, with one byte changed or measured otherwise.
// Every byte of every chunk is compared, the last of a chunk and of a partial last chunk too, and
// only a source of exactly the measured length verifies.
struct VerifyCase {
    const char *name;
    uint64_t length;   // the source: the partition's first bytes
    int64_t flip;      // the offset of the source byte changed, -1 for none
    uint64_t expected; // the length the verification is told
    int result;
    int64_t chunk; // the offset of the chunk the mismatch is logged at, -1 for none
};

// Four whole chunks of 8192 bytes and a partial fifth.
constexpr uint64_t kVerifyLength = 4 * 8192 + 7936;

const VerifyCase kVerifyCases[] = {
    {"the same bytes", kVerifyLength, -1, kVerifyLength, 0, -1},
    {"the first byte differs", kVerifyLength, 0, kVerifyLength, -1, 0},
    {"the last byte of the first chunk differs", kVerifyLength, 8191, kVerifyLength, -1, 0},
    {"the first byte of the second chunk differs", kVerifyLength, 8192, kVerifyLength, -1, 8192},
    {"the last byte differs", kVerifyLength, kVerifyLength - 1, kVerifyLength, -1, 4 * 8192},
    // The image and one erased byte after it: the partition holds it too, only its length differs.
    {"a source one byte longer than measured", 0xA001, -1, 0xA000, -1, -1},
};

TEST_F(RawFlash, VerifyComparesEveryByteOfTheMeasuredLength)
{
    sandbox::Result r = Run([] {
        UpdtRawFlashTablesReset();
        for (const VerifyCase &c : kVerifyCases) {
            std::vector<uint8_t> source;
            if (!updt::ReadExactly("/dev/mtd0", c.length, source))
                return 1;
            if (c.flip >= 0)
                source[static_cast<size_t>(c.flip)] ^= 0x01;
            FILE *f = fopen("/upd/verify.src", "wb");
            if (f == nullptr || fwrite(source.data(), 1, source.size(), f) != source.size() || fclose(f) != 0)
                return 1;
            printf("%s=%d\n", c.name, UPDTVerifyFile("/upd/verify.src", "/dev/mtd0", c.expected, 8192));
        }
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    for (const VerifyCase &c : kVerifyCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(v[c.name], std::to_string(c.result));
        if (c.chunk >= 0) {
            EXPECT_TRUE(Logged(r, "(UPDTVerifyFile) [/upd/verify.src] and [/dev/mtd0] differ in the " +
                                      std::to_string(std::min<uint64_t>(8192, kVerifyLength - c.chunk)) +
                                      " bytes at offset " + std::to_string(c.chunk) + "."));
        }
    }
    EXPECT_TRUE(
        Logged(r, "(UPDTVerifyFile) read file [/upd/verify.src] only 40961 bytes, 40960 bytes needed"));
    EXPECT_TRUE(sim_->Image() == before_);
}

TEST_F(RawFlash, BackupReplacesAnOldBackupTreeWithoutFollowingItsLinks)
{
    // A backup left by an earlier run, with a subdirectory and links to what is not its own.
    dev_->file("/keep/file", "kept")
        .file("/upd/b@ckup/mtd_zImage", "stale")
        .file("/upd/b@ckup/old/deeper/file", "x")
        .symlink("/upd/b@ckup/old/to-dir", "/keep")
        .symlink("/upd/b@ckup/to-file", "/keep/file");
    sandbox::Result r = Run([] {
        Steps s;
        Say("init", s.Init());
        Say("backup", s.Backup());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["backup"], "0");
    EXPECT_EQ(dev_->read("/keep/file"), "kept");
    EXPECT_FALSE(dev_->exists("/upd/b@ckup/old"));
    EXPECT_FALSE(dev_->exists("/upd/b@ckup/to-file"));
    const flashsim::Partition &z = layout_.parts[1];
    const size_t at = z.flash_start - kBase;
    EXPECT_EQ(dev_->read("/upd/b@ckup/mtd_zImage"),
              std::string(before_.begin() + at, before_.begin() + at + z.size));
}

// The rollback writes the dumps back into the flash: whatever umask the run was started with,
// only root may reach or write them.
TEST_F(RawFlash, BackupDirectoryIsRootsAloneWhateverTheUmask)
{
    sandbox::Result r = Run([] {
        umask(0);
        Steps s;
        Say("init", s.Init());
        Say("backup", s.Backup());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(Values(r.out)["backup"], "0");
    EXPECT_EQ(dev_->mode("/upd/b@ckup") & 07777, 0700u);
    for (const flashsim::Partition &p : layout_.parts) {
        EXPECT_EQ(dev_->mode("/upd/b@ckup/mtd_" + p.name) & 07777, 0600u) << p.name;
    }
}

TEST_F(RawFlash, TheWindowsSetBackToTheRecordsGiveTheDumpsOfThePartitionsTheyRecord)
{
    // Windows a run cut short left moved: the kernel's grown by a block, the ramdisk's moved up.
    sandbox::Result r = Run([] {
        Steps s;
        UpdtRawFlashTablesReset();
        s.dir = ReadDirectory();
        Say("grown", VEXAMTDModifyPartitionSize("/dev/mtd1", kBase + 0x10000, 0x30000 + kErase));
        Say("moved", VEXAMTDModifyPartitionSize("/dev/mtd2", kBase + 0x40000 + kErase, 0x20000 - kErase));
        // A record no device shows has no window to set back.
        std::vector<FIS_DIR_ENTRY> more = s.dir;
        more.push_back(s.dir[3]);
        strcpy(more.back().name, "Config");
        Say("reset", UPDTResetPartitionWindows(more.data(), static_cast<int32_t>(more.size())));
        Say("init", UPDTInitPatchInfo(s.dir.data(), static_cast<int32_t>(s.dir.size())));
        Say("backup", s.Backup());
        // The device kernel refuses the request: nothing is read.
        Control("fail request mtd0 SETGEOMETRY 5 1\n");
        Say("refused", UPDTResetPartitionWindows(s.dir.data(), static_cast<int32_t>(s.dir.size())));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["grown"], "0");
    EXPECT_EQ(v["moved"], "0");
    EXPECT_EQ(v["reset"], "0");
    EXPECT_EQ(v["init"], "0");
    EXPECT_EQ(v["backup"], "0");
    EXPECT_EQ(v["refused"], "-1");
    EXPECT_TRUE(Logged(r, "UPDTResetPartitionWindows: VEXAMTDModifyPartitionSize() fail"));
    for (int n : {1, 2}) {
        const flashsim::Partition &p = layout_.parts[static_cast<size_t>(n)];
        const size_t at = p.flash_start - kBase;
        const std::string dump = "/upd/b@ckup/mtd_" + p.name;
        EXPECT_TRUE(dev_->exists(dump) &&
                    dev_->read(dump) == std::string(before_.begin() + at, before_.begin() + at + p.size))
            << p.name;
    }
}

// A backup the rollback could not use fails the step before anything is written: a record whose
// name no device stands for, or one larger than what its device gives back (its dump comes out
// short, and the rollback would refuse it).
TEST_F(RawFlash, BackupFailsForARecordItCannotDumpWhole)
{
    const struct {
        const char *name;
        int record;          // the directory record changed after the rows were filled
        const char *newName; // its new name, or nullptr
        uint32_t grow;       // bytes added to its size
        std::vector<std::string> logged;
    } cases[] = {
        {"a record without a device",
         4,
         "Config",
         0,
         {"): fail to get device path", "szCmd=[/bin/rm -rf /upd/b@ckup; /bin/mkdir -p /upd/b@ckup]",
          "command=[/bin/dd if=\"/dev/mtd0\" of=\"/upd/b@ckup/mtd_RedBoot\" bs=16384]"}},
        {"a record larger than its device",
         1,
         nullptr,
         kErase,
         {"): backup [/upd/b@ckup/mtd_zImage] does not hold the 229376 bytes of the partition"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int record = c.record;
        const char *newName = c.newName;
        const uint32_t grow = c.grow;
        sandbox::Result r = Run([record, newName, grow] {
            Steps s;
            s.Init();
            if (newName != nullptr)
                strcpy(s.dir[static_cast<size_t>(record)].name, newName);
            s.dir[static_cast<size_t>(record)].size += grow;
            Control("clear\n");
            return s.Backup() == -1 ? 0 : 1;
        });
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_TRUE(Logged(r, "UPDTBackupOldPartition("));
        for (const std::string &text : c.logged)
            EXPECT_TRUE(Logged(r, text)) << text;
        // Not one erase or write reached the flash.
        const std::string log = sim_->Log();
        const std::string backup = log.substr(log.rfind("ctl clear\n"));
        EXPECT_THAT(backup, testing::Not(HasSubstr(" MEMERASE ")));
        EXPECT_THAT(backup, testing::Not(HasSubstr("\nwrite ")));
        EXPECT_TRUE(sim_->Image() == before_);
    }
}

// A run of this patch cut after its backup completed leaves that backup for the next run to keep.
// The backup step keeps it only on the word of its completion record, and believes the record only
// where nobody but root could have written it or what it vouches for, and only for this patch:
// anything else is dumped again, as a backup without a record always is.
TEST_F(RawFlash, ABackupIsKeptOnlyOnARecordOfThisPatchThatOnlyRootCouldHaveWritten)
{
    static constexpr char kRecord[] = "/upd/b@ckup/complete";
    static constexpr char kDump[] = "/upd/b@ckup/mtd_zImage";
    auto writeFile = [](const char *path, const std::string &text) {
        FILE *f = fopen(path, "w");
        if (f != nullptr) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
    };
    const struct {
        const char *name;
        std::function<int()> tamper;
        bool kept;
    } cases[] = {
        {"the record as the backup left it", [] { return 0; }, true},
        {"no record", [] { return unlink(kRecord); }, false},
        {"the record another user's", [] { return chown(kRecord, 1000, 0); }, false},
        {"the record others may write", [] { return chmod(kRecord, 0602); }, false},
        {"the record with a second name", [] { return link(kRecord, "/upd/b@ckup/again"); }, false},
        {"the record a link to root's own",
         [] { return rename(kRecord, "/upd/moved") == 0 && symlink("/upd/moved", kRecord) == 0 ? 0 : -1; },
         false},
        {"the backup directory another user's", [] { return chown("/upd/b@ckup", 1000, 0); }, false},
        {"the backup directory others may write", [] { return chmod("/upd/b@ckup", 0777); }, false},
        {"a dump a byte short", [] { return truncate(kDump, 0x30000 - 1); }, false},
        {"a dump another user's", [] { return chown(kDump, 1000, 0); }, false},
        {"a dump others may write", [] { return chmod(kDump, 0666); }, false},
        {"a dump a link to root's own",
         [] { return rename(kDump, "/upd/moved") == 0 && symlink("/upd/moved", kDump) == 0 ? 0 : -1; },
         false},
        {"a dump missing", [] { return unlink("/upd/b@ckup/mtd_vendor"); }, false},
        {"another patch's VERSION",
         [writeFile] {
             writeFile("/upd/VERSION", "buildnumber=\"7501\"\n");
             return 0;
         },
         false},
        {"another patch's checksum list",
         [writeFile] {
             writeFile("/upd/checksum.vexa", "1 2 zImage\n");
             return 0;
         },
         false},
        {"a record of one partition more",
         [writeFile] {
             writeFile(kRecord, ReadFile(kRecord) + "dump F8078000 00008000 00000000 extra\n");
             return 0;
         },
         false},
        {"a record of one partition fewer",
         [writeFile] {
             std::string text = ReadFile(kRecord);
             text.erase(text.rfind('\n', text.size() - 2) + 1);
             writeFile(kRecord, text);
             return 0;
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<int()> tamper = c.tamper;
        sandbox::Result r = Run([tamper] {
            for (const char *path : {"/upd/VERSION", "/upd/checksum.vexa", "/upd/moved"})
                unlink(path);
            updt::RemoveTree("/upd/b@ckup");
            Steps s;
            Say("init", s.Init());
            Say("backup", s.Backup());
            Say("kept.first", gfUpdtBackupKept);
            Say("tamper", tamper());
            Say("init.again", s.Init());
            Say("backup.again", s.Backup());
            Say("kept", gfUpdtBackupKept);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["backup"], "0");
        EXPECT_EQ(v["kept.first"], "0");
        EXPECT_EQ(v["tamper"], "0");
        EXPECT_EQ(v["backup.again"], "0");
        EXPECT_EQ(v["kept"], c.kept ? "1" : "0");
        EXPECT_EQ(Logged(r, "holds the whole backup a run of this patch completed: kept"), c.kept);
        // Kept or dumped again, the backup is root's own, whole and recorded as such.
        EXPECT_EQ(dev_->mode(kDump) & 07777, 0600u);
        EXPECT_EQ(dev_->read(kDump).size(), 0x30000u);
        EXPECT_TRUE(dev_->exists(kRecord));
    }
    EXPECT_TRUE(sim_->Image() == before_);
}

// What a cut run left, as the next run of the same patch finds it: its backup complete, then a new
// boot loader written with its entry rewritten, then the kernel torn. The next run keeps the
// backup and finds the boot loader already new, so its rows write only the kernel and ramdisk;
// its rollback, after its own patching or when it wrote nothing at all, still puts back the chip
// of before: the boot loader and its entry included.
TEST_F(RawFlash, TheRollbackOfAKeptBackupPutsBackWhatTheCutRunWrote)
{
    InstallFakeCksum(*dev_);
    const std::vector<uint8_t> bootLoader = Pattern(0x9000, 21);
    dev_->file("/upd/new-boot-loader", Text(bootLoader));
    for (const bool patched : {true, false}) {
        SCOPED_TRACE(patched ? "after its own patching" : "with nothing written by it");
        sandbox::Result r = Run([patched, bootLoader] {
            updt::RemoveTree("/upd/b@ckup");
            Steps s;
            Say("init", s.Init());
            Say("backup", s.Backup());
            // The cut run.
            FIS_ENTRY_INFO entry{};
            strcpy(entry.name, "RedBoot");
            entry.flash_base = s.dir[0].flash_base;
            entry.size = s.dir[0].size;
            entry.data_length = static_cast<uint32_t>(bootLoader.size());
            Say("cut", updt::WriteBack("/dev/mtd0", bootLoader) &&
                           VEXAMTDModifyFISEntry("/dev/mtd5", &entry) == 0 &&
                           updt::WriteBack("/dev/mtd1", Pattern(50 << 10, 22)));
            rename("/upd/new-boot-loader", "/upd/RedBoot.msys");
            // The next run.
            Say("init.again", s.Init());
            Say("bootloader.update", gUpdtPatchInfo[0].fNeedUpdate);
            Say("backup.again", s.Backup());
            Say("kept", gfUpdtBackupKept);
            if (patched)
                Say("patch", s.Patch());
            Say("rollback", s.RollBack());
            rename("/upd/RedBoot.msys", "/upd/new-boot-loader");
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["backup"], "0");
        EXPECT_EQ(v["cut"], "1");
        EXPECT_EQ(v["bootloader.update"], "0");
        EXPECT_EQ(v["kept"], "1");
        EXPECT_EQ(v["patch"], patched ? "0" : "");
        EXPECT_EQ(v["rollback"], "0");
        EXPECT_TRUE(sim_->Image() == before_);
    }
}

} // namespace
