// A fault at each flash operation of the patching, through the real binary: whichever erase,
// write, read-back or request fails, in every attempt it is asked again, the update ends with
// code 20 after a rollback that leaves the whole chip as it was before the run.
//
// The operations are taken from the simulator's log of a clean run. Each point is a fault keyed
// on the operation's identity (device, offset and length, or the request's name), so it hits the
// same operation in each of the three attempts and leaves alone the rollback's own operations,
// which are other ones (whole-partition erase, write and read-back) or come after the faults are
// used up.
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flash_sim.h"
#include "flash_update_device.h"
#include "sandbox.h"
#include "small_flash.h"

namespace {

using e2e::kBase;
using e2e::kPatchDir;
using e2e::Pattern;
using e2e::StageFlashUpdate;

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr int kAttempts = 3;

constexpr uint32_t kBlock = 0x8000;

// What is written: a new kernel and ramdisk, the kernel in its partition or one block larger.
struct Scenario {
    const char *name;
    uint32_t ramdiskPartition; // bytes
    size_t kernel;             // bytes of the new kernel
};

// Few blocks and small images keep the number of points (one run each) small. Every erase must
// matter for the sweep: an erase that fails on a block the new image does not reach, or on a block
// that is erased already, changes nothing the read-back compares, and the update rightly goes
// through. So the new kernel spans every block of the partition it is written to, the new ramdisk
// the one block left to its own, and the old ramdisk every block of its partition (which it may
// have lent to the kernel).
flashsim::ChipLayout TinyLayout(const Scenario &s)
{
    flashsim::ChipLayout l;
    l.base = kBase;
    l.erase_size = kBlock;
    const uint32_t vendor = 0x20000 + s.ramdiskPartition;
    l.chip_size = vendor + 3 * kBlock;
    l.parts = {{
        {"RedBoot", kBase, 2 * kBlock, Pattern(0xA000, 1)},
        {"zImage", kBase + 0x10000, 2 * kBlock, Pattern(40 << 10, 2)},
        {"rd.gz", kBase + 0x20000, s.ramdiskPartition, Pattern(s.ramdiskPartition - (12 << 10), 3)},
        {"vendor", kBase + vendor, kBlock, Pattern(8 << 10, 4)},
        {"RedBoot Config", kBase + vendor + kBlock, kBlock, Pattern(4 << 10, 5)},
        {"FIS Directory", kBase + vendor + 2 * kBlock, kBlock, {}},
    }};
    for (const flashsim::Partition &p : l.parts) {
        l.records.push_back(flashsim::RecordFor(p));
    }
    return l;
}

std::vector<uint8_t> NewKernel(const Scenario &s)
{
    return Pattern(s.kernel, 9);
}

const std::vector<uint8_t> &NewRamdisk()
{
    static const std::vector<uint8_t> v = Pattern(20 << 10, 7);
    return v;
}

// One update run of the real binary on a fresh simulated chip; `fault` goes to its control file
// first (empty: a clean run).
struct Outcome {
    sandbox::Result result;
    std::vector<uint8_t> before, after;
    std::string opLog, progress;
    std::vector<uint8_t> kernel; // the chip bytes where the new kernel goes
    bool backupKept = false;
};

Outcome UpdateOnce(const Scenario &s, const std::string &fault)
{
    Outcome run;
    const flashsim::ChipLayout layout = TinyLayout(s);
    flashsim::FlashSim sim(layout);
    std::string started = sim.Start();
    if (!started.empty()) {
        ADD_FAILURE() << started;
        return run;
    }
    sandbox::Device dev;
    const std::string dir = kPatchDir;
    StageFlashUpdate(dev, sim, layout, NewKernel(s), NewRamdisk());
    run.before = sim.Image();
    if (!fault.empty() && !sim.Control(fault)) {
        ADD_FAILURE() << "the simulator refused: " << fault;
        return run;
    }
    sandbox::RunOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    run.result = dev.exec_host(MENDRUN_BINARY, {dir + "/mendrun"}, options);
    run.after = sim.Image();
    run.opLog = sim.Log();
    run.progress = dev.read("/tmp/update.progress");
    run.kernel = sim.ChipBytes(kBase + 0x10000, static_cast<uint32_t>(s.kernel));
    run.backupKept = dev.exists(dir + "/b@ckup");
    return run;
}

// A point of the sweep: the control line and the operation it fails, as logged.
struct Point {
    std::string fault;
    std::string operation;
    int count = 0;
};

// The points of a clean run's log: every erase, write, read-back and request of the patching,
// which begins with the geometry request of the first partition it writes and is the last flash
// work of a run that succeeds. `skip` is how many operations of the same identity came before in the run (the
// faulted run does the same ones up to the fault).
std::vector<Point> PointsOf(const std::string &opLog, std::vector<std::string> &notSwept)
{
    std::vector<std::string> lines;
    std::istringstream in(opLog);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ioctl ", 0) == 0 || line.rfind("write ", 0) == 0 || line.rfind("read ", 0) == 0) {
            lines.push_back(line);
        }
    }
    std::map<std::string, int> seen; // identity -> occurrences so far
    std::vector<Point> points;
    int geometries = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string op, device, what, length;
        words >> op >> device >> what;
        // The run first sets the window of each of the six records back to the record, one
        // geometry request each: the patching begins with the next geometry request.
        geometries += what == "SETGEOMETRY" ? 1 : 0;
        const bool patching = geometries > flashsim::kPartitions;
        std::string kind, key;
        if (op == "ioctl" && what == "MEMERASE") {
            words >> what >> length;
            kind = "erase";
            key = what + ":" + length;
        } else if (op == "ioctl") {
            kind = "request";
            key = what;
        } else {
            words >> length;
            kind = op;
            key = what + ":" + length;
        }
        const std::string identity = kind + " " + device + " " + key;
        const int skip = seen[identity]++;
        if (!patching) {
            continue;
        }
        // Erases, writes and read-backs belong to an attempt and are asked again by the next one,
        // as is the unlock and the device information the unlock reads first. The geometry and
        // directory-entry requests, and the device information the erase plan is made from, are
        // not retried: their failure ends the patching at once.
        int count = kAttempts;
        if (what == "SETGEOMETRY" || what == "FISENTRY") {
            count = 1;
        } else if (what == "MEMGETINFO") {
            const std::string next = i + 1 < lines.size() ? lines[i + 1] : "";
            if (next.find(device + " MEMUNLOCK ") != std::string::npos) {
                count = kAttempts;
            } else if (next.find(device + " MEMGETINFO") != std::string::npos) {
                count = 1;
            } else {
                // Each erase step opens the device and reads its information first. Its identity
                // cannot single it out in every attempt (the unlock's and the erase plan's come
                // first in each attempt, and a failure of the unlock's cuts an attempt short),
                // and its failure is a failed erase step: the path the erase faults here take.
                notSwept.push_back(lines[i]);
                continue;
            }
        }
        points.push_back({"fail " + kind + " " + device + " " + key + " 5 " + std::to_string(count) + " " +
                              std::to_string(skip),
                          lines[i], count});
    }
    return points;
}

int Occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

TEST(UpdateFlashSweep, AFaultAtEachOperationOfThePatchingEndsWith20AndTheChipOfBefore)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Scenario scenarios[] = {
        {"kernel and ramdisk in their partitions", kBlock, 40 << 10},
        // 72 KiB: one block more than the kernel partition has; the ramdisk partition lends it
        // and moves one block up, so the rollback must put the geometry and entries back too.
        {"kernel borrows a block from the ramdisk partition", 2 * kBlock, 72 << 10},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        const auto started = std::chrono::steady_clock::now();
        const Outcome clean = UpdateOnce(s, "");
        ASSERT_TRUE(clean.result.exited_with(0)) << clean.result.describe();
        ASSERT_TRUE(clean.kernel == NewKernel(s));
        std::vector<std::string> notSwept;
        const std::vector<Point> points = PointsOf(clean.opLog, notSwept);
        // Both partitions' erases, writes, read-backs and requests are there.
        for (const char *kind :
             {"fail erase mtd1 ", "fail write mtd1 ", "fail read mtd1 ", "fail request mtd1 SETGEOMETRY",
              "fail request mtd1 MEMUNLOCK", "fail erase mtd2 ", "fail write mtd2 ", "fail read mtd2 ",
              "fail request mtd2 SETGEOMETRY", "fail request mtd2 MEMUNLOCK", "fail request mtd5 FISENTRY"}) {
            EXPECT_THAT(points, Contains(::testing::Field(&Point::fault, StartsWith(kind)))) << kind;
        }

        for (const Point &p : points) {
            SCOPED_TRACE(p.fault + "  (" + p.operation + ")");
            const Outcome r = UpdateOnce(s, p.fault);
            EXPECT_TRUE(r.result.exited_with(20)) << r.result.describe();
            EXPECT_THAT(r.progress, StartsWith("P:-20:"));
            // The fault hit as often as it was meant to, and the rollback went through.
            EXPECT_EQ(Occurrences(r.opLog, "(injected)"), p.count) << r.opLog;
            EXPECT_THAT(r.result.log_messages(), Not(Contains(HasSubstr("UPDTRollBack() fail"))));
            EXPECT_FALSE(r.backupKept);
            EXPECT_TRUE(r.after == r.before);
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                .count();
        printf("%s: %zu points in %lld s; not swept, as an erase step's own device information: %zu\n",
               s.name, points.size(), static_cast<long long>(seconds), notSwept.size());
    }
}

} // namespace
