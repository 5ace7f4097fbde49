// The post-actions write out what they placed on the volume before the run may report success.
// Whether data reached the disk cannot be seen from inside a test, so this executable interposes
// syncfs() at link time: each call notes the directory it was asked for and the names in it at
// that moment, and can be made to fail. It is the only definition of syncfs() here; no other
// interposer may be added to this executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../platform/fake_cksum.h"
#include "../payloads.h"
#include "no_room.h"
#include "platform.h"
#include "post_actions.h"
#include "sandbox.h"
#include "settings.h"
#include "update_run.h"

namespace {

std::vector<std::string> g_syncs;
int g_syncErrno = 0;

// What the sync of the volume's root ("/volume1") meets besides its failure: the file system of
// the patch directory full from then on, the volume read-only from then on (what ext4 does with
// errors=remount-ro), or a power cut.
enum class AtVolumeSync { kFail, kPatchFull, kReadOnly, kCut };
std::optional<AtVolumeSync> g_atVolumeSync;

// A path whose presence the sync of the volume's root notes (whether it stood then).
std::string g_watchAtVolumeSync;
bool g_watchedAtVolumeSync = false;

// "<directory>: <its names, sorted>".
std::string DirectoryAndNames(int fd)
{
    char szLink[64];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::read_symlink(szLink, ec);
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        names.insert(e.path().filename().string());
    }
    std::string text = dir.string() + ":";
    for (const std::string &name : names) {
        text += " " + name;
    }
    return text;
}

} // namespace

extern "C" int syncfs(int fd)
{
    g_syncs.push_back(DirectoryAndNames(fd));
    if (!g_watchAtVolumeSync.empty() && g_syncs.back().rfind("/volume1:", 0) == 0) {
        g_watchedAtVolumeSync = access(g_watchAtVolumeSync.c_str(), F_OK) == 0;
    }
    if (g_atVolumeSync && g_syncs.back().rfind("/volume1:", 0) == 0) {
        switch (*g_atVolumeSync) {
        case AtVolumeSync::kFail:
            break;
        case AtVolumeSync::kPatchFull:
            (void)sandbox::use_up_room("/patchfs/fill");
            break;
        case AtVolumeSync::kReadOnly:
            (void)mount(nullptr, "/volume1", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
            break;
        case AtVolumeSync::kCut:
            kill(getpid(), SIGKILL);
            break;
        }
        errno = EIO;
        return -1;
    }
    if (g_syncErrno != 0) {
        errno = g_syncErrno;
        return -1;
    }
    return static_cast<int>(syscall(SYS_syncfs, fd));
}

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kPatch[] = "/volume1/upd@te";

// The volume is synced once, after the archive, its checksum line and every payload are in
// place; a sync that fails fails the phase, and nothing it may have lost is left on the volume:
// what was moved out of the patch directory goes back there, so that the next run has it.
TEST(VolumeSync, TheVolumeIsSyncedAfterEverythingIsPlaced)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool decompress;
        int syncErrno;
        int code;
        const char *archive; // on the volume at the sync
    };
    const Case cases[] = {
        {"moved archive", false, 0, 0, "VexaUpgrade.tar.gz"},
        {"decompressed archive", true, 0, 0, "VexaUpgrade.tar"},
        {"the sync fails", false, EIO, 26, "VexaUpgrade.tar.gz"},
        {"the sync fails after the decompression", true, EIO, 26, "VexaUpgrade.tar"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        InstallFakeCksum(dev);
        // A model without the system-migration copy: only the volume is written.
        dev.file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nportnode=\"yes\"\n");
        const std::string patch = kPatch;
        const std::vector<std::pair<std::string, std::string>> carried = {
            {"/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), std::string(64 << 10, 's'))},
            {"/packages/a.spk", "pkg"},
            {"/indexdb.txz", "index"},
            {"/vexahdpack_img.txz", "img"},
            {"/sas_fw_upgrade_tool", "tool"},
        };
        dev.volume("/volume1", 4 << 20);
        for (const auto &[name, contents] : carried) {
            dev.file(patch + name, contents, 0755);
        }
        const bool decompress = c.decompress;
        const int syncErrno = c.syncErrno;
        sandbox::Result r = dev.run([decompress, syncErrno] {
            std::snprintf(gszUpdtVolume, sizeof gszUpdtVolume, "%s", "/volume1");
            g_syncErrno = syncErrno;
            PATCH_VERSION_INFO info{};
            info.extractsize = 64;
            UPDT_RUN_OPTIONS opt{};
            opt.fAlwaysDecompress = decompress ? 1 : 0;
            const int32_t code = UPDTPostActions(kPatch, &info, &opt);
            for (const std::string &sync : g_syncs) {
                std::printf("%s\n", sync.c_str());
            }
            return code;
        });
        ASSERT_TRUE(r.exited_with(c.code)) << r.describe();
        EXPECT_EQ(r.out, std::string("/volume1: ") + c.archive +
                             " VexaUpgradeIndexdb.txz VexaUpgradePackages VexaUpgradeVexahdpackImg.txz "
                             "checksum.vexa sas_fw_upgrade_tool upd@te\n");
        if (c.code == 0) {
            continue;
        }
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Failed to sync /volume1 [Input/output error]")));
        for (const char *name :
             {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradePackages", "VexaUpgradeIndexdb.txz",
              "VexaUpgradeVexahdpackImg.txz", "sas_fw_upgrade_tool"}) {
            EXPECT_FALSE(dev.exists(std::string("/volume1/") + name)) << name;
        }
        for (const auto &[name, contents] : carried) {
            EXPECT_EQ(dev.exists(patch + name) ? dev.read(patch + name) : "(missing)", contents) << name;
        }
    }
}

// The volume's sync fails where the moves back meet trouble, and the rollback removes the upgrade
// files a second time. With the patch's file system full, every payload stays whole on the volume
// and that is said once per file, in the system log and the update log; with the volume read-only,
// each is copied back and the patch is whole, nothing nested in it. A run cut at the sync, retried
// with a sync that fails: the cut run's moves go back into the patch. Each time a retry with the
// trouble gone places every payload whole on the volume, with the archive's line.
struct TroubleCase {
    const char *name;
    const char *patch;
    AtVolumeSync at;
    payloads::Where after; // where the payloads are after the failed run
};

int PostActionsOf(const std::string &patch, std::optional<AtVolumeSync> at, bool fRollBack)
{
    std::snprintf(gszUpdtVolume, sizeof gszUpdtVolume, "%s", "/volume1");
    std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", patch.c_str());
    g_atVolumeSync = at;
    const PATCH_VERSION_INFO info{};
    const UPDT_RUN_OPTIONS opt{};
    const int32_t code = UPDTPostActions(patch.c_str(), &info, &opt);
    if (code != 0 && fRollBack) {
        UPDTRemoveUpgradeFiles();
    }
    g_atVolumeSync.reset();
    std::printf("0x%04X\n", VEXAPatchChecksumVerify("/volume1"));
    std::fflush(stdout);
    return code;
}

TEST(VolumeSync, WhatCannotGoBackStaysWholeAndTheRetryCompletes)
{
    SANDBOX_REQUIRE();
    const TroubleCase cases[] = {
        {"the patch's file system full at the move back", "/patchfs/upd@te", AtVolumeSync::kPatchFull,
         payloads::Where::kOnVolume},
        {"the volume read-only at the sync", "/patchfs/upd@te", AtVolumeSync::kReadOnly,
         payloads::Where::kInPatch},
        {"the volume read-only at the sync, the patch on it", "/volume1/upd@te", AtVolumeSync::kReadOnly,
         payloads::Where::kOnVolume},
        {"a cut at the sync, a retry whose sync fails", "/volume1/upd@te", AtVolumeSync::kCut,
         payloads::Where::kInPatch},
        {"a cut at the sync, a retry whose sync fails, the patch elsewhere", "/patchfs/upd@te",
         AtVolumeSync::kCut, payloads::Where::kInPatch},
    };
    for (const TroubleCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        InstallFakeCksum(dev);
        dev.file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nportnode=\"yes\"\n");
        dev.volume("/volume1", 4 << 20).volume("/patchfs", 4 << 20).dir("/var/log");
        const std::string patch = c.patch;
        const std::vector<payloads::Payload> every =
            payloads::Every(sandbox::xz_of(dev.scratch_dir(), std::string(16 << 10, 's')));
        payloads::Put(dev, patch, every);

        const AtVolumeSync at = c.at;
        sandbox::Result r = dev.run([&patch, at] { return PostActionsOf(patch, at, true); });
        if (at == AtVolumeSync::kCut) {
            ASSERT_EQ(r.term_signal, SIGKILL) << r.describe();
            EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kAnywhere), "");
            r = dev.run([&patch] { return PostActionsOf(patch, AtVolumeSync::kFail, true); });
        }
        ASSERT_TRUE(r.exited_with(26)) << r.describe();
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, c.after), "");
        // Nothing can be removed from a read-only volume: what is on it stays beside the patch.
        if (at == AtVolumeSync::kReadOnly) {
            EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kOnVolume), "");
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Read-only file system")));
        }
        // What could not go back is said once, in both logs, and only of what stayed.
        const std::string updateLog =
            dev.exists("/var/log/vexaupdate.log") ? dev.read("/var/log/vexaupdate.log") : "";
        for (const payloads::Payload &p : every) {
            const std::string said = "back to " + patch + "/" + p.source + ": it stays where it is";
            const size_t expected = c.after == payloads::Where::kOnVolume ? 1 : 0;
            EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                                    [&said](const sandbox::LogLine &l) {
                                        return l.message.find(said) != std::string::npos;
                                    }),
                      static_cast<std::ptrdiff_t>(expected))
                << said;
            size_t inUpdateLog = 0;
            for (size_t pos = updateLog.find(said); pos != std::string::npos;
                 pos = updateLog.find(said, pos + 1)) {
                ++inUpdateLog;
            }
            EXPECT_EQ(inUpdateLog, expected) << said;
        }

        if (at == AtVolumeSync::kPatchFull) {
            dev.remove("/patchfs/fill");
        }
        r = dev.run([&patch] { return PostActionsOf(patch, std::nullopt, false); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0x0000\n");
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kOnVolume), "");
    }
}

// The patch's file system without room for the record of a move (no block for its bytes, or no
// inode for its name), as a patch on a file system of its own may be when the post-actions start:
// nothing leaves the patch without its record, but a copy whose source stays needs none. Every
// payload is copied to the volume and stays whole in the patch, the archive moved or decompressed,
// and the update completes; a run after it that fails leaves the patch whole. With the room back, a
// run cut at the volume's sync, a retry whose sync fails and a clean retry: every payload whole,
// byte for byte, at each step.
enum class NoRoom { kBlocks, kInodes };

// Takes the room of the file system at `mount` (its blocks, or a tmpfs's inodes: as many as it uses
// now), or gives it back: false when it cannot.
bool PatchFsRoom(const char *szMount, std::optional<NoRoom> noRoom)
{
    const std::string filler = std::string(szMount) + "/fill";
    struct statfs fs {};
    if (statfs(szMount, &fs) != 0) {
        return false;
    }
    if (!noRoom) {
        (void)unlink(filler.c_str());
        return fs.f_type != TMPFS_MAGIC ||
               mount(nullptr, szMount, nullptr, MS_REMOUNT, "nr_inodes=100000") == 0;
    }
    if (*noRoom == NoRoom::kBlocks) {
        return sandbox::use_up_room(filler);
    }
    const std::string options = "nr_inodes=" + std::to_string(fs.f_files - fs.f_ffree);
    return mount(nullptr, szMount, nullptr, MS_REMOUNT, options.c_str()) == 0;
}

TEST(VolumeSync, ACopyWithoutItsRecordKeepsItsSource)
{
    SANDBOX_REQUIRE_LOOP();
    const struct {
        const char *name;
        NoRoom noRoom;
        bool ext4; // the patch's file system an ext4 image, else a tmpfs
        bool decompress;
    } cases[] = {
        {"no block for the record, the archive moved", NoRoom::kBlocks, false, false},
        {"no inode for the record, the archive moved", NoRoom::kInodes, false, false},
        {"no block for the record, the archive decompressed", NoRoom::kBlocks, false, true},
        {"no inode for the record, the archive decompressed", NoRoom::kInodes, false, true},
        {"an ext4 without a block for the record, the archive moved", NoRoom::kBlocks, true, false},
        {"an ext4 without a block for the record, the archive decompressed", NoRoom::kBlocks, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        InstallFakeCksum(dev);
        dev.file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nportnode=\"yes\"\n");
        dev.volume("/volume1", 4 << 20);
        if (c.ext4) {
            dev.mount_image("/patchfs", dev.make_fs_image("ext4", 8, {}));
        } else {
            dev.volume("/patchfs", 4 << 20);
        }
        const std::string patch = "/patchfs/upd@te";
        const std::string system(16 << 10, 's');
        const std::vector<payloads::Payload> every =
            payloads::Every(sandbox::xz_of(dev.scratch_dir(), system));
        payloads::Put(dev, patch, every);
        const bool decompress = c.decompress;
        // The post-actions and, on 26, the rollback's undo; what the archive became on the volume.
        const auto run = [&patch, decompress](std::optional<AtVolumeSync> at, std::optional<NoRoom> noRoom) {
            if (noRoom && !PatchFsRoom("/patchfs", noRoom)) {
                return 100;
            }
            std::snprintf(gszUpdtVolume, sizeof gszUpdtVolume, "%s", "/volume1");
            std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", patch.c_str());
            g_atVolumeSync = at;
            PATCH_VERSION_INFO info{};
            info.extractsize = 16;
            UPDT_RUN_OPTIONS opt{};
            opt.fAlwaysDecompress = decompress ? 1 : 0;
            const int32_t code = UPDTPostActions(patch.c_str(), &info, &opt);
            if (code != 0) {
                UPDTRemoveUpgradeFiles();
            }
            g_atVolumeSync.reset();
            return static_cast<int>(code);
        };
        const payloads::Where inPatch = payloads::Where::kInPatch;
        // The payloads besides a decompressed archive, whose "hda1.tgz" never goes to the volume.
        std::vector<payloads::Payload> copied = every;
        if (decompress) {
            copied.erase(copied.begin());
        }

        const NoRoom noRoom = c.noRoom;
        sandbox::Result r = dev.run([&run, noRoom] {
            const int code = run(std::nullopt, noRoom);
            std::printf("0x%04X\n", VEXAPatchChecksumVerify("/volume1"));
            std::fflush(stdout);
            return code;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0x0000\n");
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("fail to record the move of ")));
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, inPatch), "");
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", copied, payloads::Where::kOnVolume), "");
        if (decompress) {
            EXPECT_EQ(dev.read("/volume1/VexaUpgrade.tar"), system);
        }

        r = dev.run([&run] { return run(AtVolumeSync::kFail, {}); });
        EXPECT_TRUE(r.exited_with(26)) << r.describe();
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, inPatch), "");
        for (const payloads::Payload &p : every) {
            EXPECT_FALSE(dev.exists("/volume1/" + p.target)) << p.target;
        }

        r = dev.run(
            [&run] { return PatchFsRoom("/patchfs", std::nullopt) ? run(AtVolumeSync::kCut, {}) : 100; });
        EXPECT_EQ(r.term_signal, SIGKILL) << r.describe();
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kAnywhere), "");

        r = dev.run([&run] { return run(AtVolumeSync::kFail, {}); });
        EXPECT_TRUE(r.exited_with(26)) << r.describe();
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, inPatch), "");

        // The record stands while the volume is written out, and stays once the update is on disk:
        // a later run of the patch that fails puts the payloads back by it.
        r = dev.run([&run, &patch] {
            g_watchAtVolumeSync = patch + "/.mendrun-moved";
            const int code = run(std::nullopt, {});
            std::printf("0x%04X record at the sync %d, after %d\n", VEXAPatchChecksumVerify("/volume1"),
                        g_watchedAtVolumeSync, access(g_watchAtVolumeSync.c_str(), F_OK) == 0);
            std::fflush(stdout);
            return code;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0x0000 record at the sync 1, after 1\n");
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every,
                                  decompress ? payloads::Where::kAnywhere : payloads::Where::kOnVolume),
                  "");
        if (decompress) {
            EXPECT_EQ(dev.read("/volume1/VexaUpgrade.tar"), system);
            for (const payloads::Payload &p : every) {
                EXPECT_EQ(p.source == "hda1.tgz", dev.exists(patch + "/" + p.source)) << p.source;
            }
        }
    }
}

} // namespace
