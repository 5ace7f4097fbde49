// The update run of the real binary on a model that boots from an embedded disk: the boot
// partition "/dev/sda4" is an ext4 image on a loop device, which the run mounts at
// "/tmp/bootmnt" itself. A complete update leaves the new images and their list in the partition
// and the old ones in the volume's "vexab@ckup"; a failed install or verify puts the old images
// back before its code, a later failure of the raw flash too (on the partition mounted again),
// and a group update makes no backup and so restores nothing. A stop signal while the partition
// is written waits until it agrees with the rest again, and the copies into it survive a
// shutdown's SIGTERM to every process.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../platform/fake_cksum.h"
#include "boot_room.h"
#include "flash_sim.h"
#include "host_file.h"
#include "planted.h"
#include "platform.h"
#include "sandbox.h"
#include "small_flash.h"
#include "stop_gate.h"

namespace {

using e2e::kBase;
using e2e::kZImageOffset;
using e2e::Pattern;
using e2e::SmallLayout;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPatchDir[] = "/volume1/upd@te";
constexpr char kCheck[] = "/check"; // the partition, mounted again after the run to look at it

const std::string kOldZImage = "old kernel image of the boot partition";
const std::string kRdGz = "ramdisk as the partition keeps it";
const std::string kOldVendor = "old vendor blob";
const std::string kNewZImage = "new kernel image, version 2";
const std::string kNewRdBin = "new ramdisk wrapped for the loader";
const std::string kNewVendor = "new vendor blob";

// The list the partition holds after a complete install: the rows' lines in row order.
std::string NewList()
{
    return ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
           ChecksumListLine(kNewVendor, "vendor");
}

// "stick <chip offset> <bit> 0" for the first bit of the kernel partition that is 0 in the old
// image and 1 in the new one: the new image cannot be written there, the old one can.
std::string StuckBit(const std::vector<uint8_t> &oldImage, const std::string &newImage)
{
    for (size_t i = 0; i < oldImage.size() && i < newImage.size(); ++i) {
        const auto n = static_cast<unsigned char>(newImage[i]);
        for (int b = 0; b < 8; ++b) {
            if (((oldImage[i] >> b) & 1) == 0 && ((n >> b) & 1) == 1) {
                return "stick " + std::to_string(kZImageOffset + i) + " " + std::to_string(b) + " 0\n";
            }
        }
    }
    return "";
}

using e2e::ReadHostFile;

enum class Fault {
    kNone,
    kNoVendorLine,   // the patch's list has no "vendor" line: the install fails after the kernel
    kWrongKernel,    // the patch's list pins another kernel: the verify fails
    kKernelCellStuck // the raw flash refuses the new kernel after the boot partition was written
};

// The model, its records, the patch (with the list `list`) and the tools the run meets before
// the boot partition.
void DescribeEmmcModel(sandbox::Device &dev, const flashsim::ChipLayout &layout, const std::string &list)
{
    const std::string dir = kPatchDir;
    InstallFakeCksum(dev);
    dev.dir("/var/log")
        .dir("/initrd")
        .file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupport_emmc_boot=\"yes\"\n")
        .file("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                                       "productversion=\"6.1\"\nbuildnumber=\"7400\"\n")
        .file(dir + "/VERSION",
              "unique=\"vexa_x\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
              "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"1000\"\n"
              "packageextractsize=\"100\"\nindexdbextractsize=\"10\"\nvexahdpackimgextractsize=\"10\"\n")
        .file(dir + "/RedBoot.msys",
              std::string(layout.parts[0].contents.begin(), layout.parts[0].contents.end()))
        .file(dir + "/zImage", kNewZImage)
        .file(dir + "/rd.bin", kNewRdBin)
        .file(dir + "/vendor", kNewVendor)
        .file(dir + "/checksum.vexa", list);
    sandbox::FakeTool sfdisk("/sbin/sfdisk");
    sfdisk.script = "echo '/dev/sda1   2048  4982527  4980480  fd  Linux raid'\n";
    dev.tool(sfdisk);
}

// The boot partition as the running system left it: old kernel and vendor blob, the ramdisk under
// its partition name, and their list. It has the room to write each image beside the one it
// replaces, or not (then the images are overwritten in place).
std::string OldBootPartition(sandbox::Device &dev, bool room = true)
{
    const std::vector<sandbox::ImageFile> files = {
        {"zImage", kOldZImage},
        {"rd.gz", kRdGz},
        {"vendor", kOldVendor},
        {"checksum.vexa", ChecksumListLine(kOldZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
                              ChecksumListLine(kOldVendor, "vendor")}};
    return room ? dev.make_fs_image("ext4", 4, files) : e2e::ImageWithoutRoom(dev, files);
}

struct EmmcCase {
    const char *name;
    std::vector<std::string> args;
    Fault fault;
    bool flash; // a simulated raw flash (the run gets past "/dev/mtd5")
    int code;
    std::string progress;
    std::vector<std::string> atUnmount; // the progress line each unmount of the partition saw
    bool restored;                      // the partition holds the old images again
    std::string backupDir;              // where the old images were backed up; empty: nowhere
    std::vector<std::string> logged;
};

TEST(UpdateEmmc, BootPartitionInstalledRestoredOrLeft)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const EmmcCase cases[] = {
        {"complete update",
         {},
         Fault::kNone,
         true,
         0,
         "R:0:",
         {"P:50:"},
         false,
         "/volume1/vexab@ckup",
         {"The Emmc exist.", "==== Finish flash update ===="}},
        {"install fails",
         {},
         Fault::kNoVendorLine,
         false,
         16,
         "P:-16:",
         {"P:30:"},
         true,
         "/volume1/vexab@ckup",
         {"failed to install images", "Restoring [zImage]"}},
        {"verify fails",
         {},
         Fault::kWrongKernel,
         false,
         21,
         "P:-21:",
         {"P:40:"},
         true,
         "/volume1/vexab@ckup",
         {"failed to verify images", "Restoring [zImage]"}},
        // A group update backs nothing up, so nothing is restored: the new images stay.
        {"verify fails in a group update",
         {"-g"},
         Fault::kWrongKernel,
         false,
         21,
         "P:-21:",
         {"P:40:"},
         false,
         "",
         {"failed to verify images"}},
        // The rollback mounts the partition again for the restore and lets it go after.
        {"raw flash fails after the boot partition",
         {},
         Fault::kKernelCellStuck,
         true,
         20,
         "P:-20:",
         {"P:50:", "P:"},
         true,
         "/volume1/vexab@ckup",
         {"fail to patch new binaries!!", "Restoring [zImage]"}},
    };
    for (const EmmcCase &c : cases) {
        SCOPED_TRACE(c.name);
        const flashsim::ChipLayout layout = SmallLayout();
        flashsim::FlashSim sim(layout);
        if (c.flash) {
            ASSERT_EQ(sim.Start(), "");
        }
        sandbox::Device dev;
        if (c.flash) {
            e2e::BindSimulatedFlash(dev, sim);
            dev.bind(sim.ControlPath(), "/dev/flashctl");
        }
        const std::string dir = kPatchDir;
        std::string list = c.fault == Fault::kWrongKernel ? ChecksumListLine("another kernel", "zImage")
                                                          : ChecksumListLine(kNewZImage, "zImage");
        list += ChecksumListLine(kNewRdBin, "rd.bin") + ChecksumListLine(kRdGz, "rd.gz");
        if (c.fault != Fault::kNoVendorLine) {
            list += ChecksumListLine(kNewVendor, "vendor");
        }
        DescribeEmmcModel(dev, layout, list);
        // Each unmount notes the progress line of that moment, then really unmounts.
        dev.file("/usr/local/bin/umount-real", ReadHostFile("/usr/bin/umount"), 0755);
        sandbox::FakeTool umount("/bin/umount");
        umount.script = "case \"$*\" in *' /tmp/bootmnt')\n"
                        "    printf '%s\\n' \"$(cat /tmp/update.progress)\" >> /tmp/umount-seen ;;\n"
                        "esac\n"
                        "exec /usr/local/bin/umount-real \"$@\"\n";
        dev.tool(umount);
        const std::string image = OldBootPartition(dev);
        dev.block_device("/dev/sda4", image);
        const std::vector<uint8_t> chipBefore = c.flash ? sim.Image() : std::vector<uint8_t>();
        if (c.fault == Fault::kKernelCellStuck) {
            const std::string stick = StuckBit(layout.parts[1].contents, kNewZImage);
            ASSERT_FALSE(stick.empty());
            ASSERT_TRUE(sim.Control(stick));
        }

        std::vector<std::string> argv = {dir + "/mendrun"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, argv);

        EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith(c.progress));
        const std::vector<std::string> log = r.log_messages();
        for (const std::string &text : c.logged) {
            EXPECT_THAT(log, Contains(HasSubstr(text)));
        }
        if (c.backupDir.empty()) {
            EXPECT_THAT(log, Not(Contains(HasSubstr("Restoring ["))));
        }
        // Every mount of the partition was let go of, at the step the case ends in.
        std::vector<testing::Matcher<std::string>> seen;
        for (const std::string &line : c.atUnmount) {
            seen.push_back(StartsWith(line));
        }
        size_t cBootUnmounts = 0;
        for (const sandbox::ToolCall &call : dev.tool_calls("/bin/umount")) {
            if (call.argv.back() == "/tmp/bootmnt") {
                EXPECT_THAT(call.argv, ElementsAre(testing::_, "-R", "--", "/tmp/bootmnt"));
                ++cBootUnmounts;
            }
        }
        EXPECT_EQ(cBootUnmounts, c.atUnmount.size());
        std::vector<std::string> seenLines;
        std::istringstream seenText(dev.exists("/tmp/umount-seen") ? dev.read("/tmp/umount-seen") : "");
        for (std::string line; std::getline(seenText, line);) {
            seenLines.push_back(line);
        }
        EXPECT_THAT(seenLines, ElementsAreArray(seen));

        // The old images where the backup belongs, and nowhere in a group update.
        for (const char *backups : {"/volume1/vexab@ckup", "/tmp/vexab@ckup"}) {
            EXPECT_EQ(dev.exists(backups), c.backupDir == backups) << backups;
        }
        if (!c.backupDir.empty()) {
            EXPECT_EQ(dev.read(c.backupDir + "/zImage"), kOldZImage);
            EXPECT_EQ(dev.read(c.backupDir + "/rd.gz"), kRdGz);
            EXPECT_EQ(dev.read(c.backupDir + "/vendor"), kOldVendor);
        }

        dev.mount_image(kCheck, image);
        const std::string check = kCheck;
        EXPECT_EQ(dev.read(check + "/zImage"), c.restored ? kOldZImage : kNewZImage);
        EXPECT_EQ(dev.read(check + "/rd.gz"), kRdGz);
        // The ramdisk is installed under its image name, which the partition did not hold before:
        // the restore removes it and puts the old list back.
        if (c.restored) {
            EXPECT_FALSE(dev.exists(check + "/rd.bin"));
            EXPECT_EQ(dev.read(check + "/vendor"), kOldVendor);
            EXPECT_EQ(dev.read(check + "/checksum.vexa"), ChecksumListLine(kOldZImage, "zImage") +
                                                              ChecksumListLine(kRdGz, "rd.gz") +
                                                              ChecksumListLine(kOldVendor, "vendor"));
        } else {
            EXPECT_EQ(dev.read(check + "/rd.bin"), kNewRdBin);
            EXPECT_EQ(dev.read(check + "/vendor"), kNewVendor);
            EXPECT_EQ(dev.read(check + "/checksum.vexa"), c.fault == Fault::kWrongKernel
                                                              ? ChecksumListLine("another kernel", "zImage") +
                                                                    ChecksumListLine(kRdGz, "rd.gz") +
                                                                    ChecksumListLine(kNewVendor, "vendor")
                                                              : NewList());
        }
        if (c.flash) {
            EXPECT_EQ(sim.Image() == chipBefore, c.code != 0);
        }
    }
}

// The run's temporary files are private: whatever another user made beforehand at their former
// fixed names (the checksum reference, the partition's gathered list, the boot loader's padded
// copy) neither stops the complete update nor is written through, and no private name stays
// behind. The checksum reference is left at its name for later comparisons: what was planted
// there is replaced by root's, a directory excepted.
TEST(UpdateEmmc, CompleteUpdateWhateverStandsAtTheOldTemporaryNames)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::vector<std::string> planted = {"/tmp/cksum.tmp", "/tmp/checksum.vexa.tmp", "/tmp/imgbuff.tmp"};
    for (const sandbox::Planted kind : sandbox::kPlantedKinds) {
        SCOPED_TRACE(sandbox::planted_name(kind));
        const flashsim::ChipLayout layout = SmallLayout();
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        e2e::BindSimulatedFlash(dev, sim);
        dev.bind(sim.ControlPath(), "/dev/flashctl");
        DescribeEmmcModel(dev, layout,
                          ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
                              ChecksumListLine(kRdGz, "rd.gz") + ChecksumListLine(kNewVendor, "vendor"));
        const std::string image = OldBootPartition(dev);
        dev.block_device("/dev/sda4", image);
        for (const std::string &path : planted) {
            ASSERT_TRUE(sandbox::plant(dev, path, kind)) << path;
        }

        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {std::string(kPatchDir) + "/mendrun"});

        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("R:0:"));
        // The boot loader the flash already holds was recognised as such.
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Skipping RedBoot.msys")));
        for (const std::string &path : planted) {
            EXPECT_EQ(path == kszChecksumRef ? ChecksumReferenceLeft(dev, kind)
                                             : sandbox::planted_changes(dev, path, kind),
                      "")
                << path;
        }
        for (const std::string &name : dev.names("/tmp")) {
            for (const char *base : {"cksum.tmp.", "checksum.vexa.tmp.", "imgbuff.tmp."}) {
                EXPECT_THAT(name, Not(StartsWith(base))) << "left behind";
            }
        }
        dev.mount_image(kCheck, image);
        EXPECT_EQ(dev.read(std::string(kCheck) + "/checksum.vexa"), NewList());
        EXPECT_EQ(dev.read(std::string(kCheck) + "/zImage"), kNewZImage);
    }
}

// ---- A failed run puts the boot partition back as it was ----

// Every entry under a host directory: its kind, permission bits and contents, by relative path.
std::map<std::string, std::string> Tree(const std::string &root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry &ent : fs::recursive_directory_iterator(root)) {
        const auto perms = static_cast<unsigned>(ent.symlink_status().permissions());
        std::string what = "mode " + std::to_string(perms) + " ";
        if (ent.is_symlink()) {
            what += "link to " + fs::read_symlink(ent.path()).string();
        } else if (ent.is_directory()) {
            what += "directory";
        } else {
            what += "file " + ReadHostFile(ent.path().c_str());
        }
        tree[ent.path().string().substr(root.size())] = what;
    }
    return tree;
}

// Where the run fails once the boot partition was written.
enum class LateFailure {
    kInstallHalfDone, // no "vendor" line in the patch's list: the kernel and ramdisk are in
    kInstallAtSync,   // every image and the list are in, then "/bin/sync" fails
    kVerify,          // the patch's list pins another kernel
    kRawFlash,        // the raw flash refuses the new kernel
    kPostActions,     // the system archive does not decompress
};

struct LateFailureCase {
    const char *name;
    LateFailure failure;
    int code;
    const char *logged;
};

// What the boot partition and the volume's "vexab@ckup" hold before the run.
struct PartitionCase {
    const char *name;
    std::vector<sandbox::ImageFile> files;
    std::vector<std::pair<std::string, std::string>> oldBackups; // name, contents
    bool oneFreeInode; // blocks for every copy beside its target, an inode for one
};

// Runs the update on the partition `p` with the failure `c`; the partition's whole tree must be
// as before the run, and the backups this run's own.
void ExpectPartitionAsBefore(const PartitionCase &p, const LateFailureCase &c)
{
    const bool flash = c.failure == LateFailure::kRawFlash || c.failure == LateFailure::kPostActions;
    const flashsim::ChipLayout layout = SmallLayout();
    flashsim::FlashSim sim(layout);
    sandbox::Device dev;
    if (flash) {
        ASSERT_EQ(sim.Start(), "");
        e2e::BindSimulatedFlash(dev, sim);
        dev.bind(sim.ControlPath(), "/dev/flashctl");
    }
    std::string list =
        ChecksumListLine(c.failure == LateFailure::kVerify ? "another kernel" : kNewZImage, "zImage") +
        ChecksumListLine(kNewRdBin, "rd.bin") + ChecksumListLine(kRdGz, "rd.gz");
    if (c.failure != LateFailure::kInstallHalfDone) {
        list += ChecksumListLine(kNewVendor, "vendor");
    }
    DescribeEmmcModel(dev, layout, list);
    std::vector<std::string> argv = {std::string(kPatchDir) + "/mendrun"};
    if (c.failure == LateFailure::kInstallAtSync) {
        dev.tool(sandbox::FakeTool("/bin/sync", "", 1));
    } else if (c.failure == LateFailure::kPostActions) {
        dev.file(std::string(kPatchDir) + "/hda1.tgz", "not xz data");
        argv.push_back("-x");
    }
    for (const auto &[name, contents] : p.oldBackups) {
        dev.file("/volume1/vexab@ckup/" + name, contents);
    }
    const std::string image =
        p.oneFreeInode ? e2e::ImageWithOneFreeInode(dev, p.files) : dev.make_fs_image("ext4", 4, p.files);
    // The partition as it was, to compare with: a copy of the image before the run.
    const std::string before = dev.scratch_dir() + "/sda4-before.img";
    std::filesystem::copy_file(image, before);
    dev.block_device("/dev/sda4", image);
    const std::vector<uint8_t> chipBefore = flash ? sim.Image() : std::vector<uint8_t>();
    if (c.failure == LateFailure::kRawFlash) {
        const std::string stick = StuckBit(layout.parts[1].contents, kNewZImage);
        ASSERT_FALSE(stick.empty());
        ASSERT_TRUE(sim.Control(stick));
    }

    sandbox::Result r = dev.exec_host(MENDRUN_BINARY, argv);

    EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
    const std::vector<std::string> log = r.log_messages();
    EXPECT_THAT(log, Contains(HasSubstr(c.logged)));
    EXPECT_THAT(log, Contains(HasSubstr("Restoring [zImage]")));
    // The backups are this run's: none of a file the partition did not hold.
    for (const char *name : {"zImage", "rd.bin", "vendor", "checksum.vexa"}) {
        const std::string backup = std::string("/volume1/vexab@ckup/") + name;
        const auto held = std::find_if(p.files.begin(), p.files.end(),
                                       [&](const sandbox::ImageFile &f) { return f.path == name; });
        EXPECT_EQ(dev.exists(backup), held != p.files.end()) << backup;
        if (held != p.files.end() && dev.exists(backup)) {
            EXPECT_EQ(dev.read(backup), held->contents) << backup;
        }
    }
    dev.mount_image(kCheck, image).mount_image("/before", before);
    EXPECT_EQ(Tree(dev.host_path(kCheck)), Tree(dev.host_path("/before")));
    if (flash) {
        EXPECT_TRUE(sim.Image() == chipBefore); // the raw flash went back as well
    }
}

TEST(UpdateEmmc, FailedRunLeavesTheBootPartitionAsBefore)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string oldList = ChecksumListLine(kOldZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz");
    const LateFailureCase failures[] = {
        {"install stops half way", LateFailure::kInstallHalfDone, 16, "failed to install images"},
        {"install fails after the last write", LateFailure::kInstallAtSync, 16, "failed to install images"},
        {"verify fails", LateFailure::kVerify, 21, "failed to verify images"},
        {"raw flash fails", LateFailure::kRawFlash, 20, "fail to patch new binaries!!"},
        {"post-actions fail", LateFailure::kPostActions, 26, "==== Finish flash update ===="},
    };
    const PartitionCase partitions[] = {
        {"no rd.bin before",
         {{"zImage", kOldZImage},
          {"rd.gz", kRdGz},
          {"vendor", kOldVendor},
          {"checksum.vexa", oldList + ChecksumListLine(kOldVendor, "vendor")}},
         {},
         false},
        // The install writes "rd.bin" under a new name: its inode is the last one.
        {"one free inode",
         {{"zImage", kOldZImage},
          {"rd.gz", kRdGz},
          {"vendor", kOldVendor},
          {"checksum.vexa", oldList + ChecksumListLine(kOldVendor, "vendor")}},
         {},
         true},
        {"an earlier rd.bin",
         {{"zImage", kOldZImage},
          {"rd.gz", kRdGz},
          {"rd.bin", "ramdisk of an earlier install", 0600},
          {"vendor", kOldVendor},
          {"checksum.vexa", oldList + ChecksumListLine(kOldVendor, "vendor")}},
         {},
         false},
        // The partition holds neither "vendor" nor "rd.bin"; an earlier run left backups of both.
        {"stale backups of files the partition does not hold",
         {{"zImage", kOldZImage}, {"rd.gz", kRdGz}, {"checksum.vexa", oldList}},
         {{"vendor", "vendor blob of an earlier run"},
          {"rd.bin", "ramdisk of an earlier run"},
          {"checksum.vexa", "list of an earlier run"}},
         false},
    };
    for (const PartitionCase &p : partitions) {
        for (const LateFailureCase &c : failures) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            ExpectPartitionAsBefore(p, c);
        }
    }
}

// The boot partition's backup copies its files with their modes under the run's umask: a vfat
// partition shows every file 0777 to a run under umask 0, and an ext4 one may hold group-writable
// files under umask 002. The update completes all the same, with the old images backed up.
TEST(UpdateEmmc, CompleteUpdateWhateverTheUmask)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct UmaskCase {
        const char *name;
        mode_t umask;
        mode_t files; // the mode of every file of the partition
    } const cases[] = {
        {"umask 0, every file 0777 (as vfat shows them)", 0, 0777},
        {"umask 002, group-writable files", 002, 0664},
    };
    for (const UmaskCase &c : cases) {
        SCOPED_TRACE(c.name);
        const flashsim::ChipLayout layout = SmallLayout();
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        e2e::BindSimulatedFlash(dev, sim);
        DescribeEmmcModel(dev, layout,
                          ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
                              ChecksumListLine(kRdGz, "rd.gz") + ChecksumListLine(kNewVendor, "vendor"));
        const std::string image =
            dev.make_fs_image("ext4", 4,
                              {{"zImage", kOldZImage, c.files},
                               {"rd.gz", kRdGz, c.files},
                               {"vendor", kOldVendor, c.files},
                               {"checksum.vexa",
                                ChecksumListLine(kOldZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
                                    ChecksumListLine(kOldVendor, "vendor"),
                                c.files}});
        dev.block_device("/dev/sda4", image);

        // The run inherits the umask of the process that starts it.
        const mode_t mask = umask(c.umask);
        const sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {std::string(kPatchDir) + "/mendrun"});
        umask(mask);

        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(dev.read("/volume1/vexab@ckup/zImage"), kOldZImage);
        dev.mount_image(kCheck, image);
        EXPECT_EQ(dev.read(std::string(kCheck) + "/zImage"), kNewZImage);
        EXPECT_EQ(dev.read(std::string(kCheck) + "/checksum.vexa"), NewList());
    }
}

// What another user may leave at "/tmp/bootmnt" before the run makes it: the run must not mount
// the boot partition through it, nor back up or install anything, and ends with code 19.
struct PlantedMountPoint {
    const char *what;
    bool link;   // a link to "/srv/elsewhere", else a directory
    uid_t owner; // of that directory
};

TEST(UpdateEmmcMountPoint, PlantedLinkOrForeignDirectoryFailsBeforeAnythingIsMounted)
{
    SANDBOX_REQUIRE_LOOP();
    const PlantedMountPoint cases[] = {
        {"a link to another directory", true, 0},
        {"a directory of another user", false, 1000},
    };
    for (const PlantedMountPoint &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Device dev;
        const std::string dir = kPatchDir;
        DescribeEmmcModel(dev, SmallLayout(),
                          ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
                              ChecksumListLine(kRdGz, "rd.gz") + ChecksumListLine(kNewVendor, "vendor"));
        dev.dir("/srv/elsewhere");
        // Every mount is recorded, then really done.
        dev.file("/usr/local/bin/mount-real", ReadHostFile("/usr/bin/mount"), 0755);
        sandbox::FakeTool mount("/bin/mount");
        mount.script = "exec /usr/local/bin/mount-real \"$@\"\n";
        dev.tool(mount);
        const std::string image = OldBootPartition(dev);
        dev.block_device("/dev/sda4", image);
        if (c.link) {
            dev.symlink("/tmp/bootmnt", "/srv/elsewhere");
        } else {
            dev.dir("/tmp/bootmnt");
            const uid_t owner = c.owner;
            ASSERT_TRUE(
                dev.run([owner] { return chown("/tmp/bootmnt", owner, owner) == 0 ? 0 : 1; }).exited_with(0));
        }

        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {dir + "/mendrun"});

        EXPECT_TRUE(r.exited_with(19)) << r.describe();
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("P:-19:"));
        EXPECT_THAT(r.log_messages(),
                    Contains(HasSubstr("Mount point [/tmp/bootmnt] is not a directory owned by root")));
        EXPECT_THAT(dev.tool_calls("/bin/mount"), testing::IsEmpty());
        EXPECT_FALSE(dev.exists("/srv/elsewhere/zImage"));
        EXPECT_FALSE(dev.exists("/volume1/vexab@ckup"));
        dev.mount_image(kCheck, image);
        const std::string check = kCheck;
        EXPECT_EQ(dev.read(check + "/zImage"), kOldZImage);
        EXPECT_FALSE(dev.exists(check + "/rd.bin"));
    }
}

// ---- A stop signal while the boot partition is written ----

// Starts the binary with argv on the device; the run ends within two minutes.
std::future<sandbox::Result> StartRun(sandbox::Device &dev, const std::vector<std::string> &argv)
{
    return std::async(std::launch::async, [&dev, argv] {
        sandbox::RunOptions options;
        options.timeout = std::chrono::milliseconds(120000);
        return dev.exec_host(MENDRUN_BINARY, argv, options);
    });
}

// A copy of the host image in the scratch area, to mount and look at beside the device's own.
std::string CopyOf(const sandbox::Device &dev, const std::string &image, const char *name)
{
    const std::string copy = dev.scratch_dir() + "/" + name;
    std::filesystem::copy_file(image, copy);
    return copy;
}

// Which step of the partition's writing the stop signal comes in.
enum class StopIn {
    kInstallKernel,   // the install's copy of the new kernel
    kRestoreKernel,   // the restore's copy of the old kernel
    kRollbackMount,   // the rollback's mount of the partition (its second mount)
    kInstallSync,     // the install's sync, once every image is copied
    kVerifiedUnmount, // the unmount of the partition once its images verified, before the raw flash
};

struct EmmcStop {
    const char *name;
    const char *option; // of the run, or null
    bool noVendorLine;  // the install fails after the kernel and ramdisk
    bool brokenArchive; // the post-actions fail
    bool flash;         // a simulated raw flash (the run gets past "/dev/mtd5")
    StopIn at;
    bool everyProcess; // a shutdown's SIGTERM to every process, else to the run alone
    int code;          // what the run reports before the signal ends it
    const char *progress;
    bool restored; // the partition (and the raw flash) as before the run, else updated
};

// The stop waits until the partition, the raw flash and the volume agree again: a stop during the
// install fails it and the old images go back; the copies into the partition survive a shutdown's
// SIGTERM; the restore after failed post-actions is not cut either. A group update has nothing to
// go back to and completes. Then the signal ends the run. Not only the copies: every program the
// run starts under its hold (here the install's sync) survives a shutdown's SIGTERM.
TEST(UpdateEmmc, AStopSignalWaitsUntilTheBootPartitionAgrees)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const EmmcStop cases[] = {
        {"SIGTERM to every process while the install copies the kernel", nullptr, false, false, false,
         StopIn::kInstallKernel, true, 16, "P:-16:", true},
        {"SIGTERM to the run alone while the install copies the kernel", nullptr, false, false, false,
         StopIn::kInstallKernel, false, 16, "P:-16:", true},
        {"SIGTERM to every process while a failed install's restore copies the kernel", nullptr, true, false,
         false, StopIn::kRestoreKernel, true, 16, "P:-16:", true},
        {"SIGTERM to every process while the rollback copies the kernel", "-x", false, true, true,
         StopIn::kRestoreKernel, true, 26, "C:-26:", true},
        {"SIGTERM to the run alone while the rollback copies the kernel", "-x", false, true, true,
         StopIn::kRestoreKernel, false, 26, "C:-26:", true},
        {"SIGTERM to every process while a group update's install copies the kernel", "-g", false, false,
         true, StopIn::kInstallKernel, true, 0, "R:0:", false},
        {"SIGTERM to the run alone while the rollback mounts the partition", "-x", false, true, true,
         StopIn::kRollbackMount, false, 26, "C:-26:", true},
        {"SIGTERM to every process while the rollback mounts the partition", "-x", false, true, true,
         StopIn::kRollbackMount, true, 26, "C:-26:", true},
        {"SIGTERM to every process while the install syncs", nullptr, false, false, false,
         StopIn::kInstallSync, true, 16, "P:-16:", true},
        {"SIGTERM to every process while a group update's install syncs", "-g", false, false, true,
         StopIn::kInstallSync, true, 0, "R:0:", false},
        // Held since the install: obeyed before the raw flash is even read.
        {"SIGTERM to the run alone while the verified partition is unmounted", nullptr, false, false, true,
         StopIn::kVerifiedUnmount, false, 16, "P:-16:", true},
    };
    for (const EmmcStop &c : cases) {
        SCOPED_TRACE(c.name);
        const flashsim::ChipLayout layout = SmallLayout();
        flashsim::FlashSim sim(layout);
        sandbox::Device dev;
        if (c.flash) {
            ASSERT_EQ(sim.Start(), "");
            e2e::BindSimulatedFlash(dev, sim);
        }
        std::string list = ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
                           ChecksumListLine(kRdGz, "rd.gz");
        if (!c.noVendorLine) {
            list += ChecksumListLine(kNewVendor, "vendor");
        }
        DescribeEmmcModel(dev, layout, list);
        std::vector<std::string> argv = {std::string(kPatchDir) + "/mendrun"};
        if (c.option != nullptr) {
            argv.push_back(c.option);
        }
        if (c.brokenArchive) {
            dev.file(std::string(kPatchDir) + "/hda1.tgz", "not xz data");
        }
        if (c.at == StopIn::kRollbackMount) {
            e2e::InstallStopGate(dev, "/bin/mount", "/usr/bin/mount", "/dev/sda4", 2);
        } else if (c.at == StopIn::kInstallSync) {
            e2e::InstallStopGate(dev, "/bin/sync", "/usr/bin/sync", "");
        } else if (c.at == StopIn::kVerifiedUnmount) {
            e2e::InstallStopGate(dev, "/bin/umount", "/usr/bin/umount", "/tmp/bootmnt");
        } else {
            e2e::InstallStopGate(dev, "/bin/cp", "/usr/bin/cp",
                                 c.at == StopIn::kInstallKernel ? "-- zImage /tmp/bootmnt"
                                                                : "vexab@ckup/zImage /tmp/bootmnt/zImage");
        }
        // The tool copies into the partition where it has no room for a copy beside the target.
        const bool copiedByTheTool = c.at == StopIn::kInstallKernel || c.at == StopIn::kRestoreKernel;
        const std::string image = OldBootPartition(dev, !copiedByTheTool);
        const std::string before = CopyOf(dev, image, "sda4-before.img");
        dev.block_device("/dev/sda4", image);
        const std::vector<uint8_t> chipBefore = c.flash ? sim.Image() : std::vector<uint8_t>();

        // The binary and its copies inherit this process's action for SIGTERM: its default.
        const e2e::DefaultAction dfl(SIGTERM);
        ASSERT_TRUE(dfl.Set());
        auto run = StartRun(dev, argv);
        // The copy is the run's own child.
        e2e::GatePids at;
        const bool held = e2e::WaitAtStopGate(dev, run, &at);
        if (held) {
            kill(at.parent, SIGTERM);
            if (c.everyProcess) {
                kill(at.tool, SIGTERM);
            }
        }
        e2e::OpenStopGate(dev);
        const sandbox::Result r = run.get();
        ASSERT_TRUE(held) << "not held: " << r.describe();

        EXPECT_EQ(r.term_signal, SIGTERM) << r.describe();
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith(c.progress));
        const std::vector<std::string> log = r.log_messages();
        EXPECT_THAT(log, Contains(HasSubstr("interrupted by signal 15")));
        EXPECT_THAT(log, Not(Contains(HasSubstr("fail to install patch."))));
        EXPECT_THAT(log, Not(Contains(HasSubstr("Restore [zImage] fail"))));
        EXPECT_THAT(log, Not(Contains(HasSubstr("Cmd [/bin/sync] fail"))));
        if (c.code != 0) {
            const std::string failure =
                "Failed to accomplish the update! (errno = " + std::to_string(c.code) + ")";
            EXPECT_THAT(log, Contains(HasSubstr(failure)));
            EXPECT_THAT(dev.read("/var/log/vexaupdate.log"), HasSubstr(failure));
        } else {
            EXPECT_THAT(log, Contains(HasSubstr("Congratulations!! The update has been completed!!")));
        }
        EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar"));
        dev.mount_image(kCheck, image);
        const std::string check = kCheck;
        if (c.restored) {
            dev.mount_image("/before", before);
            EXPECT_EQ(Tree(dev.host_path(kCheck)), Tree(dev.host_path("/before")));
        } else {
            EXPECT_EQ(dev.read(check + "/zImage"), kNewZImage);
            EXPECT_EQ(dev.read(check + "/rd.bin"), kNewRdBin);
            EXPECT_EQ(dev.read(check + "/checksum.vexa"), NewList());
        }
        if (c.flash) {
            EXPECT_EQ(sim.Image() == chipBefore, c.restored);
        }
        if (c.at == StopIn::kVerifiedUnmount) {
            EXPECT_THAT(log, Not(Contains(HasSubstr("number of partitions"))));
        }
        EXPECT_TRUE(dev.exists(std::string(kPatchDir) + "/zImage"));
    }
}

// ---- A cut after the boot partition's install, then retries ----

// A run killed in the raw flash's first write has installed the boot partition whole: it verifies
// against its new list, and the volume's backup holds the only whole old images. A retry of the
// same patch keeps that backup whatever the partition holds, so when it fails after its own raw
// write (the post-actions, 26) or in it (a kernel cell the new image cannot be written to, 20),
// the boot partition and the raw flash both end as before the first run. A retry after that
// completes, and its success ends the backup's list: a run after it backs up the new images
// afresh, and when it fails they stay.
TEST(UpdateEmmcCut, ARetryAfterACutAtTheRawFlashPutsTheOldBootImagesBack)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct FailingRetry {
        const char *name;
        int code;
    } const rows[] = {
        {"a retry whose post-actions fail", 26},
        {"a retry whose raw flash fails", 20},
    };
    const std::string dir = kPatchDir;
    const std::string kept = "keep the backup in /volume1/vexab@ckup";
    for (const FailingRetry &row : rows) {
        SCOPED_TRACE(row.name);
        const flashsim::ChipLayout layout = SmallLayout();
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        e2e::BindSimulatedFlash(dev, sim);
        DescribeEmmcModel(dev, layout,
                          ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
                              ChecksumListLine(kRdGz, "rd.gz") + ChecksumListLine(kNewVendor, "vendor"));
        const std::string image = OldBootPartition(dev);
        dev.mount_image("/before", CopyOf(dev, image, "sda4-before.img"));
        dev.block_device("/dev/sda4", image);
        const std::vector<uint8_t> chipBefore = sim.Image();

        // The cut: the run is killed in the raw flash's first write, which the driver then
        // carries out.
        ASSERT_TRUE(sim.Control("hold write 1"));
        std::future<sandbox::Result> cut = StartRun(dev, {dir + "/mendrun"});
        const pid_t held = sim.WaitHeld(std::chrono::milliseconds(120000));
        if (held > 0) {
            kill(held, SIGKILL);
        }
        ASSERT_TRUE(sim.Control("release"));
        const sandbox::Result cutRun = cut.get();
        ASSERT_GT(held, 0) << cutRun.describe();
        ASSERT_EQ(cutRun.term_signal, SIGKILL) << cutRun.describe();
        ASSERT_TRUE(sim.Image() != chipBefore);
        // The next boot finds the partition new and verifying.
        dev.mount_image("/cut", CopyOf(dev, image, "sda4-cut.img"));
        EXPECT_EQ(dev.read("/cut/zImage"), kNewZImage);
        const sandbox::Result boot = dev.run([] {
            std::printf("0x%04X", VEXAPatchChecksumVerify("/cut"));
            return 0;
        });
        EXPECT_EQ(boot.out, "0x0000") << boot.describe();

        // The failing retry puts the old images back, on the partition and in the raw flash.
        std::vector<std::string> argv = {dir + "/mendrun"};
        if (row.code == 26) {
            dev.file(dir + "/hda1.tgz", "not xz data");
            argv.push_back("-x");
        } else {
            const std::string stick = StuckBit(layout.parts[1].contents, kNewZImage);
            ASSERT_FALSE(stick.empty());
            ASSERT_TRUE(sim.Control(stick));
        }
        const sandbox::Result failed = StartRun(dev, argv).get();
        EXPECT_TRUE(failed.exited_with(row.code)) << failed.describe();
        EXPECT_THAT(failed.log_messages(), Contains(HasSubstr(kept)));
        dev.mount_image("/failed", CopyOf(dev, image, "sda4-failed.img"));
        EXPECT_EQ(Tree(dev.host_path("/failed")), Tree(dev.host_path("/before")));
        EXPECT_TRUE(sim.Image() == chipBefore);

        // A retry that completes: the old images were put back whole, so it backs them up afresh,
        // and its success ends the backup's list.
        ASSERT_TRUE(sim.Control("clear"));
        if (dev.exists(dir + "/hda1.tgz")) {
            dev.remove(dir + "/hda1.tgz");
        }
        const sandbox::Result done = StartRun(dev, {dir + "/mendrun"}).get();
        EXPECT_TRUE(done.exited_with(0)) << done.describe();
        EXPECT_THAT(done.log_messages(), Not(Contains(HasSubstr(kept))));
        EXPECT_FALSE(dev.exists("/volume1/vexab@ckup/backup.list"));
        const std::vector<uint8_t> chipDone = sim.Image();

        // A run after the success backs up the new images: when it fails, they stay.
        dev.file(dir + "/hda1.tgz", "not xz data");
        const sandbox::Result again = StartRun(dev, {dir + "/mendrun", "-x"}).get();
        EXPECT_TRUE(again.exited_with(26)) << again.describe();
        EXPECT_THAT(again.log_messages(), Not(Contains(HasSubstr(kept))));
        EXPECT_EQ(dev.read("/volume1/vexab@ckup/zImage"), kNewZImage);
        EXPECT_TRUE(sim.Image() == chipDone);
        dev.mount_image("/again", CopyOf(dev, image, "sda4-again.img"));
        EXPECT_EQ(dev.read("/again/zImage"), kNewZImage);
        EXPECT_EQ(dev.read("/again/checksum.vexa"), NewList());
    }
}

// ---- Before the raw flash's first write, the boot partition goes back ----

// What ends the run after the boot partition got its new images and before the raw flash is
// written: a stop held since the install (the run alone holds the flash: it reads it itself), or a
// fault of the raw flash that the simulator injects.
struct BeforeRawWrite {
    const char *name;
    const char *option;  // of the run, or null
    const char *control; // the simulator's control line
    bool stop;           // SIGTERM to the run once the operation `control` holds is reached
    int code;
    bool restored; // the partition as before the run, else it keeps the new images
};

TEST(UpdateEmmc, StopOrFailureBeforeTheRawWritePutsTheBootPartitionBack)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const BeforeRawWrite cases[] = {
        {"SIGTERM while the backup reads the kernel partition", nullptr, "hold read mtd1 0", true, 16, true},
        {"a read fault in the backup of the ramdisk partition", nullptr, "fail read mtd2 0 5 1", false, 15,
         true},
        {"a refused window reset", nullptr, "fail request mtd1 SETGEOMETRY 1 1", false, 19, true},
        {"an unreadable partition directory", nullptr, "fail read mtd5 0 5 1", false, 18, true},
        // A group update made no backup to put back.
        {"a group update's refused window reset", "-g", "fail request mtd1 SETGEOMETRY 1 1", false, 19,
         false},
    };
    for (const BeforeRawWrite &c : cases) {
        SCOPED_TRACE(c.name);
        const flashsim::ChipLayout layout = SmallLayout();
        flashsim::FlashSim sim(layout);
        ASSERT_EQ(sim.Start(), "");
        sandbox::Device dev;
        e2e::BindSimulatedFlash(dev, sim);
        DescribeEmmcModel(dev, layout, NewList() + ChecksumListLine(kNewRdBin, "rd.bin"));
        std::vector<std::string> argv = {std::string(kPatchDir) + "/mendrun"};
        if (c.option != nullptr) {
            argv.push_back(c.option);
        }
        const std::string image = OldBootPartition(dev);
        const std::string before = CopyOf(dev, image, "sda4-before.img");
        dev.block_device("/dev/sda4", image);
        const std::vector<uint8_t> chipBefore = sim.Image();
        ASSERT_TRUE(sim.Control(c.control));
        const e2e::DefaultAction dfl(SIGTERM);
        ASSERT_TRUE(dfl.Set());

        auto run = StartRun(dev, argv);
        if (c.stop) {
            const pid_t held = sim.WaitHeld(std::chrono::milliseconds(120000));
            if (held > 0) {
                kill(held, SIGTERM);
            }
            ASSERT_TRUE(sim.Control("release"));
            ASSERT_GT(held, 0) << "not held";
        }
        const sandbox::Result r = run.get();

        if (c.stop) {
            EXPECT_EQ(r.term_signal, SIGTERM) << r.describe();
        } else {
            EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        }
        const std::string failure =
            "Failed to accomplish the update! (errno = " + std::to_string(c.code) + ")";
        const std::vector<std::string> log = r.log_messages();
        EXPECT_THAT(log, Contains(HasSubstr(failure)));
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("P:-" + std::to_string(c.code) + ":"));
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(),
                          [](const std::string &l) { return l.find("interrupted by signal 15") != l.npos; }),
            c.stop ? 1 : 0);
        // Nothing of the raw flash was written.
        EXPECT_TRUE(sim.Image() == chipBefore);
        EXPECT_THAT(sim.Log(), Not(HasSubstr("MEMERASE")));
        EXPECT_THAT(log, Not(Contains(HasSubstr("fail to patch new binaries"))));
        // A copy is looked at: the next run mounts the partition itself.
        dev.mount_image(kCheck, CopyOf(dev, image, "sda4-after.img"));
        const std::string check = kCheck;
        if (c.restored) {
            EXPECT_THAT(log, Contains(HasSubstr("Restoring [zImage]")));
            dev.mount_image("/before", before);
            EXPECT_EQ(Tree(dev.host_path(kCheck)), Tree(dev.host_path("/before")));
        } else {
            EXPECT_EQ(dev.read(check + "/zImage"), kNewZImage);
        }
        if (!c.restored) {
            continue;
        }

        // The next run backs up the old images again and completes.
        const sandbox::Result again = dev.exec_host(MENDRUN_BINARY, {std::string(kPatchDir) + "/mendrun"});
        EXPECT_TRUE(again.exited_with(0)) << again.describe();
        EXPECT_EQ(dev.read("/volume1/vexab@ckup/zImage"), kOldZImage);
        dev.mount_image("/again", image);
        EXPECT_EQ(dev.read("/again/zImage"), kNewZImage);
        EXPECT_EQ(dev.read("/again/checksum.vexa"), NewList());
    }
}

// ---- A cut install, then retries ----

// A SIGKILL half-way through the kernel's copy in place (a partition without the room for a copy
// beside it) leaves the partition's kernel torn and the whole old one only in the backup. The next
// boot finds the partition not verifying against its list; a retry of the same patch keeps that
// backup rather than saving the torn kernel over it, so when the retry fails after its install
// the restore puts the whole old kernel back; a retry after that completes.
TEST(UpdateEmmcCut, ARetryAfterAnInstallCutHalfWayThroughTheKernelPutsTheWholeOldKernelBack)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::vector<uint8_t> oldBytes = Pattern(120000, 21);
    const std::vector<uint8_t> newBytes = Pattern(120000, 22);
    const std::string oldKernel(oldBytes.begin(), oldBytes.end());
    const std::string newKernel(newBytes.begin(), newBytes.end());
    const flashsim::ChipLayout layout = SmallLayout();
    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    e2e::BindSimulatedFlash(dev, sim);
    const std::string dir = kPatchDir;
    DescribeEmmcModel(dev, layout,
                      ChecksumListLine(newKernel, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
                          ChecksumListLine(kRdGz, "rd.gz") + ChecksumListLine(kNewVendor, "vendor"));
    dev.file(dir + "/zImage", newKernel);
    const std::string oldList = ChecksumListLine(oldKernel, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
                                ChecksumListLine(kOldVendor, "vendor");
    const std::string image = e2e::ImageWithoutRoom(
        dev, {{"zImage", oldKernel}, {"rd.gz", kRdGz}, {"vendor", kOldVendor}, {"checksum.vexa", oldList}});
    const std::string before = CopyOf(dev, image, "sda4-before.img");
    dev.block_device("/dev/sda4", image);
    // The install's copy of the kernel writes half of it, then the run and the copy are killed.
    // The half is written out to the image before the kill: the test reads a copy of the image
    // file, and the run's mount of it, gone with the run, may not have written its cache back yet.
    dev.file("/usr/local/libexec/real-cp", ReadHostFile("/usr/bin/cp"), 0755);
    sandbox::FakeTool cp("/bin/cp");
    cp.script = "if [ \"$*\" = '-f -- zImage /tmp/bootmnt' ] && [ ! -e /tmp/cut-done ]; then\n"
                "    : > /tmp/cut-done\n"
                "    head -c 60000 zImage > /tmp/bootmnt/zImage\n"
                "    /usr/bin/sync -f /tmp/bootmnt/zImage\n"
                "    kill -9 $PPID\n"
                "    kill -9 $$\n"
                "fi\n"
                "exec /usr/local/libexec/real-cp \"$@\"\n";
    dev.tool(cp);

    const sandbox::Result cutRun = dev.exec_host(MENDRUN_BINARY, {dir + "/mendrun"});
    ASSERT_EQ(cutRun.term_signal, SIGKILL) << cutRun.describe();
    EXPECT_THAT(cutRun.log_messages(), Contains(HasSubstr("/tmp/bootmnt: images are overwritten in place")));
    EXPECT_EQ(dev.read("/volume1/vexab@ckup/zImage"), oldKernel);

    // The next boot reads the partition: the kernel is torn, and the partition does not verify.
    dev.mount_image(kCheck, CopyOf(dev, image, "sda4-cut.img"));
    EXPECT_EQ(dev.read(std::string(kCheck) + "/zImage"), newKernel.substr(0, 60000));
    const sandbox::Result boot = dev.run([] {
        std::printf("0x%04X", VEXAPatchChecksumVerify(kCheck));
        return 0;
    });
    EXPECT_NE(boot.out, "0x0000") << boot.describe();

    // A retry whose install fails after its last copy ("/bin/sync"): the restore puts the old
    // images back from the backup the cut run left.
    dev.file("/usr/local/libexec/real-sync", ReadHostFile("/usr/bin/sync"), 0755);
    dev.tool(sandbox::FakeTool("/bin/sync", "", 1));
    const sandbox::Result failed = dev.exec_host(MENDRUN_BINARY, {dir + "/mendrun"});
    EXPECT_TRUE(failed.exited_with(16)) << failed.describe();
    const std::vector<std::string> log = failed.log_messages();
    EXPECT_THAT(log, Contains(HasSubstr("keep the backup in /volume1/vexab@ckup")));
    EXPECT_THAT(log, Contains(HasSubstr("failed to install images")));
    dev.mount_image("/restored", CopyOf(dev, image, "sda4-restored.img")).mount_image("/before", before);
    EXPECT_EQ(dev.read("/restored/zImage"), oldKernel);
    EXPECT_EQ(Tree(dev.host_path("/restored")), Tree(dev.host_path("/before")));

    // A retry that completes.
    sandbox::FakeTool sync("/bin/sync");
    sync.script = "exec /usr/local/libexec/real-sync \"$@\"\n";
    dev.tool(sync);
    const sandbox::Result done = dev.exec_host(MENDRUN_BINARY, {dir + "/mendrun"});
    EXPECT_TRUE(done.exited_with(0)) << done.describe();
    dev.mount_image("/done", image);
    EXPECT_EQ(dev.read("/done/zImage"), newKernel);
    EXPECT_EQ(dev.read("/done/checksum.vexa"), ChecksumListLine(newKernel, "zImage") +
                                                   ChecksumListLine(kRdGz, "rd.gz") +
                                                   ChecksumListLine(kNewVendor, "vendor"));
}

} // namespace
