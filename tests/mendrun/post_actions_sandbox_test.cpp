// Post-actions on the volume, called directly in the device-root sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../e2e/host_file.h"
#include "../platform/fake_cksum.h"
#include "execute.h"
#include "no_room.h"
#include "payloads.h"
#include "planted.h"
#include "platform.h"
#include "post_actions.h"
#include "progress.h"
#include "sandbox.h"
#include "settings.h"
#include "update_run.h"

namespace {
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kPatch[] = "/volume1/upd@te";

// Bytes that compress well but are not all alike.
std::string SystemBytes(size_t size)
{
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i) {
        bytes += "usr/lib/file" + std::to_string(i % 977) + " ";
    }
    bytes.resize(size);
    return bytes;
}

// A model, the device's cksum, and a patch directory with its archive.
void Model(sandbox::Device &dev, const std::string &extra = "")
{
    InstallFakeCksum(dev);
    dev.file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupportraid=\"no\"\n" + extra);
}

PATCH_VERSION_INFO Sizes(int64_t extract, int64_t others = 0)
{
    PATCH_VERSION_INFO info{};
    info.extractsize = extract;
    info.packageextractsize = others;
    info.indexdbextractsize = others;
    info.vexahdpackimgextractsize = others;
    return info;
}

void UseVolume(const char *szVolume)
{
    std::snprintf(gszUpdtVolume, sizeof gszUpdtVolume, "%s", szVolume);
}

int64_t FreeKB(const char *szPath)
{
    struct statfs fs {};
    statfs(szPath, &fs);
    return static_cast<int64_t>((static_cast<uint64_t>(fs.f_bsize) * fs.f_bavail) >> 10);
}

TEST(PostActions, DecompressOrMoveAtTheExactFreeSpaceBoundary)
{
    SANDBOX_REQUIRE_LOOP();
    sandbox::Device dev;
    Model(dev);
    const std::string system = SystemBytes(300 << 10);
    dev.mount_image("/volume1", dev.make_fs_image("ext4", 16, {}, 1024));
    dev.file(std::string(kPatch) + "/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), system));

    // Sizes that leave exactly 10239 KB and 10240 KB beyond them, split over the four sizes.
    sandbox::Result r = dev.run([] {
        UseVolume("/volume1");
        const int64_t free = FreeKB("/volume1");
        const PATCH_VERSION_INFO tight = Sizes(free - 10239 - 3, 1);
        const PATCH_VERSION_INFO enough = Sizes(free - 10240 - 3, 1);
        std::printf("%d %d\n", UPDTArchiveDecompressWanted(&tight, "/volume1", 0),
                    UPDTArchiveDecompressWanted(&enough, "/volume1", 0));
        // With exactly the room, decompressed, and its line verifies.
        std::printf("%d\n", UPDTPlaceSystemArchive(kPatch, "/volume1", &enough, 0));
        std::printf("0x%04X\n", VEXAPatchChecksumVerify("/volume1"));
        // With one KB less, moved.
        unlink("/volume1/VexaUpgrade.tar");
        const PATCH_VERSION_INFO tight2 = Sizes(FreeKB("/volume1") - 10239 - 3, 1);
        std::printf("%d\n", UPDTPlaceSystemArchive(kPatch, "/volume1", &tight2, 0));
        std::printf("0x%04X\n", VEXAPatchChecksumVerify("/volume1"));
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 1\n0\n0x0000\n0\n0x0000\n");
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Require ")));
    EXPECT_FALSE(dev.exists(std::string(kPatch) + "/hda1.tgz")); // moved the second time
    EXPECT_TRUE(dev.exists("/volume1/VexaUpgrade.tar.gz"));
    const std::string line = dev.read("/volume1/checksum.vexa");
    EXPECT_EQ(line.substr(0, line.find(" VexaUpgrade.tar.gz ")),
              std::to_string(FakeCksumCrc32(sandbox::xz_of(dev.scratch_dir(), system))) + " " +
                  std::to_string(sandbox::xz_of(dev.scratch_dir(), system).size()));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(PostActions, AlwaysDecompressThenPayloads)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Model(dev, "portnode=\"yes\"\n"); // no system-migration copy on this model
    const std::string system = SystemBytes(200 << 10);
    const std::string patch = kPatch;
    dev.volume("/volume1", 4 << 20)
        .file(patch + "/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), system))
        .file(patch + "/packages/a.spk", "pkg")
        .file(patch + "/indexdb.txz", "index")
        .file(patch + "/vexahdpack_img.txz", "img")
        .file(patch + "/sas_fw_upgrade_tool", "new tool", 0755)
        .file("/volume1/sas_fw_upgrade_tool/old", "old tool");
    sandbox::Result r = dev.run([] {
        UseVolume("/volume1");
        // Sizes far beyond the volume: only -x decompresses.
        const PATCH_VERSION_INFO info = Sizes(200, 1 << 30);
        UPDT_RUN_OPTIONS opt{};
        opt.fAlwaysDecompress = 1;
        return UPDTPostActions(kPatch, &info, &opt);
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev.read("/volume1/VexaUpgrade.tar"), system);
    EXPECT_TRUE(dev.exists(patch + "/hda1.tgz")); // a decompressed archive stays in the patch
    EXPECT_EQ(dev.read("/tmp/update.progress").substr(0, 5), "C:70:");
    EXPECT_EQ(dev.read("/volume1/VexaUpgradePackages/a.spk"), "pkg");
    EXPECT_EQ(dev.read("/volume1/VexaUpgradeIndexdb.txz"), "index");
    EXPECT_EQ(dev.read("/volume1/VexaUpgradeVexahdpackImg.txz"), "img");
    EXPECT_EQ(dev.read("/volume1/sas_fw_upgrade_tool"), "new tool");
    for (const char *moved : {"/packages", "/indexdb.txz", "/vexahdpack_img.txz", "/sas_fw_upgrade_tool"}) {
        EXPECT_FALSE(dev.exists(patch + moved)) << moved;
    }
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Decompress hda1.tgz to VexaUpgrade.tar")));
}

TEST(PostActions, FullVolumeDuringDecompression)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Model(dev);
    const std::string patch = kPatch;
    dev.volume("/volume1", 1 << 20)
        .file("/volume1/checksum.vexa", "from an earlier run\n")
        .file("/upd@te/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), SystemBytes(3 << 20)));
    sandbox::Result r = dev.run([] {
        UseVolume("/volume1");
        const PATCH_VERSION_INFO info = Sizes(3 << 10);
        return UPDTPlaceSystemArchive("/upd@te", "/volume1", &info, 1);
    });
    ASSERT_TRUE(r.exited_with(26)) << r.describe();
    EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar"));
    EXPECT_EQ(dev.read("/volume1/checksum.vexa"), "from an earlier run\n");
    EXPECT_TRUE(dev.exists("/upd@te/hda1.tgz"));
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("UPDTExecute(/usr/bin/xz -cd /upd@te/hda1.tgz > "
                                                     "/volume1/VexaUpgrade.tar) fail.")));
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Fail to move/extract hda1 and packages!!")));
}

TEST(PostActions, DecompressionNeverWritesThroughALink)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Model(dev);
    dev.volume("/volume1", 4 << 20)
        .file("/etc/victim", "keep me\n")
        .symlink("/volume1/VexaUpgrade.tar", "/etc/victim")
        .file("/upd@te/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), SystemBytes(10 << 10)));
    sandbox::Result r = dev.run([] {
        UseVolume("/volume1");
        const PATCH_VERSION_INFO info = Sizes(10);
        return UPDTPlaceSystemArchive("/upd@te", "/volume1", &info, 1);
    });
    // The link is removed, not followed: the archive is a file of its own in its place.
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev.read("/etc/victim"), "keep me\n");
    EXPECT_TRUE(S_ISREG(dev.mode("/volume1/VexaUpgrade.tar")));
    EXPECT_EQ(dev.read("/volume1/VexaUpgrade.tar"), SystemBytes(10 << 10));
}

// The checksum line is whole, or the archive fails: the moved archive goes back into the patch,
// and the volume keeps the list it had (none, or an earlier run's); no private name is left.
struct LineFailure {
    const char *name;
    const char *cksumOut; // what the device's cksum prints, exiting 1; null: the real one
    const char *earlierList;
    bool volumeFull; // no room left on the volume when the line is written
};

TEST(PostActions, MovedArchiveGoesBackWhenItsLineFails)
{
    SANDBOX_REQUIRE();
    const LineFailure cases[] = {
        {"cksum fails and prints nothing", "", nullptr, false},
        {"cksum prints a line but fails", "1234 567 VexaUpgrade.tar.gz\n", "from an earlier run\n", false},
        {"the volume full at the line", nullptr, "from an earlier run\n", true},
    };
    for (const LineFailure &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Model(dev);
        const std::string archive = sandbox::xz_of(dev.scratch_dir(), SystemBytes(10 << 10));
        if (c.cksumOut != nullptr) {
            dev.tool(sandbox::FakeTool("/usr/bin/cksum", c.cksumOut, 1));
        }
        // The room goes once the archive is moved (its move's record needs some), as its line's
        // checksum is taken.
        if (c.volumeFull) {
            sandbox::FakeTool cksum = FakeCksumTool();
            cksum.script = "/usr/bin/cat /dev/zero >/volume1/filler 2>/dev/null\n" + cksum.script;
            dev.tool(cksum);
        }
        // The patch on the volume: the archive moves by a rename, which needs no room.
        dev.volume("/volume1", 4 << 20).file("/volume1/upd@te/hda1.tgz", archive);
        if (c.earlierList != nullptr) {
            dev.file("/volume1/checksum.vexa", c.earlierList);
        }
        sandbox::Result r = dev.run([] {
            UseVolume("/volume1");
            const PATCH_VERSION_INFO info = Sizes(0); // no sizes: moved
            return UPDTPlaceSystemArchive("/volume1/upd@te", "/volume1", &info, 0);
        });
        ASSERT_TRUE(r.exited_with(26)) << r.describe();
        EXPECT_EQ(dev.read("/volume1/upd@te/hda1.tgz"), archive);
        EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar.gz"));
        if (c.earlierList != nullptr) {
            EXPECT_EQ(dev.read("/volume1/checksum.vexa"), c.earlierList);
        } else {
            EXPECT_FALSE(dev.exists("/volume1/checksum.vexa"));
        }
        for (const std::string &name : dev.names("/volume1")) {
            EXPECT_NE(name[0], '.') << name;
        }
        EXPECT_THAT(r.log_messages(),
                    Contains(HasSubstr("Failed to write checksum of /volume1/VexaUpgrade.tar.gz "
                                       "under /volume1")));
        EXPECT_THAT(dev.tool_calls("/usr/bin/cksum").at(0).argv,
                    ::testing::ElementsAre("/usr/bin/cksum", "-o", "3", "--", "VexaUpgrade.tar.gz"));
    }
}

// Also on a volume without a free inode (and none freed by the files removed first): taking a tree
// from its name needs none.
TEST(PostActions, RemoveUpgradeFilesKeepsTheList)
{
    SANDBOX_REQUIRE();
    for (const bool noInode : {false, true}) {
        SCOPED_TRACE(noInode ? "no free inode" : "inodes free");
        sandbox::Device dev;
        dev.volume("/volume1", 1 << 20);
        for (const char *name :
             {"VexaUpgradePackages/p.spk", "sas_fw_upgrade_tool", "checksum.vexa", "other"}) {
            dev.file(std::string("/volume1/") + name, "x");
        }
        for (const char *name : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradeIndexdb.txz",
                                 "VexaUpgradeVexahdpackImg.txz"}) {
            if (!noInode) {
                dev.file(std::string("/volume1/") + name, "x");
            }
        }
        sandbox::Result r = dev.run([noInode] {
            UseVolume("/volume1");
            if (noInode && !sandbox::use_up_inodes("/volume1")) {
                return 100;
            }
            UPDTRemoveUpgradeFiles();
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        for (const char *name :
             {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradeIndexdb.txz",
              "VexaUpgradeVexahdpackImg.txz", "VexaUpgradePackages", "sas_fw_upgrade_tool"}) {
            EXPECT_FALSE(dev.exists(std::string("/volume1/") + name)) << name;
        }
        EXPECT_TRUE(dev.exists("/volume1/checksum.vexa"));
        EXPECT_TRUE(dev.exists("/volume1/other"));
        EXPECT_THAT(payloads::PrivateNames(dev, "/volume1"), ::testing::IsEmpty());
    }
}

// An update undone after its post-actions placed everything (a failed sync of the volume, or the
// rollback of a later failure) moves back into the patch directory what the run moved out of it:
// the payloads and a moved archive have no other copy, and the next run of the same patch needs
// them. Only what this run moved goes there: a file an earlier run left on the volume is removed.
struct UndoCase {
    const char *name;
    int32_t fAlwaysDecompress; // else the archive is moved (no sizes)
    bool indexFromEarlierRun;  // the patch carries no index; the volume holds an earlier run's
};

TEST(PostActions, UndoneUpdateLeavesThePatchWhole)
{
    SANDBOX_REQUIRE();
    const UndoCase cases[] = {
        {"archive decompressed, every payload moved", 1, false},
        {"archive and every payload moved", 0, false},
        {"an earlier run's index on the volume", 0, true},
    };
    for (const UndoCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Model(dev, "portnode=\"yes\"\n");
        const std::string patch = kPatch;
        std::map<std::string, std::string> carried = {
            {"/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), SystemBytes(20 << 10))},
            {"/packages/a.spk", "pkg"},
            {"/indexdb.txz", "index"},
            {"/vexahdpack_img.txz", "img"},
            {"/sas_fw_upgrade_tool", "tool"},
        };
        if (c.indexFromEarlierRun) {
            carried.erase("/indexdb.txz");
            dev.file("/volume1/VexaUpgradeIndexdb.txz", "an earlier run's index");
        }
        dev.volume("/volume1", 4 << 20);
        for (const auto &[name, contents] : carried) {
            dev.file(patch + name, contents, 0755);
        }
        const int32_t fAlways = c.fAlwaysDecompress;
        sandbox::Result r = dev.run([fAlways] {
            UseVolume("/volume1");
            const PATCH_VERSION_INFO info = Sizes(0);
            UPDT_RUN_OPTIONS opt{};
            opt.fAlwaysDecompress = fAlways;
            if (UPDTPostActions(kPatch, &info, &opt) != 0 ||
                access("/volume1/VexaUpgradePackages", F_OK) != 0) {
                return 1;
            }
            UPDTRemoveUpgradeFiles();
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        for (const auto &[name, contents] : carried) {
            EXPECT_EQ(dev.exists(patch + name) ? dev.read(patch + name) : "(missing)", contents) << name;
        }
        EXPECT_FALSE(dev.exists(patch + "/indexdb.txz") && c.indexFromEarlierRun);
        for (const char *name :
             {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradePackages", "VexaUpgradeIndexdb.txz",
              "VexaUpgradeVexahdpackImg.txz", "sas_fw_upgrade_tool"}) {
            EXPECT_FALSE(dev.exists(std::string("/volume1/") + name)) << name;
        }
        EXPECT_TRUE(dev.exists("/volume1/checksum.vexa"));
    }
}

// Where the patch directory lies (on the volume, or on a file system of its own, as a patch
// directory given by the command's path may) and who may put names on the volume's root.
struct Layout {
    const char *name;
    const char *patch;
    bool patchFs; // "/patchfs", a file system of its own
    mode_t volumeMode;
    bool patchExt4 = false; // "/patchfs" an ext4 image, else a tmpfs as the volume is
};

constexpr Layout kLayouts[] = {
    {"patch on the volume, volume 0755", "/volume1/upd@te", false, 0755},
    {"patch on the volume, volume 1777", "/volume1/upd@te", false, 01777},
    {"patch on another file system, volume 0755", "/patchfs/upd@te", true, 0755},
    {"patch on another file system, volume 1777", "/patchfs/upd@te", true, 01777},
};

void Stand(sandbox::Device &dev, const Layout &layout, uint64_t cbVolume)
{
    dev.volume("/volume1", cbVolume).dir("/volume1", layout.volumeMode);
    if (layout.patchExt4) {
        dev.mount_image("/patchfs", dev.make_fs_image("ext4", 16, {}));
    } else if (layout.patchFs) {
        dev.volume("/patchfs", 8 << 20);
    }
}

// A file system of another kind than the volume's: there a directory's own size differs from its
// copy's.
constexpr Layout kExt4Patch{"patch on an ext4 file system, volume 0755", "/patchfs/upd@te", true, 0755, true};

// The post-actions of a run of the patch in szPatch onto "/volume1", the archive moved.
int PostActionsOf(const char *szPatch)
{
    UseVolume("/volume1");
    std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", szPatch);
    const PATCH_VERSION_INFO info = Sizes(0);
    const UPDT_RUN_OPTIONS opt{};
    return UPDTPostActions(szPatch, &info, &opt);
}

// A volume that runs out of room during a payload's move from another file system keeps nothing
// at that payload's name: the payload stays whole in the patch, and the run goes on.
TEST(PostActions, AFullVolumeKeepsNoHalfPayload)
{
    SANDBOX_REQUIRE();
    for (const Layout &layout : kLayouts) {
        if (!layout.patchFs) {
            continue;
        }
        SCOPED_TRACE(layout.name);
        sandbox::Device dev;
        Model(dev, "portnode=\"yes\"\n");
        // The archive, the packages and the index fit; the firmware-tool image does not.
        Stand(dev, layout, 192 << 10);
        const std::vector<payloads::Payload> every =
            payloads::Every(sandbox::xz_of(dev.scratch_dir(), SystemBytes(4 << 10)), 100 << 10);
        payloads::Put(dev, layout.patch, every);
        const std::string patch = layout.patch;
        sandbox::Result r = dev.run([&patch] { return PostActionsOf(patch.c_str()); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(payloads::Whole(dev, layout.patch, "/volume1", every, payloads::Where::kAnywhere), "");
        EXPECT_FALSE(dev.exists("/volume1/VexaUpgradeVexahdpackImg.txz"));
        EXPECT_TRUE(dev.exists("/volume1/VexaUpgradeIndexdb.txz"));
        EXPECT_THAT(payloads::PrivateNames(dev, "/volume1"), ::testing::IsEmpty());
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("mv vexahdpack_img.txz to /volume1/"
                                                         "VexaUpgradeVexahdpackImg.txz fail.")));
    }
}

// Cuts the run: on the first call of `tool` whose arguments hold `text`, SIGKILL to the run (the
// tool's parent) and to the tool, before the real tool (`realScript`, the shell that runs it) runs
// or just after it ended.
void InstallCut(sandbox::Device &dev, const std::string &tool, const std::string &realScript,
                const char *text, bool after)
{
    sandbox::FakeTool cut(tool);
    cut.script = "case \" $* \" in *'" + std::string(text) +
                 "'*)\n"
                 "    if [ ! -e /tmp/cut-done ]; then\n"
                 "        : > /tmp/cut-done\n" +
                 (after ? "        ( " + realScript + " )\n" : std::string()) +
                 "        kill -KILL $PPID; kill -KILL $$\n"
                 "    fi ;;\n"
                 "esac\n" +
                 realScript;
    dev.tool(cut);
}

// A power cut (SIGKILL to every process of the run) at each instant of a move between the patch
// directory and the volume leaves every payload whole under a name the next run uses; a retry
// that fails gives every one of them back to the patch, and a retry that succeeds places them
// all, with a checksum line that pins the archive, and leaves no private name behind. An earlier
// update's product at the name stays whole there while the payload is copied from another file
// system: the next start finds it, never an empty name held for the copy.
struct CutCase {
    const char *name;
    const char *tool; // "/bin/cp" (or the mv of a move), "/bin/rm", "/usr/bin/cksum"
    const char *text;
    bool after;
    bool acrossOnly; // only where the patch lies on another file system
    // An earlier update's package tree and firmware tool stand at their names, and the product name
    // of the payload whose copy is cut still holds the earlier one after the cut.
    const char *earlierAt = nullptr;
};

// An earlier update's products at the names of the package tree and the firmware tool.
const std::map<std::string, payloads::Tree> kEarlier = {
    {"VexaUpgradePackages", {{"old.spk", "an earlier update's package"}}},
    {"sas_fw_upgrade_tool", {{"", "#!/bin/sh\n# an earlier tool\n"}}},
};

TEST(PostActions, ACutRunLeavesEveryPayloadWholeAndItsRetriesAgree)
{
    SANDBOX_REQUIRE();
    const CutCase cases[] = {
        {"before the package copy", "/bin/cp", "upd@te/packages ", false, true},
        {"after the package copy", "/bin/cp", "upd@te/packages ", true, true},
        {"after the archive copy", "/bin/cp", "upd@te/hda1.tgz ", true, true},
        {"after the firmware tool's copy", "/bin/cp", "upd@te/sas_fw_upgrade_tool ", true, true},
        {"while the package tree's source is removed", "/bin/rm", "upd@te/.mendrun.", false, true},
        {"between the archive's move and its line", "/usr/bin/cksum", "VexaUpgrade.tar.gz", false, false},
        {"after the package copy, an earlier tree at its name", "/bin/cp", "upd@te/packages ", true, true,
         "VexaUpgradePackages"},
        {"after the firmware tool's copy, an earlier tool at its name", "/bin/cp",
         "upd@te/sas_fw_upgrade_tool ", true, true, "sas_fw_upgrade_tool"},
    };
    std::vector<Layout> layouts(std::begin(kLayouts), std::end(kLayouts));
    if (sandbox::loop_unavailable_reason().empty()) {
        layouts.push_back(kExt4Patch);
    }
    for (const Layout &layout : layouts) {
        for (const CutCase &c : cases) {
            if (c.acrossOnly && !layout.patchFs) {
                continue;
            }
            // The package tree on the volume and its source being removed: what the undo after a
            // copy between file systems of different kinds must take back.
            if (layout.patchExt4 && std::string(c.name) != "while the package tree's source is removed") {
                continue;
            }
            SCOPED_TRACE(std::string(layout.name) + ", cut " + c.name);
            sandbox::Device dev;
            Model(dev, "portnode=\"yes\"\n");
            Stand(dev, layout, 4 << 20);
            dev.file("/volume1/checksum.vexa", "an earlier update's line\n");
            if (c.earlierAt != nullptr) {
                dev.file("/volume1/VexaUpgradePackages/old.spk",
                         kEarlier.at("VexaUpgradePackages").at("old.spk"))
                    .file("/volume1/sas_fw_upgrade_tool", kEarlier.at("sas_fw_upgrade_tool").at(""), 0755);
            }
            const std::vector<payloads::Payload> every =
                payloads::Every(sandbox::xz_of(dev.scratch_dir(), SystemBytes(4 << 10)));
            payloads::Put(dev, layout.patch, every);
            const std::string tool = c.tool;
            if (tool == kszFakeCksum) {
                InstallCut(dev, tool, FakeCksumTool().script, c.text, c.after);
            } else {
                const std::string real = "/usr/local/libexec/real" + tool.substr(tool.rfind('/'));
                dev.file(real, e2e::ReadHostFile(("/usr" + tool).c_str()), 0755);
                // The moves of the same step by "/bin/mv" are cut alike.
                if (tool == "/bin/cp") {
                    dev.file("/usr/local/libexec/real-mv", e2e::ReadHostFile("/usr/bin/mv"), 0755);
                    InstallCut(dev, "/bin/mv", "exec /usr/local/libexec/real-mv \"$@\"", c.text, c.after);
                }
                InstallCut(dev, tool, "exec " + real + " \"$@\"", c.text, c.after);
            }
            const std::string patch = layout.patch;
            sandbox::Result cut = dev.run([&patch] { return PostActionsOf(patch.c_str()); });
            if (cut.term_signal != SIGKILL) {
                ADD_FAILURE() << "not cut: " << cut.describe();
                continue;
            }
            if (c.earlierAt != nullptr) {
                // The payload cut in its copy whole in the patch, the earlier product whole at its
                // name (not an empty name held for the copy); what went before placed or in the patch.
                for (const payloads::Payload &p : every) {
                    const bool inPatch = payloads::ReadTree(dev, patch + "/" + p.source) == p.tree;
                    const std::optional<payloads::Tree> onVolume =
                        payloads::ReadTree(dev, "/volume1/" + p.target);
                    if (p.target == c.earlierAt) {
                        EXPECT_TRUE(inPatch) << p.source;
                        EXPECT_EQ(onVolume, kEarlier.at(p.target)) << p.target;
                    } else {
                        EXPECT_TRUE(inPatch || onVolume == p.tree) << p.source << " lost";
                    }
                }
            } else {
                EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kAnywhere), "");
            }

            // A retry that fails (the archive's line cannot be made): everything back in the patch.
            dev.tool(sandbox::FakeTool(kszFakeCksum, "", 1));
            sandbox::Result failed = dev.run([&patch] { return PostActionsOf(patch.c_str()); });
            EXPECT_TRUE(failed.exited_with(26)) << failed.describe();
            EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kInPatch), "");

            InstallFakeCksum(dev);
            sandbox::Result r = dev.run([&patch] {
                const int ret = PostActionsOf(patch.c_str());
                std::printf("0x%04X\n", VEXAPatchChecksumVerify("/volume1"));
                std::fflush(stdout);
                return ret;
            });
            EXPECT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kOnVolume), "");
            EXPECT_EQ(r.out, "0x0000\n");
            EXPECT_THAT(dev.read("/volume1/checksum.vexa"), HasSubstr(" VexaUpgrade.tar.gz "));
            EXPECT_THAT(payloads::PrivateNames(dev, "/volume1"), ::testing::IsEmpty());
            EXPECT_THAT(payloads::PrivateNames(dev, patch), ::testing::IsEmpty());
        }
    }
}

// A power cut while the archive is decompressed leaves no part of it at "VexaUpgrade.tar": the
// archive takes its name only once whole, and the retry decompresses it again.
TEST(PostActions, ACutDecompressionLeavesNoHalfArchive)
{
    SANDBOX_REQUIRE();
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        sandbox::Device dev;
        Model(dev, "portnode=\"yes\"\n");
        Stand(dev, layout, 4 << 20);
        const std::string system = SystemBytes(256 << 10);
        const std::string patch = layout.patch;
        dev.file(patch + "/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), system))
            .file("/usr/local/libexec/real-xz", e2e::ReadHostFile("/usr/bin/xz"), 0755);
        // Part of the output written, then SIGKILL to the run, to its decompressing child and to xz.
        sandbox::FakeTool xz("/usr/bin/xz");
        xz.script = "if [ ! -e /tmp/cut-done ]; then\n"
                    "    : > /tmp/cut-done\n"
                    "    /usr/local/libexec/real-xz \"$@\" | head -c 4096\n"
                    "    kill -KILL $(cut -d' ' -f4 /proc/$PPID/stat) $PPID $$\n"
                    "fi\n"
                    "exec /usr/local/libexec/real-xz \"$@\"\n";
        dev.tool(xz);
        const auto decompress = [&patch] {
            UseVolume("/volume1");
            std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", patch.c_str());
            const PATCH_VERSION_INFO info = Sizes(256);
            UPDT_RUN_OPTIONS opt{};
            opt.fAlwaysDecompress = 1;
            return UPDTPostActions(patch.c_str(), &info, &opt);
        };
        sandbox::Result cut = dev.run(decompress);
        ASSERT_EQ(cut.term_signal, SIGKILL) << cut.describe();
        EXPECT_FALSE(dev.exists("/volume1/VexaUpgrade.tar"));
        sandbox::Result r = dev.run(decompress);
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_TRUE(dev.exists("/volume1/VexaUpgrade.tar") && dev.read("/volume1/VexaUpgrade.tar") == system);
        EXPECT_THAT(payloads::PrivateNames(dev, "/volume1"), ::testing::IsEmpty());
    }
}

// An earlier update's "VexaUpgradePackages" (and firmware tool) on the volume is replaced by this
// patch's, never entered, and the undo gives back exactly the tree this run moved. On a volume
// without a free inode (a patch without an archive, whose line would need one) the earlier
// products go all the same: the move takes none where the patch lies on the volume, and where a
// copy cannot be made the payload stays whole in the patch and the name is left free. Where only
// root may put names on the volume, an earlier update's products of another owner (a patch
// unpacked from a build user's tarball left them, a rename keeps the owner) are replaced alike.
TEST(PostActions, AnEarlierPackageTreeIsReplacedNeverEntered)
{
    SANDBOX_REQUIRE();
    std::vector<std::pair<Layout, uid_t>> stands; // each layout with the earlier products' owner
    for (const Layout &layout : kLayouts) {
        stands.emplace_back(layout, 0);
        if (layout.volumeMode == 0755) {
            stands.emplace_back(layout, 1000);
        }
    }
    for (const auto &[layout, owner] : stands) {
        for (const bool undone : {false, true}) {
            for (const bool noInode : {false, true}) {
                SCOPED_TRACE(std::string(layout.name) + (undone ? ", undone" : ", completed") +
                             (noInode ? ", no free inode" : "") +
                             (owner != 0 ? ", earlier ones of uid 1000" : ""));
                sandbox::Device dev;
                Model(dev, "portnode=\"yes\"\n");
                Stand(dev, layout, 4 << 20);
                dev.file("/volume1/VexaUpgradePackages/a.spk", "an earlier update's package")
                    .file("/volume1/VexaUpgradePackages/old.spk", "an earlier update's other package")
                    .file("/volume1/sas_fw_upgrade_tool", "an earlier update's tool", 0755);
                for (const char *earlier : {"VexaUpgradePackages/a.spk", "VexaUpgradePackages/old.spk",
                                            "VexaUpgradePackages", "sas_fw_upgrade_tool"}) {
                    const std::string host = dev.host_path(std::string("/volume1/") + earlier);
                    ASSERT_EQ(lchown(host.c_str(), owner, owner), 0) << earlier;
                }
                std::vector<payloads::Payload> every =
                    payloads::Every(sandbox::xz_of(dev.scratch_dir(), SystemBytes(4 << 10)));
                if (noInode) {
                    every.erase(every.begin()); // the archive
                }
                payloads::Put(dev, layout.patch, every);
                const std::string patch = layout.patch;
                sandbox::Result r = dev.run([&patch, undone, noInode] {
                    if (noInode && !sandbox::use_up_inodes("/volume1")) {
                        return 100;
                    }
                    const int ret = PostActionsOf(patch.c_str());
                    if (undone) {
                        UPDTRemoveUpgradeFiles();
                    }
                    return ret;
                });
                ASSERT_TRUE(r.exited_with(0)) << r.describe();
                const payloads::Where where = undone    ? payloads::Where::kInPatch
                                              : noInode ? payloads::Where::kAnywhere
                                                        : payloads::Where::kOnVolume;
                EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, where), "");
                // Nothing of the earlier products is left, under their names or private ones.
                EXPECT_FALSE(dev.exists("/volume1/VexaUpgradePackages/old.spk"));
                EXPECT_FALSE(dev.exists("/volume1/sas_fw_upgrade_tool") &&
                             dev.read("/volume1/sas_fw_upgrade_tool") == "an earlier update's tool");
                EXPECT_THAT(payloads::PrivateNames(dev, "/volume1"), ::testing::IsEmpty());
            }
        }
    }
}

// On a volume all may write, what another user put at a product's name is never entered nor taken
// for the product: a file or link there is replaced by the payload's one rename, as "mv -f" does;
// where no rename of the payload replaces his (a directory there, or the payload a directory), the
// step fails (26) and the update is undone, the patch whole.
TEST(PostActions, AnotherUsersNameAtAProductsPlace)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *target;
        sandbox::Planted kind;
        int code;
        bool asTheCopyStarts = false; // planted by him as the payload's copy from another file system starts
    };
    const Case cases[] = {
        {"VexaUpgradePackages", sandbox::Planted::kDirectory, 26},
        {"VexaUpgradePackages", sandbox::Planted::kDirectory, 26, true},
        {"VexaUpgradePackages", sandbox::Planted::kOtherUsersFile, 26},
        {"VexaUpgradeIndexdb.txz", sandbox::Planted::kDirectory, 26},
        {"VexaUpgradeIndexdb.txz", sandbox::Planted::kOtherUsersFile, 0},
        {"VexaUpgradeVexahdpackImg.txz", sandbox::Planted::kDirectory, 26},
        {"sas_fw_upgrade_tool", sandbox::Planted::kDirectory, 26},
        {"sas_fw_upgrade_tool", sandbox::Planted::kOtherUsersFile, 0},
    };
    for (const Layout &layout : kLayouts) {
        if (layout.volumeMode != 01777) {
            continue;
        }
        for (const Case &c : cases) {
            if (c.asTheCopyStarts && !layout.patchFs) {
                continue;
            }
            SCOPED_TRACE(std::string(layout.name) + ", " + sandbox::planted_name(c.kind) + " at " + c.target +
                         (c.asTheCopyStarts ? " as its copy starts" : ""));
            sandbox::Device dev;
            Model(dev, "portnode=\"yes\"\n");
            Stand(dev, layout, 4 << 20);
            const std::vector<payloads::Payload> every =
                payloads::Every(sandbox::xz_of(dev.scratch_dir(), SystemBytes(4 << 10)));
            payloads::Put(dev, layout.patch, every);
            const std::string theirs = std::string("/volume1/") + c.target;
            if (c.asTheCopyStarts) {
                // The name is free until the copy of the package tree starts; then his directory
                // stands there, as sandbox::plant makes it.
                ASSERT_EQ(c.kind, sandbox::Planted::kDirectory);
                dev.file("/usr/local/libexec/real-cp", e2e::ReadHostFile("/usr/bin/cp"), 0755);
                sandbox::FakeTool cp("/bin/cp");
                cp.script = "theirs=" + theirs + "\nowner=" + std::to_string(sandbox::kPlanterUid) + "\n" +
                            "case \" $* \" in *'upd@te/packages '*)\n"
                            "    [ -e \"$theirs\" ] || { mkdir -m 0777 \"$theirs\" && chown "
                            "\"$owner:$owner\" \"$theirs\"; } ;;\n"
                            "esac\n"
                            "exec /usr/local/libexec/real-cp \"$@\"\n";
                dev.tool(cp);
            } else {
                ASSERT_TRUE(sandbox::plant(dev, theirs, c.kind));
            }
            const std::string patch = layout.patch;
            sandbox::Result r = dev.run([&patch] { return PostActionsOf(patch.c_str()); });
            ASSERT_TRUE(r.exited_with(c.code)) << r.describe();
            if (c.code == 0) {
                EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kOnVolume), "");
            } else {
                for (const payloads::Payload &p : every) {
                    EXPECT_EQ(payloads::ReadTree(dev, patch + "/" + p.source), p.tree) << p.source;
                }
                // His stays his and holds nothing of the patch, unless the undo removed it.
                if (dev.exists(theirs)) {
                    EXPECT_EQ(sandbox::planted_changes(dev, theirs, c.kind), "");
                }
                EXPECT_THAT(r.log_messages(), Contains(HasSubstr(" uid 1000 put it there")));
            }
            EXPECT_THAT(payloads::PrivateNames(dev, "/volume1"), ::testing::IsEmpty());
        }
    }
}

// Each post-actions run of a process undoes only its own moves: what an earlier one moved out of
// another patch directory stays where that run put it.
TEST(PostActions, EachRunUndoesOnlyItsOwnMoves)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Model(dev, "portnode=\"yes\"\n");
    dev.volume("/volume1", 4 << 20)
        .file("/volume1/first/indexdb.txz", "the first patch's index")
        .file("/volume1/second/indexdb.txz", "the second patch's index");
    sandbox::Result r = dev.run([] {
        UseVolume("/volume1");
        const PATCH_VERSION_INFO info = Sizes(0);
        const UPDT_RUN_OPTIONS opt{};
        if (UPDTPostActions("/volume1/first", &info, &opt) != 0 ||
            UPDTPostActions("/volume1/second", &info, &opt) != 0) {
            return 1;
        }
        UPDTRemoveUpgradeFiles();
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_FALSE(dev.exists("/volume1/first/indexdb.txz"));
    EXPECT_EQ(dev.read("/volume1/second/indexdb.txz"), "the second patch's index");
}

// The record of moves vouches only for what this patch's runs moved, by what identifies it, and
// where others may put names beside it only for what is root's own that only root may write. After
// a run cut once its moves were made, or after a completed run (the record stays), the volume's
// products change; then a run of the patch fails (the rollback of a failed flash write: its undo)
// or completes. What the record vouches for goes back into the patch on a failure; what it no
// longer vouches for is never moved into the patch, and no checksum line is written for it.
enum class Since {
    kNothing,       // the products are still the ones the run moved
    kAnotherUpdate, // another update replaced each with root's own other bytes
    kAnotherSize,   // another update's file of another size at each file's name, given its time
    kAnotherUsers,  // each product's owner is another user of root's group, all else alike
    kGroupMayWrite, // each product root's own, but its group may write it
    kLinks,         // each name a link to the product, which stands elsewhere
    kSecondNames,   // each file has a second name on the volume (a directory has none)
    kRespunPatch,   // the patch directory now holds another build of the same version
};

struct RecordCase {
    const char *name;
    bool completed; // the first run completed, else it was cut after its moves
    mode_t volumeMode;
    Since since;
    bool filesVouched; // the record still vouches for the files
    bool treeVouched;  // ... and for the package tree
};

void ChangeProducts(sandbox::Device &dev, const std::string &patch, Since since,
                    const std::vector<payloads::Payload> &every)
{
    for (const payloads::Payload &p : every) {
        const std::string product = "/volume1/" + p.target;
        const std::string host = dev.host_path(product);
        switch (since) {
        case Since::kNothing:
        case Since::kRespunPatch:
            break;
        case Since::kAnotherUpdate:
            std::filesystem::remove_all(host);
            if (p.tree.count("") != 0) {
                dev.file(product, "another update's " + p.target, 0755);
            } else {
                dev.file(product + "/other.spk", "another update's package");
            }
            break;
        case Since::kAnotherSize:
            if (p.tree.count("") != 0) {
                struct stat st {};
                EXPECT_EQ(lstat(host.c_str(), &st), 0) << product;
                std::filesystem::remove(host);
                dev.file(product, "another update's " + p.target + " of another size", 0755);
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                EXPECT_EQ(utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << product;
            }
            break;
        case Since::kAnotherUsers:
            EXPECT_EQ(lchown(host.c_str(), 1000, 0), 0) << product;
            break;
        case Since::kGroupMayWrite:
            EXPECT_EQ(chmod(host.c_str(), dev.mode(product) | 020), 0) << product;
            break;
        case Since::kLinks:
            dev.dir("/volume1/aside");
            std::filesystem::rename(host, dev.host_path("/volume1/aside/" + p.target));
            dev.symlink(product, "/volume1/aside/" + p.target);
            break;
        case Since::kSecondNames:
            if (p.tree.count("") != 0) {
                EXPECT_EQ(link(host.c_str(), dev.host_path("/volume1/second-" + p.target).c_str()), 0);
            }
            break;
        }
    }
    if (since == Since::kRespunPatch) {
        dev.file(patch + "/checksum.vexa", "the list of a build re-spun with the same version\n");
    }
}

TEST(PostActions, TheRecordVouchesOnlyForThisRunsOwnProducts)
{
    SANDBOX_REQUIRE();
    const RecordCase cases[] = {
        {"a cut run's products", false, 0755, Since::kNothing, true, true},
        {"a cut run's products, on a volume all may write", false, 01777, Since::kNothing, true, true},
        {"a completed run's products", true, 0755, Since::kNothing, true, true},
        {"a completed run's products, on a volume all may write", true, 01777, Since::kNothing, true, true},
        {"a completed run, another update since", true, 0755, Since::kAnotherUpdate, false, false},
        {"a completed run, another update since, on a volume all may write", true, 01777,
         Since::kAnotherUpdate, false, false},
        {"a cut run, another update since", false, 0755, Since::kAnotherUpdate, false, false},
        {"a completed run, files of another size at the recorded time", true, 0755, Since::kAnotherSize,
         false, true},
        {"a cut run, another user's products alike", false, 01777, Since::kAnotherUsers, false, false},
        {"a cut run, another owner's products where only root puts names", false, 0755, Since::kAnotherUsers,
         true, true},
        {"a cut run, products their group may write", false, 01777, Since::kGroupMayWrite, false, false},
        {"a cut run, products their group may write where only root puts names", false, 0755,
         Since::kGroupMayWrite, true, true},
        {"a cut run, links at the names", false, 0755, Since::kLinks, false, false},
        {"a cut run, files with a second name", false, 01777, Since::kSecondNames, true, true},
        {"a cut run, files with a second name where only root puts names", false, 0755, Since::kSecondNames,
         true, true},
        {"a cut run, a re-spun build of the same version", false, 0755, Since::kRespunPatch, false, false},
    };
    for (const RecordCase &c : cases) {
        for (const bool fails : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (fails ? ", a run that fails" : ", a run that completes"));
            sandbox::Device dev;
            Model(dev, "portnode=\"yes\"\n");
            const std::string patch = kPatch;
            dev.volume("/volume1", 4 << 20)
                .dir("/volume1", c.volumeMode)
                .file(patch + "/VERSION", "buildnumber=\"7500\"\n")
                .file(patch + "/checksum.vexa", "the list of the build\n");
            const std::vector<payloads::Payload> every =
                payloads::Every(sandbox::xz_of(dev.scratch_dir(), SystemBytes(4 << 10)));
            payloads::Put(dev, patch, every);
            const bool completed = c.completed;
            sandbox::Result first = dev.run([completed] {
                if (completed) {
                    return PostActionsOf(kPatch);
                }
                UseVolume("/volume1");
                std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", kPatch);
                for (const UPDT_PAYLOAD &p : kUpdtPayloads) {
                    const std::string from = std::string(kPatch) + "/" + p.szSource;
                    const std::string to = std::string("/volume1/") + p.szTarget;
                    if (UPDTPatchMoveOut(from.c_str(), to.c_str()) != 0) {
                        return 1;
                    }
                }
                return 0; // cut here: no line, no sync
            });
            ASSERT_TRUE(first.exited_with(0)) << first.describe();
            ASSERT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kOnVolume), "");
            EXPECT_TRUE(dev.exists(patch + "/.mendrun-moved"));
            dev.file("/volume1/checksum.vexa", "another update's line\n");
            ChangeProducts(dev, patch, c.since, every);

            sandbox::Result r = dev.run([fails] {
                if (fails) {
                    UseVolume("/volume1");
                    std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", kPatch);
                    UPDTRemoveUpgradeFiles();
                    return 0;
                }
                return PostActionsOf(kPatch);
            });
            ASSERT_TRUE(r.exited_with(0)) << r.describe();
            for (const payloads::Payload &p : every) {
                const bool vouched = p.tree.count("") != 0 ? c.filesVouched : c.treeVouched;
                const std::string inPatch = patch + "/" + p.source;
                if (fails && vouched) {
                    EXPECT_EQ(payloads::ReadTree(dev, inPatch), p.tree) << p.source;
                } else {
                    EXPECT_FALSE(dev.exists(inPatch)) << p.source << " taken into the patch";
                }
                if (!fails && c.since != Since::kNothing) {
                    EXPECT_TRUE(dev.exists("/volume1/" + p.target)) << p.target;
                }
            }
            if (!fails) {
                // The line is written for this run's own archive only.
                EXPECT_EQ(dev.read("/volume1/checksum.vexa") == "another update's line\n", !c.filesVouched);
                if (c.filesVouched) {
                    EXPECT_THAT(dev.read("/volume1/checksum.vexa"), HasSubstr(" VexaUpgrade.tar.gz "));
                }
                EXPECT_TRUE(dev.exists(patch + "/.mendrun-moved")); // kept for a later run of the patch
            }
            if (c.since == Since::kAnotherUsers && !fails) {
                struct stat st {};
                EXPECT_EQ(lstat(dev.host_path("/volume1/VexaUpgradePackages").c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, 1000u); // his, where he put it
            }
        }
    }
}

// How a patch's unpacking may leave its payloads: a build user's tarball unpacked by root keeps the
// build user's owner (with his group, or root's group where the packer set only the owner); a
// tarball made under umask 002 keeps group write; anyone may add a second name to a file where the
// kernel's protected hard links are off.
enum class Unpacked { kBuildUsersOwner, kBuildUsersOwnerRootsGroup, kGroupMayWrite, kSecondName };

const char *UnpackedName(Unpacked u)
{
    switch (u) {
    case Unpacked::kBuildUsersOwner:
        return "owned by uid 1000";
    case Unpacked::kBuildUsersOwnerRootsGroup:
        return "owned by uid 1000, group 0";
    case Unpacked::kGroupMayWrite:
        return "their group may write them";
    case Unpacked::kSecondName:
        return "a second name made elsewhere on their file system";
    }
    return "";
}

void Unpack(sandbox::Device &dev, const Layout &layout, Unpacked u,
            const std::vector<payloads::Payload> &every)
{
    const std::string elsewhere = std::string(layout.patchFs ? "/patchfs" : "/volume1") + "/elsewhere";
    for (const payloads::Payload &p : every) {
        std::vector<std::string> paths = {std::string(layout.patch) + "/" + p.source};
        for (const auto &[rel, contents] : p.tree) {
            if (!rel.empty()) {
                paths.push_back(paths.front() + "/" + rel);
            }
        }
        for (const std::string &path : paths) {
            const std::string host = dev.host_path(path);
            switch (u) {
            case Unpacked::kBuildUsersOwner:
                EXPECT_EQ(lchown(host.c_str(), 1000, 1000), 0) << path;
                break;
            case Unpacked::kBuildUsersOwnerRootsGroup:
                EXPECT_EQ(lchown(host.c_str(), 1000, 0), 0) << path;
                break;
            case Unpacked::kGroupMayWrite:
                EXPECT_EQ(chmod(host.c_str(), dev.mode(path) | 020), 0) << path;
                break;
            case Unpacked::kSecondName:
                if (!S_ISDIR(dev.mode(path))) {
                    dev.dir(elsewhere);
                    const std::string name = path.substr(std::string(layout.patch).size() + 1);
                    const std::string second =
                        elsewhere + "/" + std::to_string(std::hash<std::string>{}(name));
                    EXPECT_EQ(link(host.c_str(), dev.host_path(second).c_str()), 0) << path;
                }
                break;
            }
        }
    }
}

// Where only root may put names beside the products (a volume 0755), what a run of the update put
// there is the update's whatever owner, mode or second name the patch's unpacking gave it: every
// payload is recorded and placed, and after a run cut once its moves were made, a retry that fails
// puts them all back into the patch by the record, and a clean one places them. Where others may
// put names (a volume 1777), a payload of another owner or that others may write could be his
// there, and is not moved: whole in the patch (the archive's move fails the step, 26); from another
// file system it is copied and kept in the patch, whole in both places, which needs no record. A
// second name is no handle on a file only root may write, and such a payload is placed as any.
TEST(PostActions, APayloadNoRecordCouldVouchForStaysInThePatch)
{
    SANDBOX_REQUIRE();
    for (const Layout &layout : kLayouts) {
        for (const Unpacked u : {Unpacked::kBuildUsersOwner, Unpacked::kBuildUsersOwnerRootsGroup,
                                 Unpacked::kGroupMayWrite, Unpacked::kSecondName}) {
            const bool placed = layout.volumeMode == 0755 || u == Unpacked::kSecondName;
            const bool copied = !placed && layout.patchFs;
            SCOPED_TRACE(std::string(layout.name) + ", payloads " + UnpackedName(u));
            sandbox::Device dev;
            Model(dev, "portnode=\"yes\"\n");
            Stand(dev, layout, 4 << 20);
            const std::vector<payloads::Payload> every =
                payloads::Every(sandbox::xz_of(dev.scratch_dir(), SystemBytes(4 << 10)));
            payloads::Put(dev, layout.patch, every);
            Unpack(dev, layout, u, every);
            const std::string patch = layout.patch;

            // Each move, then a cut: no line, no sync.
            sandbox::Result cut = dev.run([&patch] {
                UseVolume("/volume1");
                std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", patch.c_str());
                for (const UPDT_PAYLOAD &p : kUpdtPayloads) {
                    const std::string from = patch + "/" + p.szSource;
                    const std::string to = std::string("/volume1/") + p.szTarget;
                    std::printf("%d ", UPDTPatchMoveOut(from.c_str(), to.c_str()));
                }
                std::fflush(stdout);
                return 0;
            });
            ASSERT_TRUE(cut.exited_with(0)) << cut.describe();
            EXPECT_EQ(cut.out, placed || copied ? "0 0 0 0 0 " : "-1 -1 -1 -1 -1 ");
            EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every,
                                      placed ? payloads::Where::kOnVolume : payloads::Where::kInPatch),
                      "");
            if (copied) {
                EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kOnVolume), "");
            }
            if (!placed) {
                EXPECT_THAT(cut.log_messages(), Contains(HasSubstr("fail to record the move of hda1.tgz")));
            }

            // A retry that fails (the archive's line cannot be made): everything back in the patch.
            dev.tool(sandbox::FakeTool(kszFakeCksum, "", 1));
            sandbox::Result failed = dev.run([&patch] { return PostActionsOf(patch.c_str()); });
            EXPECT_TRUE(failed.exited_with(26)) << failed.describe();
            EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kInPatch), "");

            InstallFakeCksum(dev);
            sandbox::Result r = dev.run([&patch] {
                const int ret = PostActionsOf(patch.c_str());
                std::printf("0x%04X\n", VEXAPatchChecksumVerify("/volume1"));
                std::fflush(stdout);
                return ret;
            });
            EXPECT_TRUE(r.exited_with(placed || copied ? 0 : 26)) << r.describe();
            EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every,
                                      placed ? payloads::Where::kOnVolume : payloads::Where::kInPatch),
                      "");
            if (copied) {
                EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kOnVolume), "");
            }
            if (placed || copied) {
                EXPECT_EQ(r.out, "0x0000\n");
                ASSERT_TRUE(dev.exists("/volume1/checksum.vexa"));
                EXPECT_THAT(dev.read("/volume1/checksum.vexa"), HasSubstr(" VexaUpgrade.tar.gz "));
            }
        }
    }
}

// In a patch directory others may write, another user's directory at the record's name is his: no
// move is recorded there (so none is made), and nothing in it is removed, not even what has the
// form of another patch's entry. With the archive moved the step fails (26); decompressed, the
// run goes on with every payload in the patch.
TEST(PostActions, AnotherUsersRecordDirectoryIsLeftAlone)
{
    SANDBOX_REQUIRE();
    for (const int32_t fAlways : {0, 1}) {
        SCOPED_TRACE(fAlways != 0 ? "the archive decompressed" : "the archive moved");
        sandbox::Device dev;
        Model(dev, "portnode=\"yes\"\n");
        const std::string patch = kPatch;
        dev.volume("/volume1", 4 << 20).dir(patch, 01777);
        const std::vector<payloads::Payload> every =
            payloads::Every(sandbox::xz_of(dev.scratch_dir(), SystemBytes(4 << 10)));
        payloads::Put(dev, patch, every);
        const std::string his = patch + "/.mendrun-moved";
        const std::vector<std::string> hisNames = {"0123456789abcdef.indexdb.txz", "theirs"};
        dev.dir(his, 0755);
        for (const std::string &name : hisNames) {
            dev.file(his + "/" + name, "his\n");
            ASSERT_EQ(lchown(dev.host_path(his + "/" + name).c_str(), 1000, 1000), 0);
        }
        ASSERT_EQ(lchown(dev.host_path(his).c_str(), 1000, 1000), 0);
        sandbox::Result r = dev.run([fAlways] {
            UseVolume("/volume1");
            std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", kPatch);
            const PATCH_VERSION_INFO info = Sizes(4);
            UPDT_RUN_OPTIONS opt{};
            opt.fAlwaysDecompress = fAlways;
            return UPDTPostActions(kPatch, &info, &opt);
        });
        EXPECT_TRUE(r.exited_with(fAlways != 0 ? 0 : 26)) << r.describe();
        EXPECT_EQ(payloads::Whole(dev, patch, "/volume1", every, payloads::Where::kInPatch), "");
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("fail to record the move of ")));
        EXPECT_EQ(dev.names(his), hisNames);
        for (const std::string &name : hisNames) {
            EXPECT_EQ(dev.read(his + "/" + name), "his\n") << name;
        }
    }
}

// What a cut run left under a private name (a move's directory, a tree or file taken aside from its
// name, the checksum line's file before it took its name) is removed by the next run; a name alike
// that is not the run's own stays, whatever its group. On a volume where others may rename names
// (no sticky bit), even the run's own stay: what rm would meet could be other than what was looked at.
TEST(PostActions, WhatACutRunLeftUnderAPrivateNameIsRemovedByTheNext)
{
    SANDBOX_REQUIRE();
    struct Leftover {
        const char *name;
        bool dir;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        bool removed;
        mode_t volumeMode = 01777;
    };
    const Leftover rows[] = {
        {".mendrun.Ab12Cd", true, 0700, 0, 0, true},
        {".mendrun.checksum.vexa.Ab12Cd", false, 0644, 0, 0, true},
        {".mendrun.checksum.vexa.Ef34Gh", false, 0644, 1000, 1000, false}, // another user's on a volume all may write
        {".mendrun.Ef34Gh", true, 0700, 1000, 1000, false},
        {".mendrun.Mn78Op", true, 0700, 1000, 0, false}, // another user's, of root's group
        {".mendrun.checksum.vexa.Mn78Op", false, 0644, 1000, 0, false},
        {".mendrun.Ij56Kl", true, 0755, 0, 0, true},  // a tree taken aside keeps its own mode
        {".mendrun.Qr90St", false, 0755, 0, 0, true}, // so does a file (an earlier firmware tool)
        {".mendrun.checksum.vexa.long-name", false, 0644, 0, 0, false},
        {".checksum.vexa.backup", false, 0644, 0, 0, false}, // what another tool keeps beside the list
        {".mendrun.Uv12Wx", true, 0700, 0, 0, false, 0777}, // the run's own, where others may rename names
        {".mendrun.checksum.vexa.Uv12Wx", false, 0644, 0, 0, false, 0777},
    };
    for (const mode_t volumeMode : {01777, 0777}) {
        SCOPED_TRACE(volumeMode == 01777 ? "volume 1777" : "volume 0777");
        sandbox::Device dev;
        Model(dev, "portnode=\"yes\"\n");
        dev.volume("/volume1", 4 << 20)
            .dir("/volume1", volumeMode)
            .file(std::string(kPatch) + "/indexdb.txz", "index");
        sandbox::Result r = dev.run([&rows, volumeMode] {
            for (const Leftover &row : rows) {
                if (row.volumeMode != volumeMode) {
                    continue;
                }
                const std::string path = std::string("/volume1/") + row.name;
                const int made = row.dir ? mkdir(path.c_str(), row.mode)
                                         : close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, row.mode));
                if (made != 0 || chmod(path.c_str(), row.mode) != 0 ||
                    chown(path.c_str(), row.uid, row.gid) != 0) {
                    return 2;
                }
            }
            return PostActionsOf(kPatch);
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        for (const Leftover &row : rows) {
            if (row.volumeMode == volumeMode) {
                EXPECT_EQ(dev.exists(std::string("/volume1/") + row.name), !row.removed) << row.name;
            }
        }
        // Nor is the index moved where others may rename names: it stays whole in the patch.
        EXPECT_EQ(dev.read(volumeMode == 01777 ? std::string("/volume1/VexaUpgradeIndexdb.txz")
                                               : std::string(kPatch) + "/indexdb.txz"),
                  "index");
    }
}

TEST(PostActions, MigrationCopyOnAnExt4SystemPartition)
{
    SANDBOX_REQUIRE_LOOP();
    sandbox::Device dev;
    Model(dev);
    const std::string zImage = "kernel image bytes";
    const std::string rd = "ramdisk bytes";
    const std::string patch = kPatch;
    dev.block_device("/dev/sda1", dev.make_fs_image("ext4", 8, {{".vexa/patch/stale", "old"}}))
        .volume("/volume1", 1 << 20)
        .file(patch + "/zImage", zImage)
        .file(patch + "/rd.bin", rd)
        .file(patch + "/hda1.tgz", "not copied")
        // A line whose name only contains another file's name is not that file's line.
        .file(patch + "/checksum.vexa",
              ChecksumListLine(zImage, "zImage") + ChecksumListLine("x", "zImage.old") +
                  ChecksumListLine(rd, "rd.bin") + ChecksumListLine("y", "hda1.tgz") + "# Vexacksum 1 2 3\n");
    sandbox::Result r = dev.run([] {
        if (chdir(kPatch) != 0) {
            return 100;
        }
        const int32_t ret = UPDTSystemMigrationCopy();
        // Look at the partition afterwards, as the next start would.
        if (UPDTMountRootPartition("/dev/sda1") != 0) {
            return 101;
        }
        std::printf("%d 0x%04X %d\n", ret, VEXAPatchChecksumVerify("/tmpRoot/.vexa/patch"),
                    access("/tmpRoot/.vexa/patch/stale", F_OK));
        std::ifstream list("/tmpRoot/.vexa/patch/checksum.vexa");
        std::printf(
            "%s",
            std::string(std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>()).c_str());
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // The list holds exactly the copied files' lines, in list order of the files.
    const std::string first = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_EQ(first, "0 0x0000 -1\n");
    const std::string list = r.out.substr(first.size());
    EXPECT_THAT(list, HasSubstr(ChecksumListLine(zImage, "zImage")));
    EXPECT_THAT(list, HasSubstr(ChecksumListLine(rd, "rd.bin")));
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("successfully backup image for System Migration in path "
                                                     "(/tmpRoot/.vexa/patch).")));
}

TEST(PostActions, FailedMigrationCopyIsFatalOnlyOnDualHead)
{
    SANDBOX_REQUIRE();
    for (const bool dualHead : {true, false}) {
        sandbox::Device dev;
        Model(dev, dualHead ? "support_dual_head=\"yes\"\n" : "");
        dev.volume("/volume1", 4 << 20);
        // 33 patch files do not fit the 32 name slots: the copy fails before anything is mounted.
        for (int i = 0; i < 33; ++i) {
            dev.file(std::string(kPatch) + "/f" + std::to_string(i), "x");
        }
        dev.file(std::string(kPatch) + "/indexdb.txz", "index");
        sandbox::Result r = dev.run([] {
            if (chdir(kPatch) != 0) {
                return 100;
            }
            UseVolume("/volume1");
            const PATCH_VERSION_INFO info = Sizes(1);
            const UPDT_RUN_OPTIONS opt{};
            return UPDTPostActions(kPatch, &info, &opt);
        });
        EXPECT_TRUE(r.exited_with(dualHead ? 61 : 0)) << r.describe();
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("fail to get system patch file names")));
        EXPECT_EQ(dev.exists("/volume1/VexaUpgradeIndexdb.txz"), !dualHead);
    }
}

TEST(PatchProgramTrusted, OnlyWhatTheListPins)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    InstallFakeCksum(dev);
    const std::string tool = "#!/bin/sh\necho manutil\n";
    dev.file("/upd@te/mendrun_manutil", tool, 0755)
        .file("/upd@te/uboot_do_upd.sh", "#!/bin/sh\necho changed\n", 0755)
        .file("/upd@te/checksum.vexa", ChecksumListLine(tool, "mendrun_manutil") +
                                           ChecksumListLine("#!/bin/sh\necho ok\n", "uboot_do_upd.sh"));
    sandbox::Result r = dev.run([] {
        std::printf("%d %d %d\n", UPDTPatchProgramTrusted("/upd@te", "mendrun_manutil"),
                    UPDTPatchProgramTrusted("/upd@te", "uboot_do_upd.sh"),
                    UPDTPatchProgramTrusted("/upd@te", "noflashupdate"));
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "1 0 0\n");
}

} // namespace
