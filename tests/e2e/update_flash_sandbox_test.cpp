// The update run of the real binary writing a simulated raw flash: a complete update; a write or
// erase that fails once and goes through on the next attempt; a write that cannot be made good, or a
// post-action failing after the write, is rolled back to the chip of before, "b@ckup" goes and so do
// the volume's upgrade files (an earlier run's too); when the rollback cannot put the old image back
// either, "b@ckup" (the only copy of the old flash) stays. A resize that finds no donor fails before
// anything is written: nothing is rolled back, and no erase or write reaches the flash.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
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
using e2e::kZImageOffset;
using e2e::Pattern;
using e2e::SmallLayout;
using e2e::StageFlashUpdate;

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The first bit of the kernel image that is `oldBit` in the old image and 1 in the new one, as
// "stick <chip offset> <bit> 0": a cell stuck at 0 there refuses the new image, and the old one
// too unless its bit is 0 as well.
std::string StuckBit(const std::vector<uint8_t> &oldImage, const std::vector<uint8_t> &newImage, int oldBit)
{
    for (size_t i = 0; i < oldImage.size() && i < newImage.size(); ++i) {
        for (int b = 0; b < 8; ++b) {
            if (((oldImage[i] >> b) & 1) == oldBit && ((newImage[i] >> b) & 1) == 1) {
                return "stick " + std::to_string(kZImageOffset + i) + " " + std::to_string(b) + " 0\n";
            }
        }
    }
    return "";
}

enum class Fault {
    kNone,
    kStuckBeforeRun,   // a kernel cell stuck at 0 where the old image has 0 and the new one 1
    kStuckAfterBackup, // stuck where both have 1, once the kernel's dump is made
    kDumpFails,        // the dump of the kernel partition fails
    kWriteFailsOnce,   // the first write to the flash fails, the next attempt goes through
    kEraseFailsOnce,   // the first erase fails, the next attempt goes through
    kKernelOutgrows,   // the new kernel needs one block more than its partition has
    kNoDonor,          // it needs two more, only one can be lent; the first write would fail
    kWindowRefused,    // the boot loader's window cannot be set back to its record
};

struct FlashCase {
    const char *name;
    Fault fault;
    std::vector<std::string> args;
    bool brokenArchive; // "hda1.tgz" that does not decompress
    int code;
    std::string progress;
    bool chipRestored; // the chip is as before the run
    bool backupKept;
    std::vector<std::string> logged;
    bool earlierArchive = false; // an earlier run's "VexaUpgrade.tar" is on the volume
};

TEST(UpdateFlash, OutcomesOnTheSimulatedFlash)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::vector<uint8_t> newKernel = Pattern(120 << 10, 9);
    // 200 KiB: one 32 KiB block more than the kernel partition; the ramdisk partition has the
    // largest balance (128 KiB for a 70 KiB image) and lends it.
    const std::vector<uint8_t> bigKernel = Pattern(200 << 10, 9);
    const std::vector<uint8_t> newRamdisk = Pattern(70 << 10, 7);
    // 250 KiB: two blocks more than the kernel partition; the ramdisk partition has one to spare.
    const std::vector<uint8_t> hugeKernel = Pattern(250 << 10, 9);
    const FlashCase cases[] = {
        {"kernel cell refuses the new image",
         Fault::kStuckBeforeRun,
         {},
         false,
         20,
         "P:-20:",
         true,
         false,
         {"fail to patch new binaries!!", "==== Start flash update ===="}},
        {"kernel cell refuses the old image too",
         Fault::kStuckAfterBackup,
         {},
         false,
         20,
         "P:-20:",
         false,
         true,
         {"fail to patch new binaries!!", "UPDTRollBack() fail"}},
        // The whole update: the new images stay, "b@ckup" goes.
        {"complete update",
         Fault::kNone,
         {},
         false,
         0,
         "R:0:",
         false,
         false,
         {"==== Finish flash update ====", "==== Finish mendrun post-action ===="}},
        // The flash was written, the archive cannot be decompressed: the flash goes back.
        {"archive fails after the flash",
         Fault::kNone,
         {"-x"},
         true,
         26,
         "C:-26:",
         true,
         false,
         {"==== Finish flash update ===="}},
        // A failed attempt is erased and written again: the update goes through.
        {"first write fails once",
         Fault::kWriteFailsOnce,
         {},
         false,
         0,
         "R:0:",
         false,
         false,
         {"==== Finish flash update ===="}},
        {"first erase fails once",
         Fault::kEraseFailsOnce,
         {},
         false,
         0,
         "R:0:",
         false,
         false,
         {"==== Finish flash update ===="}},
        {"kernel borrows a block from the ramdisk partition",
         Fault::kKernelOutgrows,
         {},
         false,
         0,
         "R:0:",
         false,
         false,
         {"==== Finish flash update ===="}},
        // The resize finds no donor before anything is erased or written: the rollback only sets
        // the windows back and leaves the flash alone, so the failing write is never asked.
        {"no donor for the kernel's second block",
         Fault::kNoDonor,
         {},
         false,
         20,
         "P:-20:",
         true,
         false,
         {"negative balance", "fail to patch new binaries!!"}},
        // The windows are set back to the records before the flash is read: a refusal there ends
        // the run as a patch table that cannot be made, before any backup.
        {"a window cannot be set back",
         Fault::kWindowRefused,
         {},
         false,
         19,
         "P:-19:",
         true,
         false,
         {"UPDTResetPartitionWindows: VEXAMTDModifyPartitionSize() fail", "fail to initialize patch info "}},
        // The rollback takes the volume's upgrade files too, an earlier run's among them: beside the
        // old boot images they would have the next start install a system those do not belong with.
        // The patch directory keeps all it had.
        {"kernel cell refuses the new image, an earlier archive on the volume",
         Fault::kStuckBeforeRun,
         {},
         false,
         20,
         "P:-20:",
         true,
         false,
         {"fail to patch new binaries!!"},
         true},
        // Nothing written: no rollback, and the backups made so far stay.
        {"kernel dump fails",
         Fault::kDumpFails,
         {},
         false,
         15,
         "P:-15:",
         true,
         true,
         {"fail to backup old patch info "}},
    };
    for (const FlashCase &c : cases) {
        SCOPED_TRACE(c.name);
        const flashsim::ChipLayout layout = SmallLayout();
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        const std::string dir = kPatchDir;
        StageFlashUpdate(dev, sim, layout,
                         c.fault == Fault::kKernelOutgrows ? bigKernel
                         : c.fault == Fault::kNoDonor      ? hugeKernel
                                                           : newKernel,
                         newRamdisk);
        if (c.brokenArchive) {
            dev.file(dir + "/hda1.tgz", "not xz data");
        }
        if (c.earlierArchive) {
            dev.file(dir + "/hda1.tgz", "this run's archive")
                .file("/volume1/VexaUpgrade.tar", "an earlier run's");
        }
        // The patch directory's files as the run finds them.
        std::vector<std::pair<std::string, std::string>> patchFiles;
        for (const std::string &name : dev.names(dir)) {
            patchFiles.emplace_back(name, dev.read(dir + "/" + name));
        }
        const std::vector<uint8_t> before = sim.Image();
        if (c.fault == Fault::kStuckBeforeRun) {
            const std::string stick = StuckBit(layout.parts[1].contents, newKernel, 0);
            ASSERT_FALSE(stick.empty());
            ASSERT_TRUE(sim.Control(stick));
        } else if (c.fault == Fault::kWriteFailsOnce || c.fault == Fault::kNoDonor) {
            ASSERT_TRUE(sim.Control("fail write 1 5\n"));
        } else if (c.fault == Fault::kEraseFailsOnce) {
            ASSERT_TRUE(sim.Control("fail erase 1 5\n"));
        } else if (c.fault == Fault::kStuckAfterBackup) {
            // The cell goes bad once the old kernel is saved: at the first erase of its partition.
            const std::string stick = StuckBit(layout.parts[1].contents, newKernel, 1);
            ASSERT_FALSE(stick.empty());
            ASSERT_TRUE(sim.Control("at erase mtd1 0 " + stick));
        } else if (c.fault == Fault::kWindowRefused) {
            ASSERT_TRUE(sim.Control("fail request mtd0 SETGEOMETRY 5 1\n"));
        } else if (c.fault == Fault::kDumpFails) {
            ASSERT_TRUE(sim.Control("fail read mtd1 0 5 1\n"));
        }
        sandbox::RunOptions options;
        options.timeout = std::chrono::milliseconds(120000);
        std::vector<std::string> argv = {dir + "/mendrun"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, argv, options);
        EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith(c.progress));
        for (const std::string &text : c.logged) {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr(text)));
        }
        EXPECT_THAT(dev.read("/var/log/vexaupdate.log"),
                    HasSubstr(c.code == 0 ? std::string("Congratulations!! The update has been completed!!")
                                          : "Failed to accomplish the update! (errno = " +
                                                std::to_string(c.code) + ")"));
        if (c.fault == Fault::kKernelOutgrows) { // the ramdisk now starts one block later
            EXPECT_TRUE(sim.ChipBytes(kBase + kZImageOffset, static_cast<uint32_t>(bigKernel.size())) ==
                        bigKernel);
            EXPECT_TRUE(sim.ChipBytes(kBase + 0x48000, static_cast<uint32_t>(newRamdisk.size())) ==
                        newRamdisk);
        } else if (c.code == 0) { // the new kernel is in the flash
            EXPECT_TRUE(sim.ChipBytes(kBase + kZImageOffset, static_cast<uint32_t>(newKernel.size())) ==
                        newKernel);
        }
        if (c.fault == Fault::kWriteFailsOnce || c.fault == Fault::kEraseFailsOnce) { // it did fail once
            EXPECT_THAT(sim.Log(), HasSubstr("(injected)"));
        }
        if (c.fault == Fault::kNoDonor) { // not one erase or write was asked
            EXPECT_THAT(sim.Log(), Not(HasSubstr(" MEMERASE ")));
            EXPECT_THAT(sim.Log(), Not(HasSubstr("\nwrite ")));
        }
        EXPECT_EQ(sim.Image() == before, c.chipRestored);
        EXPECT_EQ(dev.exists(dir + "/b@ckup"), c.backupKept);
        if (c.fault == Fault::kStuckAfterBackup) { // the only copy of the old kernel
            EXPECT_TRUE(dev.exists(dir + "/b@ckup/mtd_zImage"));
        }
        if (c.earlierArchive) {
            EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar"));
            std::vector<std::string> names = dev.names(dir);
            names.erase(std::remove(names.begin(), names.end(), "b@ckup"), names.end());
            ASSERT_EQ(names.size(), patchFiles.size());
            for (const auto &[name, contents] : patchFiles) {
                EXPECT_EQ(dev.exists(dir + "/" + name) ? dev.read(dir + "/" + name) : "(missing)", contents)
                    << name;
            }
        }
    }
}

} // namespace
