// The embedded disk's boot partition as a cut leaves it, and what the next run makes of it. The
// partition is an ext4 file system of 1 KiB blocks mounted at "/tmp/bootmnt", with kernels of
// 600,000 bytes: one of 4 MiB has the room to write each image beside the one it replaces, one of
// 1 MiB has not, and there the images are overwritten in place. A cut in the middle of a copy is a
// SIGKILL: in the run's own process by the link-time write stand-in (a copy beside its target), in
// the copying tool by a fake "/bin/cp" that writes half and kills the run with itself (in place).
// After each cut the next boot reads the partition against its own list, and a retry of the same
// patch that fails after its install must put the whole old images back from the backup the cut
// run left, whatever the cut left on the partition (torn, or new and verifying); a retry after it
// completes. Each run removes the copies a cut run left beside their targets, and only those: what
// another tool keeps there under a name alike ("zImage.backup") stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../../e2e/host_file.h"
#include "../../platform/fake_cksum.h"
#include "boot_partition.h"
#include "cut_stand_in.h"
#include "patch_info.h"
#include "platform.h"
#include "sandbox.h"
#include "settings.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPatch[] = "/volume1/upd@te";
constexpr char kMnt[] = "/tmp/bootmnt";
constexpr char kBackup[] = "/volume1/vexab@ckup";

// Bytes that differ from seed to seed all along, so that half a copy is neither file.
std::string Bytes(size_t cb, uint32_t seed)
{
    std::string s(cb, '\0');
    uint32_t x = seed * 2654435761u + 1u;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

const std::string kOldZImage = Bytes(600000, 1);
const std::string kNewZImage = Bytes(600000, 2);
const std::string kRdGz = Bytes(20000, 3);
const std::string kNewRdBin = Bytes(20000, 4);
const std::string kOldVendor = Bytes(20000, 5);
const std::string kNewVendor = Bytes(20000, 6);

using Files = std::map<std::string, std::string>;

// What an administrator or another tool keeps beside the images, under names of the form "<name>."
// and six letters: it stays through every run, cut or not.
const std::string kTheirKernel = "an administrator's copy of a kernel";
const std::string kTheirList = "an administrator's copy of a list";

Files OldPartition()
{
    return {{"zImage", kOldZImage},
            {"rd.gz", kRdGz},
            {"vendor", kOldVendor},
            {"checksum.vexa", ChecksumListLine(kOldZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
                                  ChecksumListLine(kOldVendor, "vendor")},
            {"zImage.backup", kTheirKernel},
            {"checksum.vexa.backup", kTheirList}};
}

Files NewPartition()
{
    return {{"zImage", kNewZImage},
            {"rd.gz", kRdGz},
            {"rd.bin", kNewRdBin},
            {"vendor", kNewVendor},
            {"checksum.vexa", ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
                                  ChecksumListLine(kNewVendor, "vendor")},
            {"zImage.backup", kTheirKernel},
            {"checksum.vexa.backup", kTheirList}};
}

// The files of the partition as the test sees them, lost+found aside.
Files PartitionFiles(const sandbox::Device &dev)
{
    Files files;
    for (const std::string &name : dev.names(kMnt)) {
        if (name != "lost+found") {
            files[name] = dev.read(std::string(kMnt) + "/" + name);
        }
    }
    return files;
}

// A fake "/bin/cp" that cuts the copy named in "/etc/cut-at" ("install <target>" or
// "restore <target>": the restore copies from the backup) after half its bytes, killing the run
// and itself, once; every other copy is the real one. The half is written out to the image before
// the kill, so what the test sees of the partition does not hang on when its cache is written back.
sandbox::FakeTool CuttingCp()
{
    sandbox::FakeTool cp("/bin/cp");
    cp.script = "prev=; src=\n"
                "for a; do src=$prev; prev=$a; done\n"
                "t=$prev\n"
                "[ -d \"$t\" ] && t=\"$t/${src##*/}\"\n"
                "case \"$src\" in /volume1/vexab@ckup/*) phase=restore ;; *) phase=install ;; esac\n"
                "if [ \"$phase $t\" = \"$(cat /etc/cut-at 2>/dev/null)\" ]; then\n"
                "    rm -f /etc/cut-at\n"
                "    size=$(wc -c < \"$src\")\n"
                "    head -c $((size / 2)) \"$src\" > \"$t\"\n"
                "    /usr/bin/sync -f \"$t\"\n"
                "    kill -9 $PPID\n"
                "    kill -9 $$\n"
                "fi\n"
                "exec /usr/local/libexec/real-cp \"$@\"\n";
    return cp;
}

// The model, the patch and the partition, with the room for copies beside their targets or not.
void Describe(sandbox::Device &dev, bool room)
{
    InstallFakeCksum(dev);
    const std::string patch = kPatch;
    dev.file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupport_emmc_boot=\"yes\"\n")
        .file("/etc.defaults/VERSION",
              "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"42000\"\n")
        .volume("/volume1", 8 << 20)
        .file(patch + "/VERSION",
              "unique=\"vexa_x\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
              "buildnumber=\"43000\"\nextractsize=\"1\"\npackageextractsize=\"0\"\n"
              "indexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n")
        .file(patch + "/zImage", kNewZImage)
        .file(patch + "/rd.bin", kNewRdBin)
        .file(patch + "/vendor", kNewVendor)
        .file(patch + "/checksum.vexa",
              ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
                  ChecksumListLine(kRdGz, "rd.gz") + ChecksumListLine(kNewVendor, "vendor"));
    dev.file("/usr/local/libexec/real-cp", e2e::ReadHostFile("/usr/bin/cp"), 0755).tool(CuttingCp());
    std::vector<sandbox::ImageFile> files;
    for (const auto &[name, contents] : OldPartition()) {
        files.push_back({name, contents});
    }
    dev.mount_image(kMnt, dev.make_fs_image("ext4", room ? 4 : 1, files, 1024));
}

struct Rows {
    PATCH_INFO rows[kcUpdtEmmcRows];
    Rows()
    {
        for (int32_t i = 0; i < kcUpdtEmmcRows; ++i) {
            rows[i] = gkUpdtEmmcPatchRows[i];
        }
        std::snprintf(gszUpdtVolume, sizeof gszUpdtVolume, "%s", "/volume1");
    }
};

sandbox::RunOptions InPatch()
{
    sandbox::RunOptions opt;
    opt.cwd = kPatch;
    opt.timeout = std::chrono::milliseconds(120000);
    return opt;
}

// The next boot's look at the partition: its verdict against its own list.
std::string NextBootVerdict(sandbox::Device &dev)
{
    return dev
        .run([] {
            std::printf("0x%04X", VEXAPatchChecksumVerify(kMnt));
            return 0;
        })
        .out;
}

struct CutCase {
    const char *name;
    bool room;
    bool inRestore;    // the cut is in the restore after a complete install, else in the install
    const char *file;  // the partition's file whose copy is cut
    int writeNo;       // the write of the copy beside it that is cut (room only)
    bool verifies;     // the next boot finds the partition verifying against its list
};

TEST(BootPartitionCut, ARetryPutsTheWholeOldImagesBackWhateverTheCutLeft)
{
    SANDBOX_REQUIRE_LOOP();
    const CutCase cases[] = {
        // A copy beside its target: each file is old or new, never torn.
        {"room, install, zImage half written", true, false, "zImage", 18, true},
        {"room, install, rd.bin", true, false, "rd.bin", 1, false},
        {"room, install, vendor", true, false, "vendor", 1, false},
        {"room, install, list", true, false, "checksum.vexa", 1, false},
        // The restore cut before its first rename leaves the complete new partition, which verifies:
        // the retry keeps the backup all the same, and its restore puts the old images back.
        {"room, restore, zImage half written", true, true, "zImage", 18, true},
        {"room, restore, rd.gz", true, true, "rd.gz", 1, false},
        {"room, restore, vendor", true, true, "vendor", 1, false},
        {"room, restore, list", true, true, "checksum.vexa", 1, false},
        // In place: the cut file is torn, and only the backup holds it whole.
        {"no room, install, zImage half written", false, false, "zImage", 0, false},
        {"no room, install, rd.bin", false, false, "rd.bin", 0, false},
        {"no room, install, vendor", false, false, "vendor", 0, false},
        {"no room, install, list", false, false, "checksum.vexa", 0, false},
        {"no room, restore, zImage half written", false, true, "zImage", 0, false},
        {"no room, restore, rd.gz", false, true, "rd.gz", 0, false},
        {"no room, restore, vendor", false, true, "vendor", 0, false},
        {"no room, restore, list", false, true, "checksum.vexa", 0, false},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Describe(dev, c.room);
        const std::string target = std::string(kMnt) + "/" + c.file;
        cut::Controls controls;
        if (c.room) {
            controls.killPath = std::string(kMnt) + "/.mendrun." + c.file + ".";
            controls.killAtWrite = c.writeNo;
        } else {
            dev.file("/etc/cut-at", std::string(c.inRestore ? "restore " : "install ") + target);
        }
        const bool inRestore = c.inRestore;
        const sandbox::Result cutRun = dev.run(
            [controls, inRestore] {
                Rows t;
                const int init = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
                if (!inRestore) {
                    cut::controls() = controls;
                }
                const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
                cut::controls() = controls;
                const int restore = VEXABootRestorePatch(t.rows, kcUpdtEmmcRows);
                std::printf("not cut: %d %d %d %d\n", init, backup, install, restore);
                return 0;
            },
            InPatch());
        ASSERT_EQ(cutRun.term_signal, SIGKILL) << cutRun.describe() << cutRun.out;
        EXPECT_THAT(
            cutRun.log_messages(),
            Contains(HasSubstr(c.room ? "images are written beside their targets and renamed over them"
                                      : "images are overwritten in place")));

        // What the cut left: with room every file old or new and whole; without, the cut file torn.
        const Files left = PartitionFiles(dev);
        const Files oldFiles = OldPartition();
        const Files newFiles = NewPartition();
        for (const auto &[name, contents] : left) {
            const bool whole = (oldFiles.count(name) != 0 && oldFiles.at(name) == contents) ||
                               (newFiles.count(name) != 0 && newFiles.at(name) == contents);
            if (std::regex_match(name, std::regex("\\.mendrun\\..*\\.[A-Za-z0-9]{6}"))) {
                EXPECT_TRUE(c.room) << "a private copy in place: " << name;
            } else if (c.room || name != c.file) {
                EXPECT_TRUE(whole) << name << " torn";
            } else {
                EXPECT_FALSE(whole) << name << " not cut";
            }
        }
        EXPECT_EQ(NextBootVerdict(dev) == "0x0000", c.verifies);

        // A retry of the same patch that fails after its install (as a verification or the raw
        // flash would): it keeps the cut run's backup, and the restore puts back what it holds and
        // then, every file back, ends the backup's list.
        const sandbox::Result retry = dev.run(
            [] {
                Rows t;
                const int init = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
                const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
                const int restore = VEXABootRestorePatch(t.rows, kcUpdtEmmcRows);
                std::printf("%d %d %d %d\n", init, backup, install, restore);
                return 0;
            },
            InPatch());
        ASSERT_TRUE(retry.exited_with(0)) << retry.describe();
        EXPECT_EQ(retry.out, "0 0 0 0\n");
        EXPECT_TRUE(PartitionFiles(dev) == oldFiles);
        EXPECT_EQ(dev.read(std::string(kBackup) + "/zImage"), kOldZImage);
        EXPECT_THAT(retry.log_messages(), Contains(HasSubstr("keep the backup in /volume1/vexab@ckup")));
        EXPECT_FALSE(dev.exists(std::string(kBackup) + "/backup.list"));
        EXPECT_EQ(NextBootVerdict(dev), "0x0000");

        // And a retry that completes.
        const sandbox::Result done = dev.run(
            [] {
                Rows t;
                const int init = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
                const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
                std::printf("%d %d %d %d\n", init, backup, install, VEXABootVerifyPatch(kMnt));
                return 0;
            },
            InPatch());
        EXPECT_EQ(done.out, "0 0 0 0\n") << done.describe();
        EXPECT_TRUE(PartitionFiles(dev) == newFiles);
    }
}

// The backup, its list and their names are on disk before the install's first write to the
// partition: one flush of the volume that holds every saved file and the list under its private
// name, then the list's name and its directory. With room each image is flushed under its
// private name before it takes its target's, the directory after; the list is the last renamed.
// In place, the partition is flushed before the list is written over; so it is when a kernel with
// a second name was written in place before the other images went beside their targets.
TEST(BootPartitionCut, TheBackupIsOnDiskBeforeTheInstallWrites)
{
    SANDBOX_REQUIRE_LOOP();
    struct Case {
        const char *name;
        bool room;
        bool secondName; // the kernel has a second name "zImage-6.1"
    };
    const Case cases[] = {
        {"room", true, false},
        {"no room", false, false},
        {"room, a kernel with a second name", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool room = c.room;
        sandbox::Device dev;
        Describe(dev, room);
        const bool secondName = c.secondName;
        const sandbox::Result r = dev.run(
            [secondName] {
                if (secondName && link("/tmp/bootmnt/zImage", "/tmp/bootmnt/zImage-6.1") != 0) {
                    return 1;
                }
                cut::controls().record = true;
                Rows t;
                const int init = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
                cut::events().push_back("-- install");
                const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
                std::printf("%d %d %d\n%s", init, backup, install, cut::EventLines().c_str());
                return 0;
            },
            InPatch());
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        ASSERT_EQ(r.out.substr(0, r.out.find('\n')), "0 0 0") << r.out;
        const std::vector<std::string> events = cut::EventsAfterFirstLine(r.out);
        const auto at = [&](const std::string &pattern) {
            for (size_t i = 0; i < events.size(); ++i) {
                if (std::regex_match(events[i], std::regex(pattern))) {
                    return static_cast<long>(i);
                }
            }
            return -1L;
        };
        const std::string dir = kBackup;
        const long flushed =
            at("syncfs " + dir +
               ": \\.mendrun\\.backup\\.list\\.[A-Za-z0-9]{6} checksum\\.vexa rd\\.gz vendor zImage");
        const long named =
            at("rename " + dir + "/\\.mendrun\\.backup\\.list\\.[A-Za-z0-9]{6} " + dir + "/backup\\.list");
        const long dirFlushed = at("fsync " + dir);
        const long install = at("-- install");
        EXPECT_GE(flushed, 0) << r.out;
        EXPECT_GT(named, flushed) << r.out;
        EXPECT_GT(dirFlushed, named) << r.out;
        EXPECT_GT(install, dirFlushed) << r.out;
        // The saved files are whole.
        EXPECT_EQ(dev.read(dir + "/zImage"), kOldZImage);
        EXPECT_EQ(dev.read(dir + "/checksum.vexa"), OldPartition().at("checksum.vexa"));
        if (room) {
            for (const char *name : {"zImage", "rd.bin", "vendor", "checksum.vexa"}) {
                if (!secondName || std::string(name) != "zImage") {
                    EXPECT_EQ(cut::LostByAPowerCut(events, std::string(kMnt) + "/" + name), "") << name;
                }
            }
            EXPECT_GT(at("rename .*/\\.mendrun\\.checksum\\.vexa\\.[A-Za-z0-9]{6} " + std::string(kMnt) +
                         "/checksum\\.vexa"),
                      at("rename .* " + std::string(kMnt) + "/vendor"));
        }
        if (!room || secondName) {
            EXPECT_GT(at("syncfs " + std::string(kMnt) + ":.*"), install) << r.out;
        }
        if (secondName) {
            EXPECT_GT(at("rename .* " + std::string(kMnt) + "/checksum\\.vexa"),
                      at("syncfs " + std::string(kMnt) + ":.*"))
                << r.out;
        }
        Files written = NewPartition();
        if (secondName) {
            written["zImage-6.1"] = kNewZImage;
        }
        EXPECT_TRUE(PartitionFiles(dev) == written);
    }
}

// A flush that fails stops or fails the step that needed it, on a partition without the room for
// copies beside their targets (in place, where the flushes alone put the files on disk):
// - a kept backup that cannot be flushed stops the backup, so nothing is installed over the only
//   whole old images while they may not be on disk;
// - the partition's new list is not copied in when the images before it could not be flushed: a
//   power cut would leave the list pinning images that are not on disk;
// - a restore whose flush fails answers -1 and keeps the backup's list, so that a retry keeps the
//   backup;
// - the removal of the backup's list that cannot be flushed answers -1: a power cut could bring
//   the list back.
TEST(BootPartitionCut, AFailedFlushStopsOrFailsTheStep)
{
    SANDBOX_REQUIRE_LOOP();
    enum class Step { kKeptBackup, kInstall, kRestore, kListRemoval };
    struct FlushCase {
        const char *name;
        Step step;
        const char *failing; // the path whose flush fails
        const char *result;  // what the run prints: the answers of its steps
        const char *logged;
    } const cases[] = {
        {"a kept backup", Step::kKeptBackup, kBackup, "backup -1",
         "cannot write /volume1/vexab@ckup to disk"},
        {"the partition before its list", Step::kInstall, kMnt, "install -1", "Cmd [/bin/cp -f "},
        {"the partition after the restore", Step::kRestore, kMnt, "restore -1",
         "cannot write /tmp/bootmnt to disk"},
        {"the removal of the backup's list", Step::kListRemoval, kBackup, "remove -1",
         "cannot write /volume1/vexab@ckup to disk"},
    };
    for (const FlushCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Describe(dev, false);
        const Step step = c.step;
        const std::string failing = c.failing;
        // The backup of an earlier, unfinished run of this patch, for the retry to keep.
        if (step == Step::kKeptBackup) {
            const sandbox::Result first = dev.run(
                [] {
                    Rows t;
                    VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                    return VEXABootBackupPatch(t.rows, kcUpdtEmmcRows) & 0xFF;
                },
                InPatch());
            ASSERT_TRUE(first.exited_with(0)) << first.describe();
        }
        const sandbox::Result r = dev.run(
            [step, failing] {
                Rows t;
                VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                if (step == Step::kKeptBackup) {
                    cut::controls().failFlushOf = failing;
                }
                const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
                if (step == Step::kKeptBackup) {
                    std::printf("backup %d", backup);
                    return 0;
                }
                if (step == Step::kListRemoval) {
                    cut::controls().failFlushOf = failing;
                    std::printf("remove %d", VEXABootBackupListRemove());
                    return 0;
                }
                if (step == Step::kInstall) {
                    cut::controls().failFlushOf = failing;
                }
                const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
                if (step == Step::kInstall) {
                    std::printf("install %d", install);
                    return 0;
                }
                cut::controls().failFlushOf = failing;
                std::printf("restore %d", VEXABootRestorePatch(t.rows, kcUpdtEmmcRows));
                return 0;
            },
            InPatch());
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.result);
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr(c.logged)));
        const Files files = PartitionFiles(dev);
        switch (step) {
        case Step::kKeptBackup:
        case Step::kListRemoval:
            // Nothing was installed over the old images.
            EXPECT_TRUE(files == OldPartition());
            break;
        case Step::kInstall:
            // The new images are in, the old list stays: the partition does not verify, and the
            // restore has the backup to put back.
            EXPECT_EQ(files.at("zImage"), kNewZImage);
            EXPECT_EQ(files.at("checksum.vexa"), OldPartition().at("checksum.vexa"));
            break;
        case Step::kRestore:
            EXPECT_TRUE(files == OldPartition());
            EXPECT_TRUE(dev.exists(std::string(kBackup) + "/backup.list"));
            break;
        }
    }
}

} // namespace
