// An update of the real binary killed (kill -9) while one request of its flash write is in the
// driver, then run again with "-x" in the same boot: the simulator keeps the windows the killed
// run moved, as the device kernel keeps them until the next boot. The new kernel outgrows its
// partition and takes a block from the ramdisk's, so the patching moves both windows and rewrites
// both directory entries.
//
// Killed in the kernel's row (from its geometry request to its last read-back), the next run
// completes the update to the chip of a clean one. Killed once the kernel's entry is rewritten
// and before the ramdisk's is, the directory gives the block the kernel took to both partitions:
// the next run refuses it with 19 and writes nothing. Where the boot loader lends a block, a run
// killed after writing it in its shrunk window leaves that window shrunk: the next run reads the
// boot loader through the window its record gives and completes the update.
//
// A stop signal (a shutdown's SIGTERM, a Ctrl-C, a hang-up) sent from the raw flash's first
// write on lets the run go forward: it finishes the write and the post-actions (nothing of the
// patch lost on the way), reports the completed update and then ends by that signal. One sent
// during the rollback of a real failure waits until the flash is whole again, and the failure is
// reported; a shutdown's SIGTERM to the rollback's "/bin/dd" does not cut it either. A group
// update goes forward the same way.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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

// The run first sets the window of each of the six records back to the record, one geometry
// request each, before it reads a partition; the patching begins with the next geometry request,
// that of the first row it writes.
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
    int geometries = 0;
    for (FlashOp &f : ops) {
        f.earlier = seen[f.kind + " " + f.device + " " + f.key]++;
        geometries += f.request == "SETGEOMETRY" ? 1 : 0;
        f.patching = geometries > flashsim::kPartitions;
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

// The same with an archive that does not decompress: the post-actions fail once the flash is
// written, and the run rolls it back.
void StageBrokenArchive(sandbox::Device &dev, const flashsim::FlashSim &sim,
                        const flashsim::ChipLayout &layout)
{
    Stage(dev, sim, layout);
    dev.file(std::string(kPatchDir) + "/hda1.tgz", "not xz data");
}

// With the option szOption, or none when it is empty.
sandbox::Result Update(sandbox::Device &dev, const char *szOption = "-x")
{
    sandbox::RunOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    std::vector<std::string> argv = {std::string(kPatchDir) + "/mendrun"};
    if (*szOption != '\0') {
        argv.push_back(szOption);
    }
    return dev.exec_host(MENDRUN_BINARY, argv, options);
}

// Sets up the device for a run on the simulator's chip of that layout.
using StageFn =
    std::function<void(sandbox::Device &, const flashsim::FlashSim &, const flashsim::ChipLayout &)>;

// A run that nothing interrupts, what the interrupted ones are measured by.
struct UninterruptedRun {
    sandbox::Result result;
    std::vector<uint8_t> chip; // the chip it leaves
    std::vector<FlashOp> ops;  // its flash operations
};

// Starts the simulator with a fresh chip of `layout`, stages the device with `stage` and runs the
// update with `szOption` to its end, which must be exit status `code`.
void RunUninterrupted(const flashsim::ChipLayout &layout, const StageFn &stage, int code,
                      UninterruptedRun *pRun, const char *szOption = "-x")
{
    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    stage(dev, sim, layout);
    pRun->result = Update(dev, szOption);
    ASSERT_TRUE(pRun->result.exited_with(code)) << pRun->result.describe();
    pRun->chip = sim.Image();
    pRun->ops = FlashOps(sim.Log());
}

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

// Runs the update (with `szOption`) until the operation `target` is held, sends `iSignal` to the
// process that holds it and lets the operation go: the request in the driver is carried out. The
// held process (0 or less: the run was not held) goes to `pHeld`, how the run ended to `pRun`.
// False (a failure added) when the simulator refused the hold or the release.
bool SignalAt(flashsim::FlashSim &sim, sandbox::Device &dev, const FlashOp &target, int iSignal, pid_t *pHeld,
              sandbox::Result *pRun, const char *szOption = "-x")
{
    *pHeld = -1;
    if (!sim.Control(target.Hold())) {
        ADD_FAILURE() << "the simulator refused: " << target.Hold();
        return false;
    }
    auto first = std::async(std::launch::async, [&dev, szOption] { return Update(dev, szOption); });
    *pHeld = sim.WaitHeld(std::chrono::milliseconds(120000));
    if (*pHeld > 0) {
        kill(*pHeld, iSignal);
    }
    const bool fReleased = sim.Control("release");
    *pRun = first.get();
    if (!fReleased) {
        ADD_FAILURE() << "the simulator refused: release";
    }
    return fReleased;
}

// Runs the update until the operation `target` is held, kills it there (kill -9) and lets the
// operation go: the request in the driver is carried out, the process ends on its way back.
// False (a failure added) when the run was not held or did not end by the kill.
bool KillAt(flashsim::FlashSim &sim, sandbox::Device &dev, const FlashOp &target)
{
    pid_t pid = -1;
    sandbox::Result killed;
    if (!SignalAt(sim, dev, target, SIGKILL, &pid, &killed)) {
        return false;
    }
    if (pid <= 0 || killed.term_signal != SIGKILL) {
        ADD_FAILURE() << (pid > 0 ? "not killed: " : "not held: ") << killed.describe();
        return false;
    }
    return true;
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
    UninterruptedRun clean;
    ASSERT_NO_FATAL_FAILURE(RunUninterrupted(layout, Stage, 0, &clean));
    const std::vector<uint8_t> &cleanChip = clean.chip;
    const std::vector<FlashOp> &ops = clean.ops;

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
        ASSERT_TRUE(KillAt(sim, dev, target));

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

// The boot loader lends the ramdisk a block, the kernel another: the new boot loader (48 KiB) takes
// two of its partition's three blocks, the new kernel (120 KiB) four of the five behind it, and
// the new ramdisk (190 KiB) six of the four it has. All three partitions are written, the boot
// loader first, in a window one block smaller than its record.
flashsim::ChipLayout BootLoaderDonorLayout()
{
    flashsim::ChipLayout l = SmallLayout();
    l.parts[0] = {"RedBoot", e2e::kBase, 0x18000, Pattern(80 << 10, 1)};
    l.parts[1] = {"zImage", e2e::kBase + 0x18000, 0x28000, Pattern(120 << 10, 2)};
    l.records.clear();
    for (const flashsim::Partition &p : l.parts) {
        l.records.push_back(flashsim::RecordFor(p));
    }
    return l;
}

const std::vector<uint8_t> &SmallBootLoader()
{
    static const std::vector<uint8_t> v = Pattern(48 << 10, 11);
    return v;
}

void StageBootLoaderDonor(sandbox::Device &dev, const flashsim::FlashSim &sim,
                          const flashsim::ChipLayout &layout)
{
    StageFlashUpdate(dev, sim, layout, Pattern(120 << 10, 9), Pattern(190 << 10, 7));
    dev.file(std::string(kPatchDir) + "/RedBoot.msys", e2e::Text(SmallBootLoader()));
    InstallFakeCksum(dev);
    dev.file(std::string(kPatchDir) + "/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), kSystem));
}

// Killed once the new boot loader is written and read back in its shrunk window, before its entry
// is rewritten: the window stays shrunk until the next boot. The next run must compare the boot
// loader through the window its record gives (which holds the new image and the old one's tail),
// write it again and complete the update, rather than skip it and find no block to lend.
TEST(UpdateFlashInterrupt, ARunKilledAfterTheShrunkBootLoaderIsWrittenAndRunAgain)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = BootLoaderDonorLayout();

    UninterruptedRun clean;
    ASSERT_NO_FATAL_FAILURE(RunUninterrupted(layout, StageBootLoaderDonor, 0, &clean));
    for (const char *row : {"[RedBoot]", "[zImage]", "[rd.gz]"}) {
        ASSERT_THAT(clean.result.log_messages(), Contains(HasSubstr(std::string("Finish updating ") + row)));
    }
    const std::vector<uint8_t> &cleanChip = clean.chip;
    const std::vector<FlashOp> &ops = clean.ops;
    const FlashOp *pTarget = NthOp(ops, "read", "mtd0", "", -1);
    ASSERT_NE(pTarget, nullptr);
    SCOPED_TRACE(pTarget->Hold() + "  (" + pTarget->line + ")");

    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    StageBootLoaderDonor(dev, sim, layout);
    ASSERT_TRUE(KillAt(sim, dev, *pTarget));
    // The new boot loader is in the flash, its entry still gives the partition three blocks.
    ASSERT_TRUE(sim.ChipBytes(e2e::kBase, static_cast<uint32_t>(SmallBootLoader().size())) ==
                SmallBootLoader());

    const sandbox::Result r = Update(dev);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("R:0:"));
    EXPECT_TRUE(sim.Image() == cleanChip);
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Finish updating [RedBoot]")));
    EXPECT_TRUE(dev.exists("/volume1/VexaUpgrade.tar") && dev.read("/volume1/VexaUpgrade.tar") == kSystem);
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
    int code;             // what the run reports before the signal ends it (0: the completed update)
    const char *progress; // its last progress line
};

// Once the raw flash is written, a stop lets the run go forward: it finishes the patching and the
// post-actions, reports the completed update and then ends by the signal; rolling the write back
// would rewrite every partition already written, the longest way back. A stop that comes during
// the rollback of a real failure waits until the flash is as before, and the failure is reported.
// The flash is written by the run itself: a stop to the run is what a shutdown sends it.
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
        UninterruptedRun run;
        ASSERT_NO_FATAL_FAILURE(
            RunUninterrupted(layout, broken ? StageBrokenArchive : Stage, broken ? 26 : 0, &run));
        if (!broken) {
            cleanChip = run.chip;
        }
        opsOf[broken] = run.ops;
    }

    const StopAt rows[] = {
        {"SIGTERM at the raw flash's first write", SIGTERM, false, "write", "mtd1", 0, 0, "R:0:"},
        {"SIGTERM in the kernel's fourth write", SIGTERM, false, "write", "mtd1", 3, 0, "R:0:"},
        {"SIGINT in the kernel's first erase", SIGINT, false, "erase", "mtd1", 0, 0, "R:0:"},
        {"SIGHUP in the ramdisk's last read-back", SIGHUP, false, "read", "mtd2", -1, 0, "R:0:"},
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
        (row.brokenArchive ? StageBrokenArchive : Stage)(dev, sim, layout);
        const std::vector<uint8_t> before = sim.Image();
        const e2e::DefaultAction dfl(row.signal);
        pid_t pid = -1;
        sandbox::Result stopped;
        ASSERT_TRUE(SignalAt(sim, dev, *pTarget, row.signal, &pid, &stopped));
        ASSERT_GT(pid, 0) << "not held: " << stopped.describe();

        // Ended by the signal, once the run was reported.
        EXPECT_EQ(stopped.term_signal, row.signal) << stopped.describe();
        const std::vector<std::string> log = stopped.log_messages();
        EXPECT_THAT(log, Contains(HasSubstr("interrupted by signal " + std::to_string(row.signal))));
        EXPECT_THAT(log, Not(Contains(HasSubstr("UPDTRollBack() fail"))));
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith(row.progress));
        EXPECT_FALSE(dev.exists(std::string(kPatchDir) + "/b@ckup"));
        if (row.code == 0) {
            // Gone forward: the new images, the system on the volume, no rollback.
            EXPECT_TRUE(sim.Image() == cleanChip);
            EXPECT_THAT(log, Contains(HasSubstr("Congratulations!! The update has been completed!!")));
            EXPECT_THAT(log, Not(Contains(HasSubstr("Failed to accomplish the update!"))));
            EXPECT_THAT(log, Not(Contains(HasSubstr("skip recoverying"))));
            EXPECT_TRUE(dev.exists("/volume1/VexaUpgrade.tar") &&
                        dev.read("/volume1/VexaUpgrade.tar") == kSystem);
        } else {
            // The rollback of the real failure finished: the chip as before the run.
            EXPECT_TRUE(sim.Image() == before);
            const std::string failure =
                "Failed to accomplish the update! (errno = " + std::to_string(row.code) + ")";
            EXPECT_THAT(log, Contains(HasSubstr(failure)));
            EXPECT_THAT(dev.read("/var/log/vexaupdate.log"), HasSubstr(failure));
            EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar"));
            EXPECT_TRUE(dev.exists(std::string(kPatchDir) + "/hda1.tgz"));
            // The next run, with an archive that decompresses, completes.
            dev.file(std::string(kPatchDir) + "/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), kSystem));
        }

        const sandbox::Result r = Update(dev);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_TRUE(sim.Image() == cleanChip);
        EXPECT_TRUE(dev.exists("/volume1/VexaUpgrade.tar") &&
                    dev.read("/volume1/VexaUpgrade.tar") == kSystem);
    }
}

// The mask of one "Name:\thex" line of /proc/<pid>/status, 0 when it is not there.
uint64_t StatusMask(const std::string &status, const std::string &name)
{
    const size_t at = status.find("\n" + name + ":\t");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

// Waits until the process holds iSignal blocked and pending (true), or has ended (false).
bool WaitUntilHeldPending(pid_t pid, int iSignal)
{
    const uint64_t bit = uint64_t{1} << (iSignal - 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (status.empty() || status.find("\nState:\tZ") != std::string::npos) {
            return false;
        }
        if ((StatusMask(status, "SigBlk") & bit) != 0 &&
            ((StatusMask(status, "ShdPnd") | StatusMask(status, "SigPnd")) & bit) != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The patch's boot-loader script writes the boot loader, the one partition whose tear the running
// system cannot repair. A stop that comes between two of its writes, a shutdown's SIGTERM to every
// process or one to the run alone, lets it finish: the run waits for it and then ends by the
// signal before it writes anything itself (nothing reported, the raw flash untouched).
TEST(UpdateFlashInterrupt, AStopDuringTheBootLoaderScriptLetsItFinish)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = SmallLayout();
    // Two writes with a gate between: the gate notes the shell, the run and the run's parent.
    const std::string script =
        "#!/bin/sh\n"
        "echo first >> /tmp/bootloader\n"
        "gp=$(cut -d' ' -f4 /proc/$PPID/stat)\n"
        "echo \"$$ $PPID $gp\" > /tmp/gate-at.new && mv -f /tmp/gate-at.new /tmp/gate-at\n"
        "while [ ! -e /tmp/gate-go ]; do sleep 0.02; done\n"
        "echo second >> /tmp/bootloader\n";
    for (const bool everyProcess : {true, false}) {
        SCOPED_TRACE(everyProcess ? "SIGTERM to every process" : "SIGTERM to the run alone");
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        Stage(dev, sim, layout);
        dev.file(std::string(kPatchDir) + "/uboot_do_upd.sh", script, 0755)
            .file(std::string(kPatchDir) + "/checksum.vexa", ChecksumListLine(script, "uboot_do_upd.sh"));
        const std::vector<uint8_t> before = sim.Image();
        const e2e::DefaultAction dfl(SIGTERM);
        ASSERT_TRUE(dfl.Set());

        auto run = std::async(std::launch::async, [&dev] { return Update(dev); });
        e2e::GatePids at;
        const bool atGate = e2e::WaitAtStopGate(dev, run, &at);
        bool held = false;
        if (atGate) {
            if (everyProcess) {
                kill(at.tool, SIGTERM);
            }
            kill(at.parent, SIGTERM);
            // The run must still be there, the signal held, while the script goes on.
            held = WaitUntilHeldPending(at.parent, SIGTERM);
        }
        e2e::OpenStopGate(dev);
        const sandbox::Result r = run.get();
        ASSERT_TRUE(atGate) << "not at the gate: " << r.describe();
        EXPECT_TRUE(held) << "the run did not wait for the script";

        EXPECT_EQ(dev.exists("/tmp/bootloader") ? dev.read("/tmp/bootloader") : "", "first\nsecond\n");
        EXPECT_EQ(r.term_signal, SIGTERM) << r.describe();
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("P:0:"));
        const std::vector<std::string> log = r.log_messages();
        EXPECT_THAT(log, Not(Contains(HasSubstr("fail to check if the uboot update is needed"))));
        EXPECT_THAT(log, Not(Contains(HasSubstr("number of partitions"))));
        EXPECT_THAT(log, Not(Contains(HasSubstr("Failed to accomplish the update!"))));
        EXPECT_TRUE(sim.Image() == before);
        EXPECT_FALSE(dev.exists(std::string(kPatchDir) + "/b@ckup"));
    }
}

// The parent process of pid, from /proc (-1 when it cannot be read).
pid_t ParentOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "PID (COMM) STATE PPID ...": the command may hold spaces and parentheses, its last ')' ends it.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return rest ? ppid : -1;
}

// A shutdown's SIGTERM comes while "/bin/dd" writes the kernel's dump back into the partition the
// rollback has just erased: it goes to every process, the writer and the run that waits for it.
// The writer goes on to the end, the rollback finishes under the hold, and the run then reports
// its failure and ends by the signal with the chip of before.
TEST(UpdateFlashInterrupt, AShutdownDoesNotCutTheRollbacksWriter)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = SmallLayout();

    // The rollback's first write to the kernel partition: the first write after its last erase.
    UninterruptedRun rolledBack;
    ASSERT_NO_FATAL_FAILURE(RunUninterrupted(layout, StageBrokenArchive, 26, &rolledBack));
    const std::vector<FlashOp> &ops = rolledBack.ops;
    const FlashOp *pErase = NthOp(ops, "erase", "mtd1", "", -1);
    ASSERT_NE(pErase, nullptr);
    const FlashOp *pTarget = nullptr;
    for (auto it = ops.begin() + (pErase - ops.data()); it != ops.end() && pTarget == nullptr; ++it) {
        if (it->kind == "write" && it->device == "mtd1") {
            pTarget = &*it;
        }
    }
    ASSERT_NE(pTarget, nullptr);
    SCOPED_TRACE(pTarget->Hold() + "  (" + pTarget->line + ")");

    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    StageBrokenArchive(dev, sim, layout);
    const std::vector<uint8_t> before = sim.Image();
    const e2e::DefaultAction dfl(SIGTERM);
    ASSERT_TRUE(sim.Control(pTarget->Hold()));
    auto first = std::async(std::launch::async, [&dev] { return Update(dev); });
    const pid_t writer = sim.WaitHeld(std::chrono::milliseconds(120000));
    const pid_t run = writer > 0 ? ParentOf(writer) : -1;
    if (writer > 0) {
        kill(writer, SIGTERM);
    }
    if (run > 0) {
        kill(run, SIGTERM);
    }
    ASSERT_TRUE(sim.Control("release"));
    const sandbox::Result stopped = first.get();
    ASSERT_GT(writer, 0) << "not held: " << stopped.describe();
    ASSERT_GT(run, 0);

    EXPECT_EQ(stopped.term_signal, SIGTERM) << stopped.describe();
    EXPECT_TRUE(sim.Image() == before);
    EXPECT_THAT(stopped.log_messages(), Contains(HasSubstr("Failed to accomplish the update! (errno = 26)")));
    EXPECT_THAT(stopped.log_messages(), Not(Contains(HasSubstr("UPDTRollBack() fail"))));
    EXPECT_THAT(stopped.log_messages(), Not(Contains(HasSubstr("failed to execute cmd=[/bin/dd"))));
}

// The patch carries every payload besides the archive, so that a stop in the post-actions finds
// each of them on its way from the patch directory to the volume.
constexpr const char *kPayloads[][3] = {
    // in the patch, on the volume, contents
    {"packages/a.spk", "VexaUpgradePackages/a.spk", "package"},
    {"indexdb.txz", "VexaUpgradeIndexdb.txz", "index"},
    {"vexahdpack_img.txz", "VexaUpgradeVexahdpackImg.txz", "firmware image"},
    {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool", "firmware tool"},
};

void StageEveryPayload(sandbox::Device &dev, const flashsim::FlashSim &sim,
                       const flashsim::ChipLayout &layout)
{
    Stage(dev, sim, layout);
    for (const auto &payload : kPayloads) {
        dev.file(std::string(kPatchDir) + "/" + payload[0], payload[2], 0755);
    }
}

// What a complete update leaves: the archive (decompressed, or moved out of the patch) and every
// payload on the volume, moved out of the patch directory, and no flash backup.
void ExpectPlaced(const sandbox::Device &dev, bool decompressed, const std::string &archive)
{
    const std::string patch = kPatchDir;
    if (decompressed) {
        EXPECT_EQ(dev.exists("/volume1/VexaUpgrade.tar") ? dev.read("/volume1/VexaUpgrade.tar") : "",
                  kSystem);
        EXPECT_TRUE(dev.exists(patch + "/hda1.tgz"));
    } else {
        EXPECT_EQ(dev.exists("/volume1/VexaUpgrade.tar.gz") ? dev.read("/volume1/VexaUpgrade.tar.gz") : "",
                  archive);
        EXPECT_FALSE(dev.exists(patch + "/hda1.tgz"));
    }
    for (const auto &payload : kPayloads) {
        const std::string placed = std::string("/volume1/") + payload[1];
        EXPECT_EQ(dev.exists(placed) ? dev.read(placed) : "", payload[2]) << placed;
        EXPECT_FALSE(dev.exists(patch + "/" + payload[0])) << payload[0];
    }
    EXPECT_FALSE(dev.exists(patch + "/b@ckup"));
}

// The process named "mendrun" (the run, or a child it forked and did not replace).
bool IsMendrun(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    return static_cast<bool>(std::getline(in, comm)) && comm == "mendrun";
}

// Which step of the post-actions the stop comes in: the call of that tool whose arguments name
// that file of the patch.
struct PostActionStop {
    const char *step;
    bool decompressed; // with "-x", else the archive is moved (the volume lacks the room)
    const char *tool;
    const char *hostTool;
    const char *argText;
};

// A stop that comes while the post-actions place the system on the volume waits for them: the
// flash is written, so the run goes forward to its end, reports the completed update and then
// ends by the signal. Nothing of the patch is lost: every payload and the archive are on the
// volume, and a retry completes with the same device. The last payload's move is the last step
// before the volume is synced, so the stop is pending through the sync.
void ExpectAStopDuringThePostActionsGoesForward(bool everyProcess)
{
    const flashsim::ChipLayout layout = SmallLayout();
    const PostActionStop rows[] = {
        {"decompression", true, "/usr/bin/xz", "/usr/bin/xz", "hda1.tgz"},
        {"archive move", false, "/bin/cp", "/usr/bin/cp", "upd@te/hda1.tgz "},
        {"package move", true, "/bin/cp", "/usr/bin/cp", "upd@te/packages "},
        {"index move", true, "/bin/cp", "/usr/bin/cp", "upd@te/indexdb.txz "},
        {"firmware image move", false, "/bin/cp", "/usr/bin/cp", "upd@te/vexahdpack_img.txz "},
        {"firmware tool move, before the sync", true, "/bin/cp", "/usr/bin/cp",
         "upd@te/sas_fw_upgrade_tool "},
    };
    std::map<bool, std::vector<uint8_t>> cleanChip;
    for (const bool decompressed : {false, true}) {
        UninterruptedRun clean;
        ASSERT_NO_FATAL_FAILURE(
            RunUninterrupted(layout, StageEveryPayload, 0, &clean, decompressed ? "-x" : ""));
        cleanChip[decompressed] = clean.chip;
    }
    for (const PostActionStop &row : rows) {
        SCOPED_TRACE(std::string("SIGTERM in the ") + row.step +
                     (everyProcess ? " to every process" : " to the run"));
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        // Room for the archive and the payloads, not for the archive decompressed. The patch
        // directory lies on a file system of its own, so that each move is a copy made by a
        // child of the run (on one file system it is a single rename(2), which no stop can split).
        dev.volume("/volume1", 4 << 20).volume(kPatchDir, 4 << 20);
        StageEveryPayload(dev, sim, layout);
        const std::string archive = dev.read(std::string(kPatchDir) + "/hda1.tgz");
        e2e::InstallStopGate(dev, row.tool, row.hostTool, row.argText);
        const char *szOption = row.decompressed ? "-x" : "";
        const e2e::DefaultAction dfl(SIGTERM);
        ASSERT_TRUE(dfl.Set());

        auto first = std::async(std::launch::async, [&dev, szOption] { return Update(dev, szOption); });
        // The decompressing xz runs in a child of the run's own child; a move's copy is the run's child.
        e2e::GatePids at;
        const bool held = e2e::WaitAtStopGate(dev, first, &at);
        if (held) {
            const pid_t run = IsMendrun(at.grandparent) ? at.grandparent : at.parent;
            if (everyProcess) {
                kill(at.tool, SIGTERM);
                if (at.parent != run) {
                    kill(at.parent, SIGTERM);
                }
            }
            kill(run, SIGTERM);
        }
        e2e::OpenStopGate(dev);
        const sandbox::Result stopped = first.get();
        ASSERT_TRUE(held) << "not held: " << stopped.describe();

        EXPECT_EQ(stopped.term_signal, SIGTERM) << stopped.describe();
        EXPECT_TRUE(sim.Image() == cleanChip[row.decompressed]);
        const std::vector<std::string> log = stopped.log_messages();
        EXPECT_THAT(log, Contains(HasSubstr("Congratulations!! The update has been completed!!")));
        EXPECT_THAT(log, Contains(HasSubstr("interrupted by signal 15")));
        EXPECT_THAT(log, Not(Contains(HasSubstr("Failed to accomplish the update!"))));
        EXPECT_THAT(log, Not(Contains(HasSubstr("fail."))));
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("R:0:"));
        ExpectPlaced(dev, row.decompressed, archive);

        const sandbox::Result r = Update(dev, szOption);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_TRUE(sim.Image() == cleanChip[row.decompressed]);
        ExpectPlaced(dev, row.decompressed, archive);
    }
}

TEST(UpdateFlashInterrupt, AStopToTheRunDuringThePostActionsGoesForward)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ExpectAStopDuringThePostActionsGoesForward(false);
}

// A shutdown's SIGTERM to every process: the post-actions' own children (xz, mv) must survive it
// as well, which they do once every child the run starts while it holds the stop signals ignores
// them.
TEST(UpdateFlashInterrupt, AShutdownDuringThePostActionsGoesForward)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ExpectAStopDuringThePostActionsGoesForward(true);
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

    UninterruptedRun clean;
    ASSERT_NO_FATAL_FAILURE(RunUninterrupted(layout, Stage, 0, &clean, "-g"));
    const std::vector<uint8_t> &cleanChip = clean.chip;
    const std::vector<FlashOp> &ops = clean.ops;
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
    const e2e::DefaultAction dfl(SIGTERM);
    ASSERT_TRUE(dfl.Set());
    pid_t pid = -1;
    sandbox::Result stopped;
    ASSERT_TRUE(SignalAt(sim, dev, target, SIGTERM, &pid, &stopped, "-g"));
    ASSERT_GT(pid, 0) << "not held: " << stopped.describe();

    EXPECT_EQ(stopped.term_signal, SIGTERM) << stopped.describe();
    EXPECT_TRUE(sim.Image() == cleanChip);
    const std::vector<std::string> log = stopped.log_messages();
    EXPECT_THAT(log, Contains(HasSubstr("Congratulations!! The update has been completed!!")));
    EXPECT_THAT(log, Contains(HasSubstr("interrupted by signal 15")));
    EXPECT_THAT(log, Not(Contains(HasSubstr("Failed to accomplish the update!"))));
    EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("R:0:"));
}

// Runs the update until the decompression of its archive stands at the gate, kills the run there
// (kill -9) and lets the decompression go: the flash is new, the post-actions half done. False (a
// failure added) when the run was not held there or did not end by the kill.
bool KillInThePostActions(sandbox::Device &dev)
{
    e2e::InstallStopGate(dev, "/usr/bin/xz", "/usr/bin/xz", "hda1.tgz");
    auto run = std::async(std::launch::async, [&dev] { return Update(dev); });
    e2e::GatePids at;
    const bool held = e2e::WaitAtStopGate(dev, run, &at);
    if (held) {
        kill(IsMendrun(at.grandparent) ? at.grandparent : at.parent, SIGKILL);
    }
    e2e::OpenStopGate(dev);
    const sandbox::Result killed = run.get();
    if (!held || killed.term_signal != SIGKILL) {
        ADD_FAILURE() << (held ? "not killed: " : "not held: ") << killed.describe();
        return false;
    }
    return true;
}

// Where the first run is cut, and what the next run is.
struct CutThenRetry {
    const char *name;
    bool inPostActions; // else at the kernel's 11th write
    bool otherPatch;    // the next run is of another patch unpacked into the same directory
    bool fails;         // its archive does not decompress: it fails after its raw write
};

// A run killed once its backup is complete leaves the only whole copy of the old flash in
// "b@ckup": at the kernel's 11th write the kernel is torn, in the post-actions every partition is
// new. The next run of the same patch keeps that backup rather than dumping the flash as the cut
// left it, and when it fails after its own raw write its rollback puts back the old images and
// directory, the chip of before the first run; when it completes, the chip is a clean update's
// and the backup is gone. A run of another patch keeps nothing of it: its rollback puts back the
// flash as the cut left it, which is all it dumped.
TEST(UpdateFlashInterrupt, ARetryKeepsTheBackupACutRunOfTheSamePatchCompleted)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = SmallLayout();
    UninterruptedRun clean;
    ASSERT_NO_FATAL_FAILURE(RunUninterrupted(layout, Stage, 0, &clean));
    const FlashOp *pEleventh = NthOp(clean.ops, "write", "mtd1", "", 10);
    ASSERT_NE(pEleventh, nullptr);
    const std::string patch = kPatchDir;

    const CutThenRetry rows[] = {
        {"killed at the kernel's 11th write, a retry that fails", false, false, true},
        {"killed at the kernel's 11th write, a retry that completes", false, false, false},
        {"killed in the post-actions, a retry that fails", true, false, true},
        {"killed in the post-actions, a retry that completes", true, false, false},
        {"killed at the kernel's 11th write, a run of another patch that fails", false, true, true},
    };
    for (const CutThenRetry &row : rows) {
        SCOPED_TRACE(row.name);
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        Stage(dev, sim, layout);
        const std::vector<uint8_t> before = sim.Image();
        ASSERT_TRUE(row.inPostActions ? KillInThePostActions(dev) : KillAt(sim, dev, *pEleventh));
        const std::vector<uint8_t> left = sim.Image();
        ASSERT_TRUE(left != before);
        ASSERT_TRUE(dev.exists(patch + "/b@ckup"));

        if (row.otherPatch) {
            std::string version = dev.read(patch + "/VERSION");
            const std::string build = "buildnumber=\"7500\"";
            version.replace(version.find(build), build.size(), "buildnumber=\"7501\"");
            dev.file(patch + "/VERSION", version);
        }
        if (row.fails) {
            dev.file(patch + "/hda1.tgz", "not xz data");
        }
        const sandbox::Result r = Update(dev);
        const std::vector<std::string> log = r.log_messages();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string &m) {
                                    return m.find("holds the whole backup a run of this patch completed") !=
                                           std::string::npos;
                                }),
                  row.otherPatch ? 0 : 1);
        if (row.fails) {
            EXPECT_TRUE(r.exited_with(26)) << r.describe();
            EXPECT_THAT(log, Not(Contains(HasSubstr("UPDTRollBack() fail"))));
            EXPECT_TRUE(sim.Image() == (row.otherPatch ? left : before));
            EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar"));
        } else {
            EXPECT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_TRUE(sim.Image() == clean.chip);
            EXPECT_TRUE(dev.exists("/volume1/VexaUpgrade.tar") &&
                        dev.read("/volume1/VexaUpgrade.tar") == kSystem);
        }
        EXPECT_FALSE(dev.exists(patch + "/b@ckup"));
    }
}

// Where the boot loader lends the ramdisk a block, a run killed in the kernel's row has written the
// new boot loader in its shrunk partition and rewritten its entry. The next run finds the boot
// loader new and no block for the ramdisk to take: its patching fails before it writes anything
// (code 20). The backup it kept is the flash of before the first run, and its rollback puts all
// of it back, the boot loader and its entry included, although this run wrote nothing.
TEST(UpdateFlashInterrupt, ARetryThatCannotResizeRollsBackWhatTheCutRunWrote)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = BootLoaderDonorLayout();
    UninterruptedRun clean;
    ASSERT_NO_FATAL_FAILURE(RunUninterrupted(layout, StageBootLoaderDonor, 0, &clean));
    const FlashOp *pTarget = NthOp(clean.ops, "write", "mtd1", "", 1);
    ASSERT_NE(pTarget, nullptr);
    SCOPED_TRACE(pTarget->Hold() + "  (" + pTarget->line + ")");

    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    StageBootLoaderDonor(dev, sim, layout);
    const std::vector<uint8_t> before = sim.Image();
    ASSERT_TRUE(KillAt(sim, dev, *pTarget));
    ASSERT_TRUE(sim.ChipBytes(e2e::kBase, static_cast<uint32_t>(SmallBootLoader().size())) ==
                SmallBootLoader());

    const sandbox::Result r = Update(dev);
    EXPECT_TRUE(r.exited_with(20)) << r.describe();
    const std::vector<std::string> log = r.log_messages();
    EXPECT_THAT(log, Contains(HasSubstr("holds the whole backup a run of this patch completed")));
    EXPECT_THAT(log, Not(Contains(HasSubstr("UPDTRollBack() fail"))));
    EXPECT_TRUE(sim.Image() == before);
    EXPECT_FALSE(dev.exists(std::string(kPatchDir) + "/b@ckup"));
}

} // namespace
