// The update's own files in /tmp: the progress file, the message file (written in place by
// UPDTMessageSet and as a key=value file by the run) and the compatibility report. Whatever another
// user planted at one of these names gives way to the run's own file, with nothing of it kept and no
// link followed; the run's own file is written as ever.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "own_file_writers.h"
#include "planted.h"
#include "sandbox.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr uid_t kOther = 1000;
constexpr char kPlanted[] = "R:0:        planted by another user\ncan_continue=yes\nextramsg=\"theirs\"\n";
constexpr char kRootsFile[] = "/tmp/.roots";
constexpr char kLinkTarget[] = "/etc/target";

using ownfiles::kWriters;
using ownfiles::RunWriter;
using ownfiles::Writer;

enum class Plant { kOtherUsers, kGroupWritable, kSecondName, kLink, kDanglingLink, kFifo };

struct PlantCase {
    const char *name;
    Plant plant;
    const char *why; // the reason the run logs
};

const PlantCase kPlants[] = {
    {"another user's file", Plant::kOtherUsers, "it is owned by uid 1000"},
    {"root's file its group may write", Plant::kGroupWritable, "others can write it, mode 0664"},
    {"a second name of root's file", Plant::kSecondName, "it has a second name, 2 links"},
    {"a link to root's file", Plant::kLink, "it is a symbolic link"},
    {"a link to nothing", Plant::kDanglingLink, "it is a symbolic link"},
    {"a FIFO", Plant::kFifo, "it is not a regular file"},
};

struct stat Lstat(const sandbox::Device &dev, const std::string &path)
{
    struct stat st {};
    lstat(dev.host_path(path).c_str(), &st);
    return st;
}

void Place(sandbox::Device &dev, const std::string &path, Plant plant)
{
    switch (plant) {
    case Plant::kOtherUsers:
        dev.file(path, kPlanted, 0644);
        ASSERT_EQ(lchown(dev.host_path(path).c_str(), kOther, kOther), 0);
        break;
    case Plant::kGroupWritable:
        dev.file(path, kPlanted, 0664);
        ASSERT_EQ(chmod(dev.host_path(path).c_str(), 0664), 0);
        break;
    case Plant::kSecondName:
        dev.file(kRootsFile, kPlanted, 0644);
        ASSERT_EQ(link(dev.host_path(kRootsFile).c_str(), dev.host_path(path).c_str()), 0);
        break;
    case Plant::kLink:
        dev.file(kLinkTarget, kPlanted, 0644).symlink(path, kLinkTarget);
        break;
    case Plant::kDanglingLink:
        dev.symlink(path, kLinkTarget);
        break;
    case Plant::kFifo:
        ASSERT_EQ(mkfifo(dev.host_path(path).c_str(), 0666), 0);
        break;
    }
}

// Makes files in /tmp until its tmpfs has no inode left, as any user can.
void UseUpInodes(sandbox::Device &dev)
{
    for (int i = 0;; ++i) {
        const int fd = open(dev.host_path("/tmp/f" + std::to_string(i)).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            ASSERT_EQ(errno, ENOSPC);
            return;
        }
        close(fd);
    }
}

TEST(OwnFiles, WhatAnotherUserPlantedGivesWayToTheRunsOwnFile)
{
    SANDBOX_REQUIRE();
    for (const Writer &w : kWriters) {
        for (const PlantCase &p : kPlants) {
            SCOPED_TRACE(std::string(w.name) + ", " + p.name);
            sandbox::Device dev;
            Place(dev, w.path, p.plant);
            const struct stat planted = Lstat(dev, w.path);
            sandbox::Result r = RunWriter(dev, w);
            ASSERT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_EQ(r.out, "0");

            const struct stat now = Lstat(dev, w.path);
            ASSERT_TRUE(S_ISREG(now.st_mode));
            EXPECT_NE(now.st_ino, planted.st_ino) << "a new file takes the name";
            EXPECT_EQ(now.st_uid, 0u);
            EXPECT_EQ(now.st_nlink, 1u);
            EXPECT_EQ(now.st_mode & 07777, 0644u);
            EXPECT_EQ(dev.read(w.path), w.fresh) << "nothing of the planted file is kept";
            if (p.plant == Plant::kLink) {
                EXPECT_EQ(dev.read(kLinkTarget), kPlanted) << "the link is not followed";
            }
            if (p.plant == Plant::kDanglingLink) {
                EXPECT_FALSE(dev.exists(kLinkTarget)) << "nothing is made through the link";
            }
            if (p.plant == Plant::kSecondName) {
                EXPECT_EQ(dev.read(kRootsFile), kPlanted) << "the other name keeps its file";
            }
            for (const std::string &name : dev.names("/tmp")) {
                EXPECT_TRUE("/tmp/" + name == w.path || "/tmp/" + name == kRootsFile) << name << " is left";
            }
            EXPECT_THAT(r.log_messages(),
                        Contains(AllOf(HasSubstr("file_claim_own.cpp:"),
                                       HasSubstr(std::string(w.path) +
                                                 " was not a file of root's or the running "
                                                 "user's that only its owner may write, "
                                                 "with one name (" +
                                                 p.why + "): replaced by the process's own"))));
        }
    }
}

// The run's own file is the run's: the progress and in-place message files are written over their
// start under the lock as ever (same file, tail of a longer line kept), the key=value files keep
// their other lines, and nothing is logged.
TEST(OwnFiles, TheRunsOwnFileIsWrittenAsEver)
{
    SANDBOX_REQUIRE();
    struct Case {
        const Writer &writer;
        const char *before;
        const char *after;
        bool sameFile;
    };
    const Case cases[] = {
        {kWriters[0], "P:100:      ", "A:-3:       ", true}, // 6 blanks of its own, 1 left of the old line
        {kWriters[1], "extramsg=\"a longer text\"", "extramsg=\"text\"ger text\"", true},
        {kWriters[2], "other=\"kept\"\nextramsg=\"old\"\n", "other=\"kept\"\nextramsg=\"text\"\n", false},
        {kWriters[3], "kept=1\ncan_continue=yes\n", "kept=1\ncan_continue=no\nreason=why\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.writer.name);
        sandbox::Device dev;
        dev.file(c.writer.path, c.before, 0644);
        const struct stat before = Lstat(dev, c.writer.path);
        const std::function<int()> write = c.writer.write;
        sandbox::Result r = dev.run([write] {
            std::printf("%d", write());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0");
        EXPECT_EQ(dev.read(c.writer.path), c.after);
        const struct stat after = Lstat(dev, c.writer.path);
        if (c.sameFile) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        }
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_THAT(r.log_messages(), IsEmpty());
    }
}

// A directory at the name cannot be replaced by a file: the lines are lost, and the log says why,
// once however many lines the run writes.
TEST(OwnFiles, ADirectoryAtTheNameIsLeftAndSaysWhyOnce)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.dir(kszUpdtProgressFile, 0777).file(std::string(kszUpdtProgressFile) + "/inside", "theirs");
    ASSERT_EQ(lchown(dev.host_path(kszUpdtProgressFile).c_str(), kOther, kOther), 0);
    sandbox::Result r = dev.run([] {
        for (int value : {10, 20, 30}) {
            std::printf("%d ", UPDTProgressSet('P', value));
        }
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1 -1 ");
    EXPECT_EQ(dev.read(std::string(kszUpdtProgressFile) + "/inside"), "theirs");
    EXPECT_THAT(
        r.log_messages(),
        ElementsAre(AllOf(HasSubstr("file_claim_own.cpp:"),
                          HasSubstr("/tmp/update.progress is not a file of root's or the running user's "
                                    "that only its owner may write, with one name (it is not a regular "
                                    "file): not replaced, Is a directory"))));
    EXPECT_THAT(dev.names("/tmp"), Contains("update.progress"));
    EXPECT_EQ(dev.names("/tmp").size(), 1u) << "no temporary file is left";
}

// Any user can use up the inodes of /tmp, so that no file can be made there for the run's own. What
// stands at the name and fails the rule still goes (root may remove it in sticky /tmp), with a line
// that says so; the writer then makes its file in the inode that frees, or the line is lost, but the
// planter's file never stays for the driver to read. A directory stays.
TEST(OwnFiles, WithNoFreeInodeWhatFailsTheRuleStillGoes)
{
    SANDBOX_REQUIRE();
    struct Outcome {
        Plant plant;
        const char *name;
        bool freesAnInode; // removing the name surely gives back an inode for the run's own file
    };
    const Outcome plants[] = {
        {Plant::kOtherUsers, "another user's file", true},
        {Plant::kGroupWritable, "root's file its group may write", true},
        {Plant::kLink, "a link to root's file", true},
        {Plant::kFifo, "a FIFO", true},
        // The removed name's file lives on under its other name; whether the name itself held an
        // inode of the count is the kernel's choice. Either way no planted name stays.
        {Plant::kSecondName, "a second name of root's file", false},
    };
    for (const Writer &w : kWriters) {
        // The in-place writers write into the file the claim made; the key=value ones rewrite it
        // through a temporary file, which a full /tmp has no inode for.
        const bool inPlace = w.inPlace;
        for (const Outcome &p : plants) {
            SCOPED_TRACE(std::string(w.name) + ", " + p.name);
            sandbox::Device dev(sandbox::DeviceOptions{.tmp_inodes = 16});
            Place(dev, w.path, p.plant);
            ASSERT_NO_FATAL_FAILURE(UseUpInodes(dev));
            sandbox::Result r = RunWriter(dev, w);
            ASSERT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_THAT(
                r.log_messages(),
                Contains(AllOf(HasSubstr("file_claim_own.cpp:"), HasSubstr(std::string(w.path) + " was not "),
                               HasSubstr("not replaced, No space left on device; removed"))));
            if (p.plant == Plant::kLink) {
                EXPECT_EQ(dev.read(kLinkTarget), kPlanted) << "the link is not followed";
            }
            if (p.plant == Plant::kSecondName) {
                EXPECT_EQ(dev.read(kRootsFile), kPlanted) << "the other name keeps its file";
            }
            struct stat st {};
            if (lstat(dev.host_path(w.path).c_str(), &st) != 0) {
                EXPECT_FALSE(p.freesAnInode) << "the run's own file takes the freed inode";
                EXPECT_THAT(r.log_messages(), Contains(HasSubstr(std::string(w.path) + " cannot be made")));
                continue;
            }
            ASSERT_TRUE(S_ISREG(st.st_mode)) << "no read may wait on a FIFO";
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(dev.read(w.path), inPlace ? w.fresh : "") << "nothing of the planted file is kept";
            if (inPlace) {
                EXPECT_EQ(r.out, "0");
            }
        }
    }
}

// With no free inode a directory at the name stays, as it does when there is room.
TEST(OwnFiles, WithNoFreeInodeADirectoryStays)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev(sandbox::DeviceOptions{.tmp_inodes = 16});
    ASSERT_TRUE(sandbox::plant(dev, kszUpdtReportFile, sandbox::Planted::kDirectory));
    ASSERT_NO_FATAL_FAILURE(UseUpInodes(dev));
    sandbox::Result r = dev.run([] {
        UPDTCompatReportWrite("no", "why");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(sandbox::planted_changes(dev, kszUpdtReportFile, sandbox::Planted::kDirectory), "");
    EXPECT_THAT(r.log_messages(),
                Contains(HasSubstr(std::string(kszUpdtReportFile) +
                                   " is not a file of root's or the running user's that only its "
                                   "owner may write, with one name (it is not a regular file): not "
                                   "replaced")));
}

// Another user keeps putting his file back at the progress file's name on a /tmp with no free
// inode: every write removes it again, and says so once, not at every try of every write, also when
// each of his files has another mode or another owner (the words of the line name them, the kind of
// refusal is the same). A reason that comes later is said all the same: once nothing can be made at
// the name, a directory he plants there afterwards is named.
TEST(OwnFiles, EachRefusalIsSaidOncePerPathAndANewOneIsSaid)
{
    SANDBOX_REQUIRE();
    struct Planting {
        uid_t uid;
        mode_t mode;
    };
    // Others may write each of these modes, and no two are alike.
    static constexpr mode_t kOthersWrite[] = {02, 03, 06};
    const struct {
        const char *name;
        Planting (*planting)(int i); // his file before the i-th write
        const char *why;             // what the one line says of the first
    } cases[] = {
        {"the same file each time",
         [](int) {
             return Planting{kOther, 0644};
         },
         "it is owned by uid 1000"},
        {"a new mode each time",
         [](int i) {
             return Planting{kOther, static_cast<mode_t>(0600 | (i % 8) << 3 | kOthersWrite[i / 8])};
         },
         "it is owned by uid 1000; others can write it, mode 0602"},
        {"a new owner each time",
         [](int i) {
             return Planting{kOther + static_cast<uid_t>(i), 0644};
         },
         "it is owned by uid 1000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev(sandbox::DeviceOptions{.tmp_inodes = 16});
        dev.file("/tmp/spare", "");
        ASSERT_NO_FATAL_FAILURE(UseUpInodes(dev));
        const auto planting = c.planting;
        sandbox::Result r = dev.run([planting] {
            // His file again before each write, in the inode the last removal freed (the first in
            // the spare one); the run's own file then takes the inode his removal frees.
            unlink("/tmp/spare");
            for (int i = 0; i < 20; ++i) {
                unlink(kszUpdtProgressFile);
                const Planting p = planting(i);
                const int fd = open(kszUpdtProgressFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0 || fchown(fd, p.uid, p.uid) != 0 || fchmod(fd, p.mode) != 0) {
                    return 2;
                }
                close(fd);
                (void)UPDTProgressSet('P', i);
            }
            // The name free and no inode for anything: the run's file cannot be made.
            unlink(kszUpdtProgressFile);
            const int fdFill = open("/tmp/fill", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fdFill < 0) {
                return 3;
            }
            close(fdFill);
            (void)UPDTProgressSet('P', 50);
            // Then his directory, in the inode the filler gives back.
            unlink("/tmp/fill");
            if (mkdir(kszUpdtProgressFile, 0777) != 0 || chown(kszUpdtProgressFile, kOther, kOther) != 0) {
                return 4;
            }
            (void)UPDTProgressSet('P', 60);
            (void)UPDTProgressSet('P', 70);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        const std::string path = kszUpdtProgressFile;
        EXPECT_THAT(
            r.log_messages(),
            ElementsAre(AllOf(HasSubstr("file_claim_own.cpp:"),
                              HasSubstr(path +
                                        " was not a file of root's or the running user's that only "
                                        "its owner may write, with one name (" +
                                        c.why + "): not replaced, No space left on device; removed")),
                        AllOf(HasSubstr("file_claim_own.cpp:"),
                              HasSubstr(path + " cannot be made: No space left on device")),
                        AllOf(HasSubstr("file_claim_own.cpp:"),
                              HasSubstr(path + " is not a file of root's or the running user's that only "
                                               "its owner may write, with one name (it is not a regular "
                                               "file): not replaced, No space left on device"))));
    }
}

} // namespace
