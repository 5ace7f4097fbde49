// An update of the real binary killed (kill -9) while one request of its flash write is in the
// driver, then run again with "-x" in the same boot: the simulator keeps the windows the killed
// run moved, as the device kernel keeps them until the next boot. The new kernel outgrows its
// partition and takes a block from the ramdisk's, so the patching moves both windows and rewrites
// both directory entries.
//
// Killed in the kernel's row (from its geometry request to its last read-back), the next run
// completes the update to the chip of a clean one. Killed once the kernel's entry is rewritten
// and before the ramdisk's is, the directory gives the block the kernel took to both partitions:
// the next run refuses it with 19 and writes nothing.
//
// A stop signal (a shutdown's SIGTERM, a Ctrl-C, a hang-up) sent at such a moment waits until the
// flash is whole again: the run finishes its write, takes the new images back (or finishes the
// rollback it was in), reports the failure and then ends by that signal; the next run completes
// the update. One sent while the post-actions place the system on the volume fails them, and the
// flash goes back the same way. A group update, which has nothing to go back to, goes on to its
// end and reports it before the signal ends it.
#include <signal.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo_device.h"
#include "flash_sim.h"
#include "flash_update_device.h"
#include "sandbox.h"
#include "small_flash.h"
#include "stop_gate.h"

namespace {

using e2e::kPatchDir;
using e2e::Pattern;
using e2e::SmallLayout;
using e2e::StageFlashUpdate;

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// 200 KiB: one 32 KiB block more than the kernel partition has; the ramdisk partition (128 KiB
// for a 70 KiB image) lends it.
const std::vector<uint8_t> &NewKernel()
{
    static const std::vector<uint8_t> v = Pattern(200 << 10, 9);
    return v;
}

const std::vector<uint8_t> &NewRamdisk()
{
    static const std::vector<uint8_t> v = Pattern(70 << 10, 7);
    return v;
}

const std::string kSystem(16 << 10, 's');

// One flash operation of a run, as the simulator logged it, with what a "hold" line needs to
// single it out in a run that repeats this one: its identity and how often it came before.
struct FlashOp {
    std::string line;
    std::string kind;    // erase, write, read or request
    std::string device;  // mtdN
    std::string request; // the request's name for an ioctl (MEMERASE included), else empty
    std::string key;     // the request's name, or the erase, write or read's OFFSET:LENGTH
    int earlier = 0;     // operations of the same identity before it
    bool patching = false;

    std::string Hold() const
    {
        return "hold " + kind + " " + device + " " + key + " " + std::to_string(earlier);
    }
};

// The patching begins with the geometry request of the first row it writes. The backup step
// before it sets each window back to its record too, and then dumps that partition through it.
std::vector<FlashOp> FlashOps(const std::string &opLog)
{
    std::vector<FlashOp> ops;
    std::istringstream in(opLog);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string op, what, length;
        FlashOp f;
        f.line = line;
        words >> op >> f.device >> what;
        if (op == "ioctl") {
            f.request = what;
            f.kind = what == "MEMERASE" ? "erase" : "request";
            if (what == "MEMERASE") {
                words >> what >> length;
                f.key = what + ":" + length;
            } else {
                f.key = what;
            }
        } else if (op == "write" || op == "read") {
            words >> length;
            f.kind = op;
            f.key = what + ":" + length;
        } else {
            continue;
        }
        ops.push_back(f);
    }
    std::map<std::string, int> seen;
    bool patching = false;
    for (size_t i = 0; i < ops.size(); ++i) {
        FlashOp &f = ops[i];
        f.earlier = seen[f.kind + " " + f.device + " " + f.key]++;
        const bool dumpFollows =
            i + 1 < ops.size() && ops[i + 1].kind == "read" && ops[i + 1].device == f.device;
        patching = patching || (f.request == "SETGEOMETRY" && !dumpFollows);
        f.patching = patching;
    }
    return ops;
}

// The device with the patch in place; "hda1.tgz" decompresses, as "-x" wants, and the device's
// cksum writes its checksum line.
void Stage(sandbox::Device &dev, const flashsim::FlashSim &sim, const flashsim::ChipLayout &layout)
{
    StageFlashUpdate(dev, sim, layout, NewKernel(), NewRamdisk());
    InstallFakeCksum(dev);
    dev.file(std::string(kPatchDir) + "/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), kSystem));
}

sandbox::Result Update(sandbox::Device &dev, const char *szOption = "-x")
{
    sandbox::RunOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    return dev.exec_host(MENDRUN_BINARY, {std::string(kPatchDir) + "/mendrun", szOption}, options);
}

// The binary inherits this process's action for a signal: its default while this lives, whatever
// started the tests (a shell starting them in the background ignores SIGINT).
class DefaultAction {
  public:
    explicit DefaultAction(int iSignal) : m_iSignal(iSignal)
    {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        m_fSet = sigaction(iSignal, &dfl, &m_saved) == 0;
    }
    ~DefaultAction()
    {
        if (m_fSet) {
            sigaction(m_iSignal, &m_saved, nullptr);
        }
    }
    DefaultAction(const DefaultAction &) = delete;
    DefaultAction &operator=(const DefaultAction &) = delete;
    bool Set() const { return m_fSet; }

  private:
    int m_iSignal;
    bool m_fSet = false;
    struct sigaction m_saved {};
};

// The `nth` patching operation of that kind on that device (with that request name, when given);
// -1 is the last one. Null when there is none.
const FlashOp *NthOp(const std::vector<FlashOp> &ops, const char *kind, const char *device,
                     const char *request, int nth)
{
    std::vector<const FlashOp *> matching;
    for (const FlashOp &op : ops) {
        if (op.patching && op.kind == kind && op.device == device &&
            (*request == '\0' || op.request == request)) {
            matching.push_back(&op);
        }
    }
    const int at = nth < 0 ? static_cast<int>(matching.size()) + nth : nth;
    return at >= 0 && at < static_cast<int>(matching.size()) ? matching[static_cast<size_t>(at)] : nullptr;
}

// Where the first run is killed: the `nth` patching operation of that kind on that device (with
// that request name, when given); -1 is the last one.
struct Interrupt {
    const char *name;
    const char *kind;
    const char *device;
    const char *request;
    int nth;
    int code; // of the next run
};

TEST(UpdateFlashInterrupt, ARunKilledInTheResizeAndRunAgain)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = SmallLayout();

    // The clean update: the chip every completed retry must end with, and the operations.
    std::vector<uint8_t> cleanChip;
    std::vector<FlashOp> ops;
    {
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        Stage(dev, sim, layout);
        const sandbox::Result r = Update(dev);
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        cleanChip = sim.Image();
        ops = FlashOps(sim.Log());
    }

    const Interrupt rows[] = {
        {"kernel's geometry request", "request", "mtd1", "SETGEOMETRY", 0, 0},
        {"kernel's first erase", "erase", "mtd1", "", 0, 0},
        {"kernel's fourth write", "write", "mtd1", "", 3, 0},
        {"kernel's last read-back", "read", "mtd1", "", -1, 0},
        {"kernel's entry rewrite", "request", "mtd5", "FISENTRY", 0, 19},
        {"ramdisk's geometry request", "request", "mtd2", "SETGEOMETRY", 0, 19},
        {"ramdisk's first write", "write", "mtd2", "", 0, 19},
        {"ramdisk's last read-back", "read", "mtd2", "", -1, 19},
    };
    for (const Interrupt &row : rows) {
        SCOPED_TRACE(row.name);
        const FlashOp *pTarget = NthOp(ops, row.kind, row.device, row.request, row.nth);
        ASSERT_NE(pTarget, nullptr);
        const FlashOp &target = *pTarget;
        SCOPED_TRACE(target.Hold() + "  (" + target.line + ")");

        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        Stage(dev, sim, layout);
        ASSERT_TRUE(sim.Control(target.Hold()));
        auto first = std::async(std::launch::async, [&dev] { return Update(dev); });
        const pid_t pid = sim.WaitHeld(std::chrono::milliseconds(120000));
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
        // The request in the driver is carried out; the process ends on its way back.
        ASSERT_TRUE(sim.Control("release"));
        const sandbox::Result killed = first.get();
        ASSERT_GT(pid, 0) << "not held: " << killed.describe();
        ASSERT_EQ(killed.term_signal, SIGKILL) << killed.describe();

        const std::vector<uint8_t> left = sim.Image();
        const sandbox::Result r = Update(dev);
        EXPECT_TRUE(r.exited_with(row.code)) << r.describe();
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith(row.code == 0 ? "R:0:" : "P:-19:"));
        if (row.code == 0) {
            EXPECT_TRUE(sim.Image() == cleanChip);
            EXPECT_TRUE(dev.exists("/volume1/VexaUpgrade.tar") &&
                        dev.read("/volume1/VexaUpgrade.tar") == kSystem);
        } else {
            EXPECT_TRUE(sim.Image() == left);
            EXPECT_THAT(r.log_messages(), Contains(AllOf(HasSubstr("[zImage]"), HasSubstr("[rd.gz]"))));
        }
    }
}

// Where a stop signal comes: at the `nth` operation of that kind on that device, in the patching
// of a run that completes it, or in the rollback of one whose archive does not decompress.
struct StopAt {
    const char *name;
    int signal;
    bool brokenArchive;
    const char *kind;
    const char *device;
    int nth;
    int code;             // the failure the run reports before the signal ends it
    const char *progress; // its last progress line
};

TEST(UpdateFlashInterrupt, AStopSignalWaitsUntilTheFlashIsWhole)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = SmallLayout();

    // The operations of a run without a signal: a clean update, and one whose archive fails after
    // the flash was written (its rollback's whole-partition erases come last).
    std::vector<uint8_t> cleanChip;
    std::map<bool, std::vector<FlashOp>> opsOf;
    for (const bool broken : {false, true}) {
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        Stage(dev, sim, layout);
        if (broken) {
            dev.file(std::string(kPatchDir) + "/hda1.tgz", "not xz data");
        }
        const sandbox::Result r = Update(dev);
        ASSERT_TRUE(r.exited_with(broken ? 26 : 0)) << r.describe();
        if (!broken) {
            cleanChip = sim.Image();
        }
        opsOf[broken] = FlashOps(sim.Log());
    }

    const StopAt rows[] = {
        {"SIGTERM in the kernel's fourth write", SIGTERM, false, "write", "mtd1", 3, 20, "P:-20:"},
        {"SIGINT in the kernel's first erase", SIGINT, false, "erase", "mtd1", 0, 20, "P:-20:"},
        {"SIGHUP in the ramdisk's last read-back", SIGHUP, false, "read", "mtd2", -1, 20, "P:-20:"},
        {"SIGTERM in the rollback's erase of the kernel", SIGTERM, true, "erase", "mtd1", -1, 26, "C:-26:"},
    };
    for (const StopAt &row : rows) {
        SCOPED_TRACE(row.name);
        const FlashOp *pTarget = NthOp(opsOf[row.brokenArchive], row.kind, row.device, "", row.nth);
        ASSERT_NE(pTarget, nullptr);
        SCOPED_TRACE(pTarget->Hold() + "  (" + pTarget->line + ")");

        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        Stage(dev, sim, layout);
        if (row.brokenArchive) {
            dev.file(std::string(kPatchDir) + "/hda1.tgz", "not xz data");
        }
        const std::vector<uint8_t> before = sim.Image();
        // The binary inherits this process's action for the signal: its default, whatever started
        // the tests (a shell starting them in the background ignores SIGINT).
        struct sigaction dfl {};
        struct sigaction saved {};
        dfl.sa_handler = SIG_DFL;
        ASSERT_EQ(sigaction(row.signal, &dfl, &saved), 0);
        struct Restore {
            int signal;
            struct sigaction sa;
            ~Restore() { sigaction(signal, &sa, nullptr); }
        } restore{row.signal, saved};
        ASSERT_TRUE(sim.Control(pTarget->Hold()));
        auto first = std::async(std::launch::async, [&dev] { return Update(dev); });
        const pid_t pid = sim.WaitHeld(std::chrono::milliseconds(120000));
        if (pid > 0) {
            kill(pid, row.signal);
        }
        ASSERT_TRUE(sim.Control("release"));
        const sandbox::Result stopped = first.get();
        ASSERT_GT(pid, 0) << "not held: " << stopped.describe();

        // Ended by the signal, once the chip was as before the run and the failure reported.
        EXPECT_EQ(stopped.term_signal, row.signal) << stopped.describe();
        EXPECT_TRUE(sim.Image() == before);
        const std::string failure =
            "Failed to accomplish the update! (errno = " + std::to_string(row.code) + ")";
        EXPECT_THAT(stopped.log_messages(), Contains(HasSubstr(failure)));
        EXPECT_THAT(stopped.log_messages(),
                    Contains(HasSubstr("interrupted by signal " + std::to_string(row.signal))));
        EXPECT_THAT(stopped.log_messages(), Not(Contains(HasSubstr("UPDTRollBack() fail"))));
        EXPECT_THAT(dev.read("/var/log/vexaupdate.log"), HasSubstr(failure));
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith(row.progress));
        EXPECT_FALSE(dev.exists(std::string(kPatchDir) + "/b@ckup"));
        EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar"));

        if (!row.brokenArchive) {
            const sandbox::Result r = Update(dev);
            EXPECT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_TRUE(sim.Image() == cleanChip);
        }
    }
}

// A stop that comes while the post-actions place the system on the volume (here in the middle of
// the decompression) waits for them, fails them, and the flash goes back before the run ends by
// the signal: sent to the run alone, the decompression finishes first; sent to every process
// (a shutdown), it cuts the decompression, whose step fails. Either way the flash is as before,
// the volume holds no upgrade files and the failure is reported; the next run completes.
struct PostActionStop {
    const char *name;
    bool everyProcess;
};

TEST(UpdateFlashInterrupt, AStopDuringThePostActionsRollsTheFlashBack)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = SmallLayout();
    const PostActionStop rows[] = {
        {"SIGTERM to the run alone", false},
        {"SIGTERM to every process of the run", true},
    };
    for (const PostActionStop &row : rows) {
        SCOPED_TRACE(row.name);
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        Stage(dev, sim, layout);
        e2e::InstallStopGate(dev, "/usr/bin/xz", "/usr/bin/xz", "hda1.tgz");
        const std::vector<uint8_t> before = sim.Image();
        const DefaultAction dfl(SIGTERM);
        ASSERT_TRUE(dfl.Set());

        auto first = std::async(std::launch::async, [&dev] { return Update(dev); });
        // xz runs in a child of the run's own child, which waits for it.
        e2e::GatePids at;
        const bool held = e2e::WaitAtStopGate(dev, first, &at);
        if (held) {
            kill(at.grandparent, SIGTERM);
            if (row.everyProcess) {
                kill(at.parent, SIGTERM);
                kill(at.tool, SIGTERM);
            }
        }
        e2e::OpenStopGate(dev);
        const sandbox::Result stopped = first.get();
        ASSERT_TRUE(held) << "not held: " << stopped.describe();

        EXPECT_EQ(stopped.term_signal, SIGTERM) << stopped.describe();
        EXPECT_TRUE(sim.Image() == before);
        const std::string failure = "Failed to accomplish the update! (errno = 26)";
        EXPECT_THAT(stopped.log_messages(), Contains(HasSubstr(failure)));
        EXPECT_THAT(stopped.log_messages(), Contains(HasSubstr("interrupted by signal 15")));
        EXPECT_THAT(stopped.log_messages(), Not(Contains(HasSubstr("UPDTRollBack() fail"))));
        EXPECT_THAT(stopped.log_messages(), Not(Contains(HasSubstr("Congratulations"))));
        EXPECT_THAT(dev.read("/var/log/vexaupdate.log"), HasSubstr(failure));
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("C:-26:"));
        EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar"));
        EXPECT_FALSE(dev.exists(std::string(kPatchDir) + "/b@ckup"));

        const sandbox::Result r = Update(dev);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_TRUE(dev.exists("/volume1/VexaUpgrade.tar") &&
                    dev.read("/volume1/VexaUpgrade.tar") == kSystem);
    }
}

// A group update keeps no backup and has no rollback: a stop during its flash write lets it go
// on to the end, as a run without the signal would, and report it; then the signal ends it.
TEST(UpdateFlashInterrupt, AGroupUpdateAskedToStopGoesForward)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = SmallLayout();

    std::vector<uint8_t> cleanChip;
    std::vector<FlashOp> ops;
    {
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        Stage(dev, sim, layout);
        const sandbox::Result r = Update(dev, "-g");
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        cleanChip = sim.Image();
        ops = FlashOps(sim.Log());
    }
    // The kernel's fourth write: a group update writes the kernel partition only to patch it.
    std::vector<const FlashOp *> kernelWrites;
    for (const FlashOp &op : ops) {
        if (op.kind == "write" && op.device == "mtd1") {
            kernelWrites.push_back(&op);
        }
    }
    ASSERT_GT(kernelWrites.size(), 3u);
    const FlashOp &target = *kernelWrites[3];
    SCOPED_TRACE(target.Hold() + "  (" + target.line + ")");

    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    Stage(dev, sim, layout);
    const DefaultAction dfl(SIGTERM);
    ASSERT_TRUE(dfl.Set());
    ASSERT_TRUE(sim.Control(target.Hold()));
    auto first = std::async(std::launch::async, [&dev] { return Update(dev, "-g"); });
    const pid_t pid = sim.WaitHeld(std::chrono::milliseconds(120000));
    if (pid > 0) {
        kill(pid, SIGTERM);
    }
    ASSERT_TRUE(sim.Control("release"));
    const sandbox::Result stopped = first.get();
    ASSERT_GT(pid, 0) << "not held: " << stopped.describe();

    EXPECT_EQ(stopped.term_signal, SIGTERM) << stopped.describe();
    EXPECT_TRUE(sim.Image() == cleanChip);
    const std::vector<std::string> log = stopped.log_messages();
    EXPECT_THAT(log, Contains(HasSubstr("Congratulations!! The update has been completed!!")));
    EXPECT_THAT(log, Contains(HasSubstr("interrupted by signal 15")));
    EXPECT_THAT(log, Not(Contains(HasSubstr("Failed to accomplish the update!"))));
    EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("R:0:"));
}

} // namespace
