// The post-actions write out what they placed on the volume before the run may report success.
// Whether data reached the disk cannot be seen from inside a test, so this executable interposes
// syncfs() at link time: each call notes the directory it was asked for and the names in it at
// that moment, and can be made to fail. It is the only definition of syncfs() here; no other
// interposer may be added to this executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../platform/fake_cksum.h"
#include "post_actions.h"
#include "sandbox.h"
#include "settings.h"

namespace {

std::vector<std::string> g_syncs;
int g_syncErrno = 0;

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

} // namespace
