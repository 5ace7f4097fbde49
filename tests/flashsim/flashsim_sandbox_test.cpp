// The flash simulator's own test: the NOR rules, the requests and the faults, seen through its
// files the way flashing code and external tools see /dev/mtdN.
#include "flash_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace flashsim {
namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// Opens, issues one request and closes; 0 or the errno.
template <typename T> int Request(const std::string &path, int flags, unsigned long cmd, T *arg)
{
    // O_CLOEXEC keeps the descriptor from being inherited by a program that RunTool starts with
    // execvp.
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = ioctl(fd, cmd, arg);
    // errno is read before close, because close may overwrite it. A success returns 0, so callers
    // can compare directly against an errno constant.
    int err = rc == 0 ? 0 : errno;
    close(fd);
    return err;
}

int Erase(const std::string &path, uint32_t start, uint32_t length)
{
    RangeRecord r{start, length};
    // The erase request takes a partition-relative start and length. A refused erase leaves errno
    // as the result, such as EINVAL or EROFS.
    return Request(path, O_RDWR, kEraseRequest, &r);
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads until end of file. A path that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// pwrite on a fresh descriptor; the count written or -errno.
ssize_t WriteAt(const std::string &path, uint64_t offset, const std::vector<uint8_t> &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // pwrite writes at an explicit offset without using a file position. A write that reaches the
    // window's end can return fewer bytes than asked, as WritesPastTheEndFail expects.
    ssize_t n = pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0)
        n = -errno;
    close(fd);
    return n;
}

// Runs a tool with an argument vector; its exit status and standard output.
int RunTool(std::vector<std::string> args, std::string *out = nullptr)
{
    // Returns -1 only when the pipe cannot be made. A tool that ends by a signal also gives -1,
    // through the check at the end.
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, stdout is redirected into the pipe. Both original ends are then closed, so
        // fd 1 is the child's only write end.
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // execvp searches PATH for argv[0]. _exit(127) ends a child whose exec failed without
        // running the test process's exit handlers or destructors.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its own write end. Otherwise read below would never see end of file
    // and would block after the tool exits.
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    // The pipe is drained before waitpid. A tool whose output fills the pipe buffer would
    // otherwise block while the parent waits for it to exit.
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FlashSimTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Tests are skipped, not failed, when the simulator reports a reason it cannot run here.
        if (std::string why = FlashSim::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        ChipLayout layout = StandardLayout();
        // Part 2 gets 0x12345 bytes, which is not a multiple of the 0x10000 block. The directory
        // check in the first test expects exactly this as the record's data_length.
        layout.parts[0].contents = Pattern(0x30000, 1);
        layout.parts[1].contents = Pattern(0xC0000, 2);
        layout.parts[2].contents = Pattern(0x12345, 3);
        layout.parts[3].contents = Pattern(0x100, 4);
        // The records are rebuilt from the parts as just filled, so the directory matches the new
        // contents.
        layout.records.clear();
        for (const Partition &p : layout.parts)
            layout.records.push_back(RecordFor(p));
        // The hook runs after the default layout is complete and before the simulator is built.
        // Subclasses can therefore change both the layout and start_args_.
        Customize(layout);
        sim_ = std::make_unique<FlashSim>(layout);
        std::string err = sim_->Start(start_args_);
        // A fatal assertion in SetUp stops the test body from running, so every test can rely on a
        // started simulator.
        ASSERT_EQ(err, "");
    }

    virtual void Customize(ChipLayout &) {}

    std::string Dev(int n) const { return sim_->DevicePath(n); }
    // Expected bytes of partition n, sliced from a fresh chip image at flash_start minus base. For
    // mtd2 at 0xF8140000 this is chip offset 0x140000, the offset
    // WriteOnlyClearsBitsAndEraseSetsWholeBlocks uses.
    std::vector<uint8_t> Initial(int n) const
    {
        std::vector<uint8_t> chip = BuildChipImage(sim_->Layout());
        const Partition &p = sim_->Layout().parts[n];
        auto at = chip.begin() + (p.flash_start - sim_->Layout().base);
        return std::vector<uint8_t>(at, at + p.size);
    }

    // Extra arguments for Start. They are empty unless a subclass's Customize sets them.
    std::vector<std::string> start_args_;
    std::unique_ptr<FlashSim> sim_;
};

TEST_F(FlashSimTest, InformationAndContentsOfEveryWindow)
{
    for (int n = 0; n < kPartitions; ++n) {
        SCOPED_TRACE("mtd" + std::to_string(n));
        const Partition &p = sim_->Layout().parts[n];
        InfoRecord info{};
        ASSERT_EQ(Request(Dev(n), O_RDONLY, kInfoRequest, &info), 0);
        EXPECT_EQ(info.type, kTypeNor);
        EXPECT_EQ(info.flags, kFlagsNor);
        EXPECT_EQ(info.size, p.size);
        EXPECT_EQ(info.erase_size, 0x10000u);
        EXPECT_EQ(info.write_size, 1u);
        struct stat st {};
        ASSERT_EQ(stat(Dev(n).c_str(), &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), p.size);
        EXPECT_EQ(ReadFile(Dev(n)), Initial(n));
    }
    // The directory partition holds the six records and then erased flash.
    std::vector<uint8_t> dir = ReadFile(Dev(5));
    DirRecord r{};
    // Record index 2 is read from the directory. The check at 6 * 256 treats each record as 256
    // bytes, so byte 1536 is the first byte after the six records.
    memcpy(&r, dir.data() + 2 * sizeof r, sizeof r);
    EXPECT_STREQ(r.name, "rd.gz");
    EXPECT_EQ(r.flash_start, 0xF8140000u);
    EXPECT_EQ(r.size, 0x90000u);
    EXPECT_EQ(r.data_length, 0x12345u);
    EXPECT_EQ(dir[6 * 256], 0xFF);
}

TEST_F(FlashSimTest, ReadsEndAtTheWindowsEnd)
{
    int fd = open(Dev(3).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> buf(0x200);
    // mtd3 is 0x10000 bytes long. A 0x200-byte read starting 0x100 before the end is cut to 0x100,
    // and reads at or past the end return 0 (end of file), not an error.
    EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0x10000 - 0x100), 0x100);
    EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0x10000), 0);
    EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0x20000), 0);
    close(fd);
}

TEST_F(FlashSimTest, WriteOnlyClearsBitsAndEraseSetsWholeBlocks)
{
    const std::string dev = Dev(2);
    std::vector<uint8_t> before = sim_->Image();
    // Writing 0xF0 over 0x0F leaves 0x00: programming cannot set bits.
    ASSERT_EQ(Erase(dev, 0x10000, 0x10000), 0);
    ASSERT_EQ(WriteAt(dev, 0x10000, {0x0F, 0xFF, 0x3C}), 3);
    ASSERT_EQ(WriteAt(dev, 0x10000, {0xF0, 0x0F, 0xFF}), 3);
    // ChipBytes takes a flash address: mtd2's start 0xF8140000 plus 0x10000.
    std::vector<uint8_t> now = sim_->ChipBytes(0xF8150000, 4);
    EXPECT_EQ(now, (std::vector<uint8_t>{0x00, 0x0F, 0x3C, 0xFF}));

    // Erase turns whole blocks to 0xFF and nothing beside them.
    ASSERT_EQ(Erase(dev, 0, 0x20000), 0);
    std::vector<uint8_t> after = sim_->Image();
    // Image is indexed by chip offset, and mtd2 starts at 0x140000 in it. The loop requires the
    // erased 0x20000 to read 0xFF and every byte outside mtd2's 0x90000 window to be unchanged.
    // The rest of mtd2 is not compared.
    const uint64_t at = 0x140000;
    for (uint64_t i = 0; i < after.size(); ++i) {
        if (i >= at && i < at + 0x20000) {
            ASSERT_EQ(after[i], 0xFF) << i;
        } else if (i < at || i >= at + 0x90000) {
            ASSERT_EQ(after[i], before[i]) << i;
        }
    }
    // A whole-window erase.
    ASSERT_EQ(Erase(dev, 0, 0x90000), 0);
    EXPECT_EQ(ReadFile(dev), std::vector<uint8_t>(0x90000, 0xFF));
}

TEST_F(FlashSimTest, EraseRangesMustBeAlignedAndInside)
{
    // mtd2 is 0x90000 long with 0x10000 blocks. The failing cases cover an unaligned start, an
    // unaligned length, a length over the window, a start at the end, a range running one block
    // past the end, and 0x10000+0xFFFF0000, whose 32-bit sum wraps to 0.
    struct Case {
        uint32_t start, length;
        int err;
    } cases[] = {
        {0, 0x10000, 0},
        {0x80000, 0x10000, 0},
        {0x1000, 0x10000, EINVAL},
        {0, 0x1000, EINVAL},
        {0, 0xA0000, EINVAL},
        {0x90000, 0x10000, EINVAL},
        {0x80000, 0x20000, EINVAL},
        {0x10000, 0xFFFF0000, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "+" << c.length);
        std::vector<uint8_t> before = sim_->Image();
        EXPECT_EQ(Erase(Dev(2), c.start, c.length), c.err);
        if (c.err != 0) {
            // A refused erase must leave the whole image unchanged.
            EXPECT_EQ(sim_->Image(), before);
        }
    }
}

TEST_F(FlashSimTest, WritesPastTheEndFail)
{
    ASSERT_EQ(Erase(Dev(3), 0, 0x10000), 0);
    // A write starting exactly at the end of mtd3 fails with ENOSPC. A 2-byte write at 0xFFFF is
    // cut to the 1 byte inside the window.
    EXPECT_EQ(WriteAt(Dev(3), 0x10000, {0}), -ENOSPC);
    EXPECT_EQ(WriteAt(Dev(3), 0xFFFF, {0, 0}), 1);
    // 0xF81E0000 is the first flash address after mtd3, which spans 0xF81D0000 to 0xF81E0000.
    EXPECT_EQ(sim_->ChipBytes(0xF81E0000, 1), std::vector<uint8_t>{0xFF})
        << "the next partition is untouched";
}

TEST_F(FlashSimTest, TruncationOnOpenChangesNothing)
{
    // Both O_TRUNC and ftruncate succeed, yet the size and contents must stay as they were. The
    // open mode is still recorded in the log.
    int fd = open(Dev(1).c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    struct stat st {};
    ASSERT_EQ(stat(Dev(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x100000);
    EXPECT_EQ(ReadFile(Dev(1)), Initial(1));
    EXPECT_NE(sim_->Log().find("open mtd1 O_WRONLY|O_TRUNC"), std::string::npos) << sim_->Log();
}

TEST_F(FlashSimTest, ChangingRequestsNeedAWritableDescriptor)
{
    RangeRecord range{0, 0x10000};
    GeometryRecord geometry{0xF8040000, 0x100000};
    EntryRecord entry{"zImage", 0xF8040000, 0x100000, 0x10};
    EXPECT_EQ(Request(Dev(1), O_RDONLY, kEraseRequest, &range), EPERM);
    EXPECT_EQ(Request(Dev(1), O_RDONLY, kLockRequest, &range), EPERM);
    EXPECT_EQ(Request(Dev(1), O_RDONLY, kUnlockRequest, &range), EPERM);
    EXPECT_EQ(Request(Dev(1), O_RDONLY, kGeometryRequest, &geometry), EPERM);
    EXPECT_EQ(Request(Dev(5), O_RDONLY, kEntryRequest, &entry), EPERM);
    EXPECT_EQ(Request(Dev(1), O_WRONLY, kEraseRequest, &range), 0);
    int unknown = 0;
    // A request number the simulator does not know is answered with ENOTTY.
    EXPECT_EQ(Request(Dev(1), O_RDWR, _IOW('M', 99, int), &unknown), ENOTTY);
}

TEST_F(FlashSimTest, LockedBlocksRefuseEraseAndWrite)
{
    const std::string dev = Dev(1);
    RangeRecord block{0x20000, 0x10000};
    // Locks mtd1's third block, 0x20000 to 0x30000.
    ASSERT_EQ(Request(dev, O_RDWR, kLockRequest, &block), 0);
    std::vector<uint8_t> before = sim_->Image();
    // An erase that covers the locked block is refused as a whole, as is a 2-byte write whose
    // first byte, 0x2FFFF, is the locked block's last byte. Neither is partly carried out.
    EXPECT_EQ(Erase(dev, 0, 0x100000), EROFS);
    EXPECT_EQ(WriteAt(dev, 0x2FFFF, {0, 0}), -EROFS);
    EXPECT_EQ(sim_->Image(), before) << "a refused request changes nothing";
    // This erase ends at 0x20000, just before the locked block, so it is allowed.
    EXPECT_EQ(Erase(dev, 0, 0x20000), 0) << "blocks beside the locked one";

    RangeRecord whole{0, 0x100000};
    ASSERT_EQ(Request(dev, O_RDWR, kUnlockRequest, &whole), 0);
    EXPECT_EQ(Erase(dev, 0, 0x100000), 0);
    EXPECT_EQ(WriteAt(dev, 0x2FFFF, {0, 0}), 2);
    RangeRecord outside{0x100000, 0x10000};
    // A lock range starting at the window's end (0x100000) is outside it and rejected.
    EXPECT_EQ(Request(dev, O_RDWR, kLockRequest, &outside), EINVAL);
}

class FlashSimLockedTest : public FlashSimTest {
    // The test expects this start-up lock to cover mtd0's last block, 0x30000, but not mtd1's
    // first block.
    void Customize(ChipLayout &) override { start_args_ = {"--lock", "0x0:0x40000"}; }
};

TEST_F(FlashSimLockedTest, StartsWithBlocksLocked)
{
    EXPECT_EQ(Erase(Dev(0), 0x30000, 0x10000), EROFS);
    EXPECT_EQ(Erase(Dev(1), 0, 0x10000), 0);
    RangeRecord whole{0, 0x40000};
    ASSERT_EQ(Request(Dev(0), O_RDWR, kUnlockRequest, &whole), 0);
    EXPECT_EQ(Erase(Dev(0), 0x30000, 0x10000), 0);
}

// The last processor this test may use.
int LastAllowedCpu()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    // Scans the affinity mask from the top, so the result is the highest allowed processor. It is
    // -1 if the call fails or no bit is set.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &set))
            return cpu;
    return -1;
}

// The processor a process last ran on: field 39 of /proc/PID/stat, the 37th after the name.
int LastCpuOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')'. Searching from the right
    // finds the real end of the name.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return -1;
    // The text after ')' begins with field 3. Field 39 is therefore the 37th token, and the loop
    // leaves it in `field`.
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 0; i < 37 && fields >> field; ++i) {
    }
    // If the file is missing or has fewer than 37 fields after the name, the stream has failed and
    // -1 is returned.
    return fields ? std::stoi(field) : -1;
}

class FlashSimPinnedTest : public FlashSimTest {
    // Pins the simulator to the highest allowed processor. If none is found, the argument is "-1",
    // which Start refuses, so SetUp fails.
    void Customize(ChipLayout &) override { start_args_ = {"--cpu", std::to_string(LastAllowedCpu())}; }
};

TEST_F(FlashSimPinnedTest, ServesFromItsOneProcessor)
{
    const int cpu = LastAllowedCpu();
    ASSERT_GE(cpu, 0);
    cpu_set_t set;
    // The simulator's own affinity must hold exactly one processor, the one passed with --cpu.
    ASSERT_EQ(sched_getaffinity(sim_->Pid(), sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    EXPECT_TRUE(CPU_ISSET(cpu, &set));

    // Callers on any processor are served as before, by the simulator on its own one.
    ASSERT_EQ(Erase(Dev(3), 0, 0x10000), 0);
    const std::vector<uint8_t> data = Pattern(0x2000, 9);
    ASSERT_EQ(WriteAt(Dev(3), 0, data), static_cast<ssize_t>(data.size()));
    const std::vector<uint8_t> now = ReadFile(Dev(3));
    ASSERT_GE(now.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), now.begin()));
    // After a full erase, write and read round trip, /proc must show the simulator last ran on
    // that processor.
    EXPECT_EQ(LastCpuOf(sim_->Pid()), cpu);
}

TEST(FlashSimCpuOption, RefusesAProcessorItCannotUse)
{
    if (std::string why = FlashSim::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    // Covers a non-number, a negative number and 1023, a processor this test expects not to be
    // usable. Each case gets a fresh FlashSim, and a refused Start must leave no process (Pid -1).
    for (const char *bad : {"one", "-1", "1023"}) {
        FlashSim sim(StandardLayout());
        EXPECT_NE(sim.Start({"--cpu", bad}), "") << bad;
        EXPECT_EQ(sim.Pid(), -1) << bad;
    }
}

TEST_F(FlashSimTest, GeometryRequestMovesTheWindow)
{
    // mtd2 grows over the space of mtd3 and mtd4.
    GeometryRecord g{0xF8140000, 0xB0000};
    // mtd2 keeps its start and grows from 0x90000 to 0xB0000. Its offset 0xA0000 then falls at
    // 0xF81E0000, the start of mtd4, so the erase below must blank all of mtd4.
    ASSERT_EQ(Request(Dev(2), O_RDWR, kGeometryRequest, &g), 0);
    InfoRecord info{};
    ASSERT_EQ(Request(Dev(2), O_RDONLY, kInfoRequest, &info), 0);
    EXPECT_EQ(info.size, 0xB0000u);
    struct stat st {};
    ASSERT_EQ(stat(Dev(2).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0xB0000);
    EXPECT_EQ(ReadFile(Dev(2)).size(), 0xB0000u);
    ASSERT_EQ(Erase(Dev(2), 0xA0000, 0x10000), 0);
    EXPECT_EQ(ReadFile(Dev(4)), std::vector<uint8_t>(0x10000, 0xFF)) << "the erase reached the moved range";

    // mtd1 moves to another start: reads show the chip there.
    GeometryRecord moved{0xF8000000, 0x40000};
    // Moving mtd1 onto 0xF8000000 with size 0x40000 makes it show mtd0's range, so its read equals
    // mtd0's initial bytes.
    ASSERT_EQ(Request(Dev(1), O_RDWR, kGeometryRequest, &moved), 0);
    EXPECT_EQ(ReadFile(Dev(1)), Initial(0));

    // Refused moves: a start below the chip, a size running past it, an unaligned start, an
    // unaligned size, a zero size, and 0xFFFF0000+0x20000, whose 32-bit end wraps to 0x10000.
    GeometryRecord bad[] = {{0xF7FF0000, 0x10000}, {0xF8000000, 0x210000}, {0xF8001000, 0x10000},
                            {0xF8000000, 0x1000},  {0xF8000000, 0},        {0xFFFF0000, 0x20000}};
    for (GeometryRecord &b : bad)
        EXPECT_EQ(Request(Dev(1), O_RDWR, kGeometryRequest, &b), EINVAL)
            << std::hex << b.start << " " << b.size;
    EXPECT_EQ(ReadFile(Dev(1)), Initial(0)) << "a refused move leaves the window";
}

TEST_F(FlashSimTest, EntryRequestRewritesTheNamedRecord)
{
    std::vector<uint8_t> before = ReadFile(Dev(5));
    // "ZIMAGE" still finds the record stored as "zImage", and the stored name is kept. Only the
    // record's bytes from 256+0x10 up to 256+0x24 may change.
    EntryRecord e{"ZIMAGE", 0xF8040000, 0xF0000, 0x1234};
    ASSERT_EQ(Request(Dev(5), O_RDWR, kEntryRequest, &e), 0);
    std::vector<uint8_t> after = ReadFile(Dev(5));
    DirRecord r{};
    memcpy(&r, after.data() + 256, sizeof r);
    EXPECT_STREQ(r.name, "zImage");
    EXPECT_EQ(r.flash_start, 0xF8040000u);
    EXPECT_EQ(r.size, 0xF0000u);
    EXPECT_EQ(r.data_length, 0x1234u);
    EXPECT_EQ(r.mem_base, 0x8000u) << "other fields are kept";
    for (size_t i = 0; i < after.size(); ++i) {
        if (i < 256 + 0x10 || i >= 256 + 0x24) {
            ASSERT_EQ(after[i], before[i]) << i;
        }
    }

    EntryRecord missing{"kernel", 0, 0, 0};
    // Both names are refused, and neither refusal changes the directory from its state after the
    // first request.
    EXPECT_EQ(Request(Dev(5), O_RDWR, kEntryRequest, &missing), EINVAL);
    EntryRecord prefix{"RedBoot Conf", 0, 0, 0};
    EXPECT_EQ(Request(Dev(5), O_RDWR, kEntryRequest, &prefix), EINVAL);
    EXPECT_EQ(ReadFile(Dev(5)), after);
}

class FlashSimEndMarkTest : public FlashSimTest {
    void Customize(ChipLayout &layout) override
    {
        // A record after the end mark is not part of the directory.
        DirRecord erased;
        memset(&erased, 0xFF, sizeof erased);
        // The all-0xFF record inserted at index 3 acts as the end mark, so records that were at
        // index 3 and later now follow it.
        layout.records.insert(layout.records.begin() + 3, erased);
    }
};

TEST_F(FlashSimEndMarkTest, EntryRequestStopsAtTheEndMark)
{
    EntryRecord e{"vendor", 0, 0, 0};
    // "vendor" lies after the end mark and is not found. "redboot" comes before the mark and is
    // still rewritten, here through a lowercase name.
    EXPECT_EQ(Request(Dev(5), O_RDWR, kEntryRequest, &e), EINVAL);
    EntryRecord first{"redboot", 0xF8000000, 0x40000, 1};
    EXPECT_EQ(Request(Dev(5), O_RDWR, kEntryRequest, &first), 0);
}

TEST_F(FlashSimTest, ExternalToolsSeeTheSameFlash)
{
    std::string out, expected;
    ASSERT_EQ(RunTool({"cksum", Dev(2)}, &out), 0);
    std::string copy = sim_->ImagePath() + ".part";
    std::vector<uint8_t> bytes = Initial(2);
    {
        std::ofstream f(copy, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(RunTool({"cksum", copy}, &expected), 0);
    // Compares only the first two fields of cksum's output, the checksum and byte count. The third
    // field is the file name, which differs between the two files.
    EXPECT_EQ(out.substr(0, out.find(' ', out.find(' ') + 1)),
              expected.substr(0, expected.find(' ', expected.find(' ') + 1)));

    // dd writes a new image over an erased partition, as flashing does.
    std::vector<uint8_t> image = Pattern(0x25000, 9);
    {
        std::ofstream f(copy, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    ASSERT_EQ(Erase(Dev(2), 0, 0x90000), 0);
    // dd with bs=64k writes the 0x25000 (151552) bytes as two full 64 KiB blocks and a 0x5000
    // tail, each landing on erased flash.
    ASSERT_EQ(RunTool({"dd", "if=" + copy, "of=" + Dev(2), "bs=64k", "status=none"}), 0);
    // 37 blocks of 4 KiB equal exactly 0x25000 bytes, so the copy read back must match the image
    // byte for byte.
    ASSERT_EQ(RunTool({"dd", "if=" + Dev(2), "of=" + copy, "bs=4k", "count=37", "status=none"}), 0);
    std::vector<uint8_t> back = ReadFile(copy);
    EXPECT_EQ(back, image);
    std::vector<uint8_t> chip = sim_->ChipBytes(0xF8140000, 0x90000);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
    // Everything past the written image must stay erased.
    EXPECT_TRUE(std::all_of(chip.begin() + 0x25000, chip.end(), [](uint8_t b) { return b == 0xFF; }));
    // The copy is removed only when every fatal assertion above passes.
    unlink(copy.c_str());
}

TEST_F(FlashSimTest, InjectedFaultsHitTheNthOperationOnce)
{
    // fail erase 2: the first erase works, the second fails, the third works again.
    ASSERT_TRUE(sim_->Control("fail erase 2 5"));
    EXPECT_EQ(Erase(Dev(1), 0, 0x10000), 0);
    EXPECT_EQ(Erase(Dev(1), 0x10000, 0x10000), EIO);
    EXPECT_EQ(Erase(Dev(1), 0x10000, 0x10000), 0);

    ASSERT_TRUE(sim_->Control("fail write 1 28"));
    EXPECT_EQ(WriteAt(Dev(1), 0, {0}), -ENOSPC);
    EXPECT_EQ(WriteAt(Dev(1), 0, {0}), 1);

    ASSERT_TRUE(sim_->Control("fail read 1 5"));
    std::vector<uint8_t> buf(16);
    int fd = open(Dev(0).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0), 16);
    close(fd);

    ASSERT_TRUE(sim_->Control("fail request 1 16"));
    InfoRecord info{};
    EXPECT_EQ(Request(Dev(0), O_RDONLY, kInfoRequest, &info), EBUSY);
    EXPECT_EQ(Request(Dev(0), O_RDONLY, kInfoRequest, &info), 0);

    // Refused lines: an unknown operation kind, a count of 0, and a stuck bit at chip offset
    // 0x200000, outside the chip.
    EXPECT_FALSE(sim_->Control("fail flash 1 5"));
    EXPECT_FALSE(sim_->Control("fail erase 0 5"));
    EXPECT_FALSE(sim_->Control("stick 0x200000 0 0"));
    std::string log = sim_->Log();
    EXPECT_NE(log.find("ioctl mtd1 MEMERASE 0x10000 0x10000 = -EIO (injected)"), std::string::npos) << log;
}

TEST_F(FlashSimTest, KeyedFaultsHitOnlyTheOperationNamed)
{
    // Two erases of mtd1 at 0x10000 fail, one of mtd2 at the same offset and one of mtd1 elsewhere
    // do not; the third at mtd1 0x10000 goes through again.
    ASSERT_TRUE(sim_->Control("fail erase mtd1 0x10000:0x10000 5 2"));
    EXPECT_EQ(Erase(Dev(2), 0x10000, 0x10000), 0);
    EXPECT_EQ(Erase(Dev(1), 0x10000, 0x10000), EIO);
    EXPECT_EQ(Erase(Dev(1), 0, 0x10000), 0);
    EXPECT_EQ(Erase(Dev(1), 0x10000, 0x10000), EIO);
    EXPECT_EQ(Erase(Dev(1), 0x10000, 0x10000), 0);

    // A length narrows a write or read to that one; SKIP lets the first ones through.
    ASSERT_TRUE(sim_->Control("fail write mtd1 0x20:2 28 1 1"));
    EXPECT_EQ(WriteAt(Dev(1), 0x20, {0, 0}), 2);
    EXPECT_EQ(WriteAt(Dev(1), 0x20, {0}), 1);
    EXPECT_EQ(WriteAt(Dev(1), 0x20, {0, 0}), -ENOSPC);
    EXPECT_EQ(WriteAt(Dev(1), 0x20, {0, 0}), 2);

    // With no length given, the fault matches any read at 0x10. The read at 0 does not match it.
    ASSERT_TRUE(sim_->Control("fail read mtd0 0x10 5 1"));
    std::vector<uint8_t> buf(16);
    int fd = open(Dev(0).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0), 16);
    EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0x10), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0x10), 16);
    close(fd);

    // Keyed by request name: MEMGETINFO on mtd0 is unaffected, and mtd3 fails twice before
    // succeeding.
    ASSERT_TRUE(sim_->Control("fail request mtd3 MEMGETINFO 16 2"));
    InfoRecord info{};
    EXPECT_EQ(Request(Dev(0), O_RDONLY, kInfoRequest, &info), 0);
    EXPECT_EQ(Request(Dev(3), O_RDONLY, kInfoRequest, &info), EBUSY);
    EXPECT_EQ(Request(Dev(3), O_RDONLY, kInfoRequest, &info), EBUSY);
    EXPECT_EQ(Request(Dev(3), O_RDONLY, kInfoRequest, &info), 0);

    // clear forgets keyed faults too.
    ASSERT_TRUE(sim_->Control("fail request mtd3 MEMGETINFO 16 1"));
    ASSERT_TRUE(sim_->Control("clear"));
    EXPECT_EQ(Request(Dev(3), O_RDONLY, kInfoRequest, &info), 0);

    // Rejected keyed lines: a partition past mtd5, a count of 0, a non-numeric offset, a zero
    // length, a trailing extra word, an errno of 0 and a bare "mtd".
    for (const char *bad : {"fail erase mtd6 0 5 1", "fail erase mtd1 0 5 0", "fail write mtd1 x 5 1",
                            "fail write mtd1 0:0 5 1", "fail read mtd1 0 5 1 x",
                            "fail request mtd1 MEMGETINFO 0 1", "fail erase mtd 0 5 1"})
        EXPECT_FALSE(sim_->Control(bad)) << bad;
    std::string log = sim_->Log();
    EXPECT_NE(log.find("ioctl mtd1 MEMERASE 0x10000 0x10000 = -EIO (injected)"), std::string::npos) << log;
    EXPECT_NE(log.find("write mtd1 0x20 2 = -ENOSPC (injected)"), std::string::npos) << log;
    EXPECT_NE(log.find("ioctl mtd3 MEMGETINFO = -EBUSY (injected)"), std::string::npos) << log;
}

TEST_F(FlashSimTest, StuckBitsSurviveEraseAndWrite)
{
    // Chip offset 0x150010 is byte 0x10010 of mtd2.
    ASSERT_TRUE(sim_->Control("stick 0x150010 0 0"));
    // Bit 0 of chip byte 0x150010 is stuck at 0, and bit 7 of 0x150011 is stuck at 1.
    ASSERT_TRUE(sim_->Control("stick 0x150011 7 1"));
    ASSERT_EQ(Erase(Dev(2), 0x10000, 0x10000), 0);
    ASSERT_EQ(WriteAt(Dev(2), 0x10011, {0x00}), 1);
    int fd = open(Dev(2).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t b[3] = {};
    ASSERT_EQ(pread(fd, b, 3, 0x10010), 3);
    close(fd);
    // After the erase, the first byte reads 0xFF minus bit 0, which is 0xFE. The written 0x00
    // still reads 0x80. The next byte has no stuck bit and stays erased.
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[1], 0x80);
    EXPECT_EQ(b[2], 0xFF);
    // clear lifts the stuck bits, so the next erase restores 0xFF.
    ASSERT_TRUE(sim_->Control("clear"));
    ASSERT_EQ(Erase(Dev(2), 0x10000, 0x10000), 0);
    EXPECT_EQ(sim_->ChipBytes(0xF8150010, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(FlashSimTest, PendingLinesWaitForTheirOperation)
{
    // Chip offset 0x150010 is byte 0x10010 of mtd2: the cell goes bad at the erase of its block,
    // not before (another block's erase and a read of the block leave it alone).
    ASSERT_TRUE(sim_->Control("at erase mtd2 0x10000 stick 0x150010 0 0"));
    ASSERT_TRUE(sim_->Control("at read mtd3 0 fail read mtd3 0 5 1"));
    ASSERT_EQ(Erase(Dev(2), 0, 0x10000), 0);
    int fd = open(Dev(2).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t b = 0;
    // A read of the target block must not trigger the pending erase line.
    EXPECT_EQ(pread(fd, &b, 1, 0x10010), 1);
    ASSERT_EQ(Erase(Dev(2), 0x10000, 0x10000), 0);
    EXPECT_EQ(sim_->ChipBytes(0xF8150010, 1), (std::vector<uint8_t>{0xFE}));
    // Once only: a later erase of the block does not apply the line again, and clear lifts it.
    ASSERT_TRUE(sim_->Control("clear"));
    ASSERT_EQ(Erase(Dev(2), 0x10000, 0x10000), 0);
    EXPECT_EQ(sim_->ChipBytes(0xF8150010, 1), (std::vector<uint8_t>{0xFF}));
    close(fd);
    // A pending fault line is itself armed by the operation it names, which then fails.
    ASSERT_TRUE(sim_->Control("at read mtd3 0 fail read mtd3 0 5 1"));
    fd = open(Dev(3).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The first read of mtd3 at 0 arms the fault and is itself the read that fails. The second
    // read succeeds.
    EXPECT_EQ(pread(fd, &b, 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(pread(fd, &b, 1, 0), 1);
    close(fd);

    // Rejected lines: no action after the key, an unknown operation, a partition past mtd5, a zero
    // length, and a request key with no name.
    for (const char *bad : {"at erase mtd2 0x10000", "at flash mtd2 0 clear", "at erase mtd9 0 clear",
                            "at write mtd1 0:0 clear", "at request mtd1"})
        EXPECT_FALSE(sim_->Control(bad)) << bad;
}

// Runs `op` in a child process and returns it: the child exits with op's result.
pid_t InChild(const std::function<int()> &op)
{
    pid_t pid = fork();
    // The child exits with op's result, which must fit in 8 bits; errno values such as 5 do. _exit
    // skips the test framework's teardown in the child.
    if (pid == 0)
        _exit(op());
    return pid;
}

// The child's wait status once it ended, or -1 when it is still running after `ms`.
int EndOf(pid_t pid, int ms)
{
    int status = 0;
    // Polls without blocking once per millisecond for up to `ms` tries. With ms 0 it returns -1 at
    // once.
    for (int i = 0; i < ms; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(1000);
    }
    return -1;
}

TEST_F(FlashSimTest, HeldOperationWaitsForTheRelease)
{
    // The block is erased so that both writes land on 0xFF.
    ASSERT_EQ(Erase(Dev(2), 0, 0x10000), 0);
    // The second write at mtd2 0x20 is held; the first and one elsewhere go through.
    ASSERT_TRUE(sim_->Control("hold write mtd2 0x20 1"));
    EXPECT_EQ(WriteAt(Dev(2), 0x20, {0x11}), 1);
    EXPECT_EQ(WriteAt(Dev(2), 0x40, {0x22}), 1);
    // Nothing is held yet: the first matching write was let through.
    EXPECT_EQ(sim_->Held(), "");
    pid_t writer = InChild([&] { return WriteAt(Dev(2), 0x20, {0x01}) == 1 ? 0 : 1; });
    ASSERT_EQ(sim_->WaitHeld(std::chrono::milliseconds(5000)), writer);
    EXPECT_EQ(sim_->Held(), "held " + std::to_string(writer) + " write mtd2 0x20 1\n");
    // The writer waits in its system call and the chip is as before the write.
    EXPECT_EQ(EndOf(writer, 100), -1);
    // While the write is held, the chip still shows the earlier 0x11. After release, the byte
    // becomes 0x11 AND 0x01, which is 0x01.
    EXPECT_EQ(sim_->ChipBytes(0xF8140020, 1), (std::vector<uint8_t>{0x11}));
    ASSERT_TRUE(sim_->Control("release"));
    int status = EndOf(writer, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(sim_->ChipBytes(0xF8140020, 1), (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(sim_->Held(), "");
    // Once only: the same write again is not held.
    EXPECT_EQ(WriteAt(Dev(2), 0x20, {0x00}), 1);

    // A request killed while held ends only once the request is answered; it is then carried out,
    // as a kernel finishes a request a dying process had started, unless a fault armed meanwhile
    // says otherwise.
    ASSERT_TRUE(sim_->Control("hold request mtd1 MEMERASE"));
    pid_t eraser = InChild([&] { return Erase(Dev(1), 0, 0x10000); });
    ASSERT_EQ(sim_->WaitHeld(std::chrono::milliseconds(5000)), eraser);
    EXPECT_EQ(sim_->Held(), "held " + std::to_string(eraser) + " ioctl mtd1 MEMERASE 0x0 0x10000\n");
    // SIGKILL does not end the child within 100 ms while its request is held, and the block is not
    // erased yet. After release, the child is reported killed by SIGKILL and the erase has taken
    // effect.
    ASSERT_EQ(kill(eraser, SIGKILL), 0);
    EXPECT_EQ(EndOf(eraser, 100), -1);
    EXPECT_NE(sim_->ChipBytes(0xF8040000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
    ASSERT_TRUE(sim_->Control("release"));
    status = EndOf(eraser, 5000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(sim_->ChipBytes(0xF8040000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));

    // The first erase passes and the second is held. The fault armed during the hold makes the
    // released erase fail, so the child exits with EIO.
    ASSERT_TRUE(sim_->Control("hold erase 2"));
    EXPECT_EQ(Erase(Dev(3), 0, 0x10000), 0);
    pid_t second = InChild([&] { return Erase(Dev(3), 0, 0x10000); });
    ASSERT_EQ(sim_->WaitHeld(std::chrono::milliseconds(5000)), second);
    ASSERT_TRUE(sim_->Control("fail erase mtd3 0 5 1"));
    ASSERT_TRUE(sim_->Control("release"));
    status = EndOf(second, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EIO) << status;

    // clear drops holds not yet taken.
    ASSERT_TRUE(sim_->Control("hold read 1"));
    // clear drops the untaken read hold, so reading mtd4 completes and no process is reported
    // held.
    ASSERT_TRUE(sim_->Control("clear"));
    EXPECT_EQ(ReadFile(Dev(4)).size(), 0x10000u);
    EXPECT_EQ(sim_->WaitHeld(std::chrono::milliseconds(0)), -1);

    // Rejected holds: a missing kind, a missing count, an unknown kind, a zero count, a partition
    // past mtd5, a non-numeric offset or count, and a request key with no name.
    for (const char *bad : {"hold", "hold write", "hold flash 1", "hold write 0", "hold write mtd9 0",
                            "hold write mtd1 x", "hold write mtd1 0 x", "hold request mtd1"})
        EXPECT_FALSE(sim_->Control(bad)) << bad;
    std::string log = sim_->Log();
    // The log must show the hold, the release control line, the release and the finished write in
    // that order.
    EXPECT_NE(log.find("hold write mtd2 0x20 1 pid " + std::to_string(writer) +
                       "\nctl release\nrelease write mtd2 0x20 1\n"
                       "write mtd2 0x20 1 = 1\n"),
              std::string::npos)
        << log;
}

TEST_F(FlashSimTest, LogRecordsRequestsWithArgumentsAndOpenMode)
{
    RangeRecord r{0, 0x10000};
    ASSERT_EQ(Request(Dev(4), O_RDWR, kLockRequest, &r), 0);
    ASSERT_EQ(Request(Dev(4), O_RDWR, kUnlockRequest, &r), 0);
    GeometryRecord g{0xF81E0000, 0x10000};
    ASSERT_EQ(Request(Dev(4), O_RDWR, kGeometryRequest, &g), 0);
    EntryRecord e{"vendor", 0xF81D0000, 0x10000, 0x80};
    ASSERT_EQ(Request(Dev(5), O_RDWR, kEntryRequest, &e), 0);
    // The close is logged at the flush, which close(2) waits for.
    std::string log = sim_->Log();
    for (const char *line :
         {"open mtd4 O_RDWR\n", "ioctl mtd4 MEMLOCK 0x0 0x10000 = 0\n",
          "ioctl mtd4 MEMUNLOCK 0x0 0x10000 = 0\n", "ioctl mtd4 SETGEOMETRY 0xf81e0000 0x10000 = 0\n",
          "ioctl mtd5 FISENTRY \"vendor\" 0xf81d0000 0x10000 0x80 = 0\n", "close mtd5\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

TEST_F(FlashSimTest, ImageIsKeptAfterStop)
{
    ASSERT_EQ(Erase(Dev(0), 0, 0x10000), 0);
    std::vector<uint8_t> running = sim_->Image();
    // After Stop, the image still holds the erase made while running. The device files are gone,
    // so stat fails.
    sim_->Stop();
    EXPECT_EQ(sim_->Image(), running);
    EXPECT_TRUE(std::all_of(running.begin(), running.begin() + 0x10000, [](uint8_t b) { return b == 0xFF; }));
    struct stat st {};
    EXPECT_NE(stat(Dev(0).c_str(), &st), 0) << "unmounted";
}

} // namespace
} // namespace flashsim
