// The system-migration copy as a power cut, a full system partition and a cut in the middle of its
// list leave it: the list is its seal, written only once the copied files are flushed, whole or
// absent, and flushed itself before the copy counts as done; a copy without a list is a failed
// copy. The system partition is a small file system that stays mounted elsewhere (as the running
// root does), so the copy's unmount writes nothing out on its behalf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../platform/fake_cksum.h"
#include "cut_stand_in.h"
#include "platform.h"
#include "post_actions.h"
#include "sandbox.h"
#include "settings.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kPatch[] = "/volume1/upd@te";
constexpr char kCopy[] = "/sysroot/.vexa/patch";

// Two pages and one: the partition of 12 KiB holds the images and nothing more.
const std::string kZImage = std::string(8192, 'z');
const std::string kRd = std::string(4096, 'r');

std::string HostFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A device whose system partition, "/dev/sda1", is the file system at "/sysroot": mounting it at
// "/tmpRoot" binds it there, and its unmount leaves it mounted at "/sysroot".
void Describe(sandbox::Device &dev, uint64_t partitionBytes, bool dualHead)
{
    InstallFakeCksum(dev);
    dev.file("/etc.defaults/vexainfo.conf", std::string("unique=\"vexa_x\"\nsupportraid=\"no\"\n") +
                                                (dualHead ? "support_dual_head=\"yes\"\n" : ""));
    dev.volume("/volume1", 1 << 20).volume("/sysroot", partitionBytes);
    dev.file("/usr/local/bin/mount-real", HostFile("/usr/bin/mount"), 0755);
    sandbox::FakeTool mount("/bin/mount");
    mount.script = "exec /usr/local/bin/mount-real --bind /sysroot /tmpRoot\n";
    dev.tool(mount);
    const std::string patch = kPatch;
    dev.file(patch + "/zImage", kZImage)
        .file(patch + "/rd.bin", kRd)
        .file(patch + "/checksum.vexa",
              ChecksumListLine(kZImage, "zImage") + ChecksumListLine(kRd, "rd.bin"));
}

// What a power cut right after the answer could lose, judged from the events: the list must follow
// a flush of the partition that holds every copied file and no list yet, have its own bytes
// flushed before it takes its name, and have that name flushed. Empty when nothing.
std::string LostByAPowerCut(const std::vector<std::string> &events)
{
    const std::string dir = "/tmpRoot/.vexa/patch";
    size_t filesFlushed = 0;
    size_t listFlushed = 0;
    size_t listNamed = 0;
    size_t nameFlushed = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string &e = events[i];
        if (e == "syncfs " + dir + ": rd.bin zImage") {
            filesFlushed = i + 1;
        } else if (e.starts_with("fsync " + dir + "/checksum.vexa.")) {
            listFlushed = i + 1;
        } else if (e.starts_with("rename " + dir + "/checksum.vexa.") &&
                   e.ends_with(" " + dir + "/checksum.vexa")) {
            listNamed = i + 1;
        } else if (e == "fsync " + dir) {
            nameFlushed = i + 1;
        }
    }
    std::string lost;
    if (filesFlushed == 0 || listNamed == 0 || listNamed < filesFlushed) {
        lost += "the copied files; ";
    }
    if (listFlushed == 0 || listNamed < listFlushed) {
        lost += "the list's bytes; ";
    }
    if (nameFlushed < listNamed || listNamed == 0) {
        lost += "the list's name";
    }
    return lost;
}

TEST(MigrationCopyCut, TheListIsWrittenOnlyOverFlushedFilesAndIsWholeOrAbsent)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        uint64_t partitionBytes;
        bool dualHead;
        const char *killPath; // a cut in the middle of writes to this file, or nullptr
        int code;             // the phase's answer (small update with -i: the copy alone); -1 killed
        bool list;            // the copy is sealed by its list afterwards
    };
    const Case cases[] = {
        {"success", 1 << 20, true, nullptr, 0, true},
        {"partition full at the list, dual head", 12288, true, nullptr, 61, false},
        {"partition full at the list", 12288, false, nullptr, 0, false},
        {"cut in the middle of the list", 1 << 20, true, "/tmpRoot/.vexa/patch/checksum.vexa", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Describe(dev, c.partitionBytes, c.dualHead);
        cut::Controls controls;
        controls.record = true;
        if (c.killPath != nullptr) {
            controls.killPath = c.killPath;
            controls.killAtWrite = 1;
        }
        sandbox::RunOptions options;
        options.cwd = kPatch;
        const sandbox::Result r = dev.run(
            [controls] {
                cut::controls() = controls;
                PATCH_VERSION_INFO info{};
                UPDT_RUN_OPTIONS opt{};
                opt.fSmallUpdate = 1;
                opt.fForceMigration = 1;
                const int32_t code = UPDTPostActions(kPatch, &info, &opt);
                std::printf("%d\n%s", code, cut::EventLines().c_str());
                return 0;
            },
            options);
        if (c.code < 0) {
            ASSERT_EQ(r.term_signal, SIGKILL) << r.describe() << r.out;
        } else {
            ASSERT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::to_string(c.code)) << r.out;
        }
        // The images are there either way; the list is whole or not there at all.
        EXPECT_EQ(dev.read(std::string(kCopy) + "/zImage"), kZImage);
        EXPECT_EQ(dev.read(std::string(kCopy) + "/rd.bin"), kRd);
        std::vector<std::string> names = dev.names(kCopy);
        if (c.list) {
            EXPECT_THAT(names, ElementsAre("checksum.vexa", "rd.bin", "zImage"));
            // The files' lines, in the order the patch directory gives the files.
            const std::string list = dev.read(std::string(kCopy) + "/checksum.vexa");
            const std::string z = ChecksumListLine(kZImage, "zImage");
            const std::string rd = ChecksumListLine(kRd, "rd.bin");
            EXPECT_TRUE(list == z + rd || list == rd + z) << list;
            EXPECT_EQ(LostByAPowerCut(cut::EventsAfterFirstLine(r.out)), "") << r.out;
            EXPECT_THAT(r.log_messages(),
                        Contains(HasSubstr("successfully backup image for System Migration")));
        } else {
            EXPECT_THAT(names, Not(Contains("checksum.vexa")));
            if (c.code >= 0) {
                // A failed list leaves no private name behind either.
                EXPECT_THAT(names, ElementsAre("rd.bin", "zImage"));
                EXPECT_THAT(r.log_messages(), Contains(HasSubstr("failed to update recover patch checksum")));
                EXPECT_THAT(r.log_messages(),
                            Contains(HasSubstr("fail to back up image to /tmpRoot/.vexa/patch")));
                EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("successfully backup image"))));
            }
        }
        // The recovery check's verdict on the partition.
        const sandbox::Result check = dev.run([] {
            std::printf("0x%04X", VEXAPatchChecksumVerify(kCopy));
            return 0;
        });
        EXPECT_EQ(check.out == "0x0000", c.list) << check.out;
    }
}

} // namespace
