// What the run writes to disk to be safe from a power cut must reach it at the right moment: the
// flash's backup dumps, the only copy of the old flash once the first erase starts, and their
// directory before any erase; a rewritten key=value file's temporary before it takes the file's
// name; a payload's copy across file systems before it takes its name, and that name before the
// source goes. Whether data reached the disk cannot be seen from inside a test, so this executable
// interposes fsync(), fdatasync() and syncfs() at link time: each call notes the path its
// descriptor names at that moment (for syncfs also the names in that directory) and what the test
// asks to be looked at then, and a flush of a path the test names fails. They are the only
// definitions of fsync(), fdatasync() and syncfs() here; no other interposer may be added to this
// executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../e2e/small_flash.h"
#include "core.h"
#include "flash_sim.h"
#include "patch_fingerprint.h"
#include "patch_info.h"
#include "post_actions.h"
#include "sandbox.h"
#include "update_run.h"

namespace {

// "<call> <path>" and, when the test looks at something, " " and what it saw.
std::vector<std::string> g_flushes;
std::function<std::string()> g_look;
// A flush of this path fails with EIO (noted all the same).
std::string g_failFlushOf;

std::string PathOf(int fd)
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// False when the flush is to fail.
bool Note(const char *call, int fd, bool fNames = false)
{
    const std::string path = PathOf(fd);
    std::string text = std::string(call) + " " + path;
    if (fNames) {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(path, ec)) {
            names.insert(e.path().filename().string());
        }
        text += ":";
        for (const std::string &name : names) {
            text += " " + name;
        }
    }
    if (g_look) {
        text += " " + g_look();
    }
    g_flushes.push_back(text);
    if (!g_failFlushOf.empty() && path == g_failFlushOf) {
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace

extern "C" int fsync(int fd)
{
    return Note("fsync", fd) ? static_cast<int>(syscall(SYS_fsync, fd)) : -1;
}

extern "C" int fdatasync(int fd)
{
    return Note("fdatasync", fd) ? static_cast<int>(syscall(SYS_fdatasync, fd)) : -1;
}

extern "C" int syncfs(int fd)
{
    return Note("syncfs", fd, true) ? static_cast<int>(syscall(SYS_syncfs, fd)) : -1;
}

namespace {

using ::testing::ElementsAreArray;

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The erases the simulated flash has done so far, from its operation log.
int ErasesIn(const std::string &log)
{
    int count = 0;
    for (size_t at = log.find(" MEMERASE "); at != std::string::npos; at = log.find(" MEMERASE ", at + 1)) {
        ++count;
    }
    return count;
}

std::string Text(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

// The raw flash of the update run: every partition is dumped, each dump and then the backup
// directory and the patch directory that holds it are flushed, then the completion record that
// tells a retry to keep the backup is written, flushed under its private name and flushed into its
// directory, and all of it before the first erase. The removal of the backup takes the record
// away first, on the disk while every dump is still there.
TEST(Flush, EachDumpAndTheBackupDirectoryAreOnDiskBeforeTheFirstErase)
{
    SANDBOX_REQUIRE();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = e2e::SmallLayout();
    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    e2e::BindSimulatedFlash(dev, sim);
    dev.bind(sim.LogPath(), "/flash.log");
    // The boot loader the flash holds, a new kernel and ramdisk.
    dev.file("/upd/RedBoot.msys", Text(layout.parts[0].contents))
        .file("/upd/zImage", Text(e2e::Pattern(100 << 10, 12)))
        .file("/upd/rd.bin", Text(e2e::Pattern(60 << 10, 13)));
    sandbox::RunOptions options;
    options.cwd = "/upd";
    options.timeout = std::chrono::milliseconds(120000);
    sandbox::Result r = dev.run(
        [] {
            g_look = [] { return "erases=" + std::to_string(ErasesIn(ReadAll("/flash.log"))); };
            UpdtRunFlashSetup();
            UPDT_RUN_STATE state{};
            state.fdStartDir = -1;
            UpdtStopSignalHold hold;
            const int32_t code = UpdtRunRawFlashPhase(&state, &hold);
            g_look = [] {
                return "names=" +
                       std::to_string(std::distance(std::filesystem::directory_iterator("/upd/b@ckup"),
                                                    std::filesystem::directory_iterator()));
            };
            std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", "/upd");
            UpdtRemoveFlashBackups();
            g_look = nullptr;
            std::free(state.pFisDir);
            for (const std::string &flush : g_flushes) {
                std::printf("%s\n", flush.c_str());
            }
            return code;
        },
        options);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    std::vector<std::string> backup;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" /upd/b@ckup") != std::string::npos || line.rfind("fsync /upd ", 0) == 0) {
            backup.push_back(line);
        }
    }
    std::vector<::testing::Matcher<std::string>> expected;
    for (const flashsim::Partition &p : layout.parts) {
        expected.push_back("fdatasync /upd/b@ckup/mtd_" + p.name + " erases=0");
    }
    expected.push_back("fsync /upd/b@ckup erases=0");
    expected.push_back("fsync /upd erases=0");
    expected.push_back(::testing::MatchesRegex("fsync /upd/b@ckup/\\.complete\\.[A-Za-z0-9]{6} erases=0"));
    expected.push_back("fsync /upd/b@ckup erases=0");
    // The removal: the directory flushed once the record is gone and the six dumps are not.
    expected.push_back("fsync /upd/b@ckup names=6");
    EXPECT_THAT(backup, ElementsAreArray(expected));
    EXPECT_FALSE(dev.exists("/upd/b@ckup"));
    // The patching did erase after them.
    EXPECT_GT(ErasesIn(sim.Log()), 0);
}

// A payload moved across file systems (the patch on a file system of its own) is copied under a
// private directory beside its name on the volume: the copy is written out while it is still under
// the private name, then renamed, and the volume's directory is flushed with the new name before
// the source in the patch goes. Where that flush fails, the source stays and the answer is 1: the
// payload whole in both places, never only under a name a power cut may take back.
TEST(Flush, ACrossFileSystemCopyIsOnDiskBeforeItsSourceGoes)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *source; // in the patch
        const char *target; // on the volume
        bool tree;          // a directory holding "a.spk"
        bool dirFlushFails; // the flush of the volume's directory fails
        int answer;
    };
    const Case cases[] = {
        {"a file", "indexdb.txz", "VexaUpgradeIndexdb.txz", false, false, 0},
        {"a tree", "packages", "VexaUpgradePackages", true, false, 0},
        {"a file, the directory's flush fails", "indexdb.txz", "VexaUpgradeIndexdb.txz", false, true, 1},
        {"a tree, the directory's flush fails", "packages", "VexaUpgradePackages", true, true, 1},
    };
    const std::string contents = "payload bytes\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        dev.volume("/volume1", 1 << 20).volume("/patchfs", 1 << 20);
        const std::string source = std::string("/patchfs/upd@te/") + c.source;
        const std::string target = std::string("/volume1/") + c.target;
        dev.file(c.tree ? source + "/a.spk" : source, contents);
        const bool tree = c.tree;
        const bool fails = c.dirFlushFails;
        sandbox::Result r = dev.run([&source, &target, &contents, tree, fails] {
            // "whole", "missing" or "other" for the payload at `path`.
            const auto state = [&contents, tree](const std::string &path) -> std::string {
                if (!std::filesystem::exists(std::filesystem::symlink_status(path))) {
                    return "missing";
                }
                return ReadAll(tree ? path + "/a.spk" : path) == contents ? "whole" : "other";
            };
            g_look = [&] { return "target=" + state(target) + " source=" + state(source); };
            g_failFlushOf = fails ? "/volume1" : "";
            const int32_t answer = UPDTVolumeMove(source.c_str(), target.c_str());
            g_look = nullptr;
            std::printf("%d %s %s\n", answer, state(target).c_str(), state(source).c_str());
            for (const std::string &flush : g_flushes) {
                if (flush.find(" /volume1") != std::string::npos ||
                    flush.find(" /patchfs") != std::string::npos) {
                    std::printf("%s\n", flush.c_str());
                }
            }
            std::fflush(stdout);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[0], std::to_string(c.answer) + " whole " + (c.answer == 0 ? "missing" : "whole"));
        // "syncfs /volume1/.mendrun.XXXXXX: <target's name> ...": the copy, under the private
        // directory only, written out before it takes its name.
        const std::string stage = "syncfs /volume1/.mendrun.";
        ASSERT_EQ(lines[1].compare(0, stage.size(), stage), 0) << lines[1];
        EXPECT_EQ(lines[1].substr(stage.size() + 6),
                  std::string(": ") + c.target + " target=missing source=whole");
        // Then the name, with the source still whole in the patch.
        EXPECT_EQ(lines[2], "fsync /volume1 target=whole source=whole");
    }
}

// The undo of a failed update keeps the copy whose name is on the disk. A move out whose copy's
// name could not be written out (the volume's directory not flushed) left the source in the patch:
// it is no move, and the undo removes the volume's copy with the upgrade files, the patch's tree
// whole. A move back whose copy's name could not be written out (the patch directory not flushed)
// leaves the volume's copy the only one a power cut keeps: it stays where it is, noted, and that is
// said once however often the undo runs.
TEST(Flush, TheUndoKeepsTheCopyWhoseNameIsOnTheDisk)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *source;   // in the patch
        const char *target;   // on the volume
        bool tree;            // a directory holding "a.spk"
        const char *failOut;  // the flush that fails on the way out, "" none
        const char *failBack; // the flush that fails in the undo, "" none
        const char *after;    // "<target> <source>" after the undo: "whole" or "missing"
        int said;             // how often "it stays where it is" is said
    };
    const Case cases[] = {
        {"a tree whose copy out is not written out", "packages", "VexaUpgradePackages", true, "/volume1", "",
         "missing whole", 0},
        {"a tree whose copy back is not written out", "packages", "VexaUpgradePackages", true, "",
         "/patchfs/upd@te", "whole whole", 1},
        {"a file whose copy back is not written out", "indexdb.txz", "VexaUpgradeIndexdb.txz", false, "",
         "/patchfs/upd@te", "whole whole", 1},
    };
    const std::string contents = "payload bytes\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        dev.volume("/volume1", 1 << 20).volume("/patchfs", 1 << 20).dir("/var/log");
        const std::string patch = "/patchfs/upd@te";
        const std::string source = patch + "/" + c.source;
        const std::string target = std::string("/volume1/") + c.target;
        dev.file(patch + "/VERSION", "buildnumber=\"7500\"\n")
            .file(c.tree ? source + "/a.spk" : source, contents);
        sandbox::Result r = dev.run([&c, &patch, &source, &target, &contents] {
            const auto state = [&contents, &c](const std::string &path) -> std::string {
                if (!std::filesystem::exists(std::filesystem::symlink_status(path))) {
                    return "missing";
                }
                return ReadAll(c.tree ? path + "/a.spk" : path) == contents ? "whole" : "other";
            };
            std::snprintf(gszUpdtVolume, sizeof gszUpdtVolume, "%s", "/volume1");
            std::snprintf(gszUpdtPatchDir, sizeof gszUpdtPatchDir, "%s", patch.c_str());
            g_failFlushOf = c.failOut;
            const int32_t moved = UPDTPatchMoveOut(source.c_str(), target.c_str());
            g_failFlushOf = c.failBack;
            UPDTRemoveUpgradeFiles();
            UPDTRemoveUpgradeFiles();
            g_failFlushOf.clear();
            std::printf("%d %s %s\n", moved, state(target).c_str(), state(source).c_str());
            std::fflush(stdout);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, std::string("0 ") + c.after + "\n");
        const std::string said = "fail to move " + target + " back to " + source + ": it stays where it is";
        const std::vector<std::string> messages = r.log_messages();
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&said](const std::string &m) { return m.find(said) != std::string::npos; }),
                  c.said);
    }
}

// The key=value rewrites make a temporary file beside the target and rename it over the target:
// the temporary is flushed first, under its own name, while the target still holds what it held;
// the directory is flushed after the rename, before the rewrite answers.
TEST(Flush, AKeyValueFileIsOnDiskBeforeItTakesItsName)
{
    char tmpl[] = "/tmp/flushtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string target = dir + "/settings.conf";
    const struct {
        const char *name;
        const char *old; // the target before, nullptr for none
        std::function<bool()> write;
        const char *now;
    } cases[] = {
        {"one key rewritten", "a=1\nk=old\n",
         [&target] { return VLIBCFileSetKeyValue(target.c_str(), "k", "new", nullptr) == 1; },
         "a=1\nk=new\n"},
        {"a missing file made", nullptr,
         [&target] { return VLIBCFileSetKeyValue(target.c_str(), "k", "new", nullptr) == 1; }, "k=new\n"},
        {"many keys rewritten", "a=1\nk=old\n",
         [&target] {
             VLIBSzHash *pSet = VLIBCSzHashAlloc(512);
             const bool ok = pSet != nullptr && VLIBCSzHashSetValue(&pSet, "k", "new") >= 0 &&
                             VLIBCFileSetKeys(target.c_str(), pSet, nullptr, nullptr) == 1;
             VLIBCSzHashFree(pSet);
             return ok;
         },
         "a=1\nk=new\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        if (c.old != nullptr) {
            std::ofstream(target) << c.old;
        }
        g_flushes.clear();
        g_look = [&target] {
            return std::filesystem::exists(target) ? "holding [" + ReadAll(target) + "]"
                                                   : std::string("missing");
        };
        const bool written = c.write();
        g_look = nullptr;
        ASSERT_TRUE(written);
        EXPECT_EQ(ReadAll(target), c.now);
        ASSERT_EQ(g_flushes.size(), 2u);
        // Then the directory, once the target holds the new contents: the new name is on disk.
        EXPECT_EQ(g_flushes[1], "fsync " + dir + " holding [" + c.now + "]");
        // "fsync <target>.XXXXXX <what the target held>"
        const std::string &flush = g_flushes[0];
        const std::string prefix = "fsync " + target + ".";
        ASSERT_EQ(flush.compare(0, prefix.size(), prefix), 0) << flush;
        EXPECT_EQ(flush.substr(prefix.size() + 6),
                  c.old != nullptr ? " holding [" + std::string(c.old) + "]" : std::string(" missing"));
    }
    std::filesystem::remove_all(dir);
}

// A payload's move out of the patch is noted first: the note's bytes, its name and the record's own
// name are on disk while the payload still stands in the patch. The record stays once the move is
// made: a later run of the patch that fails puts the payload back by it.
TEST(Flush, AMoveIsRecordedOnDiskBeforeItAndTheRecordStays)
{
    char tmpl[] = "/tmp/flushtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string patch = dir + "/upd@te";
    const std::string record = patch + "/.mendrun-moved";
    const std::string source = patch + "/indexdb.txz";
    std::filesystem::create_directories(patch);
    std::filesystem::create_directories(dir + "/volume1");
    std::ofstream(patch + "/VERSION") << "buildnumber=\"7500\"\n";
    std::ofstream(source) << "index";
    chmod(source.c_str(), 0644);
    const std::string entry = record + "/" + UPDTPatchFingerprint(patch.c_str()) + ".indexdb.txz";

    g_flushes.clear();
    g_look = [&source] { return std::filesystem::exists(source) ? "in the patch" : "moved"; };
    const int32_t moved = UPDTPatchMoveOut(source.c_str(), (dir + "/volume1/VexaUpgradeIndexdb.txz").c_str());
    g_look = nullptr;
    EXPECT_EQ(moved, 0);
    EXPECT_THAT(g_flushes,
                ElementsAreArray({"fsync " + entry + " in the patch", "fsync " + record + " in the patch",
                                  "fsync " + patch + " in the patch"}));
    EXPECT_EQ(ReadAll(dir + "/volume1/VexaUpgradeIndexdb.txz"), "index");
    EXPECT_TRUE(std::filesystem::exists(entry));
    std::filesystem::remove_all(dir);
}

} // namespace
