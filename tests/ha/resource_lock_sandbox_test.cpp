// HA resource locks on the fixed files under "/tmp/ha/": which file each type locks, refusals, and
// a link planted at a lock file's name. The retries with their pauses are in wait/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "ha.h"
#include "ha_test_util.h"
#include "sandbox.h"

namespace {

// The crm-operation lock's path, kept apart from the table because the hard-link case gives this
// name to /tmp/precious as its second name.
constexpr char kCrmLock[] = "/tmp/ha/.ha.crm_operation.lock";

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Indexed by lock type: entry i is the file that type i locks. There are 14 entries, so types 0 to
// 13 are valid, and type 14 in the refusal cases lies just past the table.
const char *const kLockFiles[] = {
    "/tmp/ha/.ha.space.lock",         "/tmp/ha/.ha.hdinfoset.lock",
    "/tmp/ha/.ha.mdinfoset.lock",     "/tmp/ha/.ha.ifinfoset.lock",
    "/tmp/ha/.ha.nodeinfoset.lock",   "/tmp/ha/.ha.upgrade.lock",
    "/tmp/ha/.ha.vexalog.send.lock",  "/tmp/ha/.ha.space.check.task.lock",
    "/tmp/ha/.ha.load_overview.lock", "/tmp/ha/.ha.load_space.lock",
    "/tmp/ha/.ha.crm_operation.lock", "/tmp/ha/.ha.disk_info.lock",
    "/tmp/ha/.ha.hb_operation.lock",  "/tmp/ha/.ha.user_action_impact_conf.lock",
};

// 1 when another open file description of `path` can take the exclusive lock now.
int Free(const char *path)
{
    // A fresh open makes a new open file description, so its flock conflicts with a lock the
    // library holds through its own description, even in this same process. A file that cannot be
    // opened gives -1.
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    // With LOCK_NB, a lock held elsewhere fails at once instead of waiting. Closing the probe
    // drops the lock it may have taken, so the probe leaves nothing held.
    const int free = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    close(fd);
    return free;
}

TEST(HaResourceLockSandbox, EachTypeLocksItsOwnFileUntilUnlocked)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // Making the file and then removing it and its directory starts the run with no /tmp/ha at
    // all, so the first lock has to create the directory; its mode is checked at the end.
    dev.file("/tmp/ha/.ha.upgrade.lock", "left over by someone\n");
    dev.remove("/tmp/ha/.ha.upgrade.lock").remove("/tmp/ha");
    sandbox::Result r = dev.run([] {
        for (int type = 0; type < 14; ++type) {
            const char *path = kLockFiles[type];
            FILE *fp = nullptr;
            const int rc = HAResourceLock(&fp, static_cast<HA_RESOURCE_LOCK_TYPE>(type), 0);
            // held is 1 only when the probe reports 0, meaning busy. A missing file (-1) or a free
            // lock (1) both make it 0.
            const int held = Free(path) == 0;
            const int unlocked = HAResourceUnlock(&fp);
            // Each type prints "type:found rc held unlocked cleared", then the probe after the
            // unlock. That shows the lock is gone once HAResourceUnlock returns and that the
            // handle is set back to null.
            std::printf("%d:%d%d%d%d%d ", type, HAResourceLockFind(static_cast<HA_RESOURCE_LOCK_TYPE>(type)),
                        rc, held, unlocked, fp == nullptr ? 1 : 0);
            std::printf("%d ", Free(path));
        }
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    std::string expected;
    for (int type = 0; type < 14; ++type) {
        // For type 3 this builds "3:30101 1 ": Find answers the type itself, the lock returns 0,
        // the file is held, the unlock returns 0, the handle is null, and the file is free again.
        expected += std::to_string(type) + ":" + std::to_string(type) + "0101 1 ";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_THAT(hatest::Messages(r), IsEmpty());
    // The 07777 mask keeps only the permission and special bits of st_mode and drops the file-type
    // bits.
    EXPECT_EQ(dev.mode("/tmp/ha") & 07777, 0755u) << "the missing directory is made with mode 0755";
    for (const char *path : kLockFiles) {
        EXPECT_TRUE(dev.exists(path)) << path << " stays after the unlock";
    }
}

TEST(HaResourceLockSandbox, OpeningEmptiesTheLockFile)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // The text put there beforehand must be gone after one lock and unlock, which shows the lock
    // empties the file rather than appending to it.
    dev.file("/tmp/ha/.ha.crm_operation.lock", "stale text\n");
    sandbox::Result r = dev.run([] {
        FILE *fp = nullptr;
        return HAResourceLock(&fp, HA_RESOURCE_LOCK_CRM_OPERATION, 0) == 0 && HAResourceUnlock(&fp) == 0 ? 0
                                                                                                         : 1;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev.read("/tmp/ha/.ha.crm_operation.lock"), "");
}

TEST(HaResourceLockSandbox, RefusedCallsLeaveNoHandle)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    struct Case {
        const char *name;
        int type;
        const char *message;
    };
    const Case cases[] = {
        {"type past the table", 14, "ERROR ha_resource_lock.cpp: Error file lock type : 14"},
        {"negative type", -1, "ERROR ha_resource_lock.cpp: Error file lock type : -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int type = c.type;
        sandbox::Result r = dev.run([type] {
            // A stream the caller left in the handle is closed by the failed call.
            FILE *fp = std::fopen("/tmp/left", "w");
            const int fd = fileno(fp);
            const int rc = HAResourceLock(&fp, static_cast<HA_RESOURCE_LOCK_TYPE>(type), 0);
            const int closed = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
            std::printf("%d %d %d %d", rc, fp == nullptr, closed,
                        HAResourceLockFind(static_cast<HA_RESOURCE_LOCK_TYPE>(type)));
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        // The expected answers are: refused, handle null, stream closed, and HAResourceLockFind
        // also answers -1 for a type outside 0..13.
        EXPECT_EQ(r.out, "-1 1 1 -1");
        EXPECT_THAT(hatest::Messages(r), ElementsAre(c.message));
    }

    sandbox::Result r = dev.run([] {
        FILE *fp = nullptr;
        // The three calls may run in any order, since argument evaluation order is unspecified.
        // The expectations do not depend on it: each call answers -1, and exactly one "Error
        // parameter" line is logged among them.
        std::printf("%d %d %d", HAResourceLock(nullptr, HA_RESOURCE_LOCK_SPACE, 0), HAResourceUnlock(nullptr),
                    HAResourceUnlock(&fp));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1 -1");
    EXPECT_THAT(hatest::Messages(r), ElementsAre("ERROR ha_resource_lock.cpp: Error parameter"));
}

TEST(HaResourceLockSandbox, ALockIsNotReentrant)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    sandbox::Result r = dev.run([] {
        FILE *first = nullptr;
        FILE *second = nullptr;
        const int a = HAResourceLock(&first, HA_RESOURCE_LOCK_DISK_INFO, 0);
        // The first handle is still open here, so this second lock of the same type from the same
        // process fails. Neither handle is unlocked; the run's exit releases them.
        const int b = HAResourceLock(&second, HA_RESOURCE_LOCK_DISK_INFO, 0);
        // Another type is independent.
        FILE *other = nullptr;
        const int c = HAResourceLock(&other, HA_RESOURCE_LOCK_HB_OPERATION, 0);
        std::printf("%d %d %d %d", a, b, second == nullptr, c);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 -1 1 0");
    // A lock that is busy only fails quietly, unlike a refused type or parameter, which each log
    // an error.
    EXPECT_THAT(hatest::Messages(r), IsEmpty()) << "running out of tries is not logged";
}

// "/tmp/ha/" lies in world-writable /tmp: a link planted at a lock file's name must not make root
// create or empty a file elsewhere.
TEST(HaResourceLockSandbox, ALinkAtTheLockFileIsNotFollowed)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // One link points at an existing file that must not be emptied. The other dangles, and
    // following it would create /etc/created-by-lock.
    dev.file("/etc/precious", "keep me\n")
        .symlink("/tmp/ha/.ha.crm_operation.lock", "/etc/precious")
        .symlink("/tmp/ha/.ha.space.lock", "/etc/created-by-lock");
    sandbox::Result r = dev.run([] {
        // A FIFO at the upgrade lock's name. The expected log line has the fopen fail with
        // "Invalid argument", and the run has to get past it and exit 0.
        if (mkfifo("/tmp/ha/.ha.upgrade.lock", 0666) != 0) {
            return 2;
        }
        FILE *a = nullptr;
        FILE *b = nullptr;
        FILE *c = nullptr;
        const int ra = HAResourceLock(&a, HA_RESOURCE_LOCK_CRM_OPERATION, 0);
        const int rb = HAResourceLock(&b, HA_RESOURCE_LOCK_SPACE, 0);
        const int rc = HAResourceLock(&c, HA_RESOURCE_LOCK_UPGRADE, 0);
        std::printf("%d %d %d %d", ra, rb, rc, a == nullptr && b == nullptr && c == nullptr);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1 -1 1");
    EXPECT_EQ(dev.read("/etc/precious"), "keep me\n");
    EXPECT_FALSE(dev.exists("/etc/created-by-lock"));
    // Each refused name logs the path with the errno text. A link gives the "Too many levels of
    // symbolic links" message.
    EXPECT_THAT(hatest::Messages(r),
                ElementsAre("ERROR ha_resource_lock.cpp: failed to fopen /tmp/ha/.ha.crm_operation.lock, "
                            "errno=Too many levels of symbolic links",
                            "ERROR ha_resource_lock.cpp: failed to fopen /tmp/ha/.ha.space.lock, "
                            "errno=Too many levels of symbolic links",
                            "ERROR ha_resource_lock.cpp: failed to fopen /tmp/ha/.ha.upgrade.lock, "
                            "errno=Invalid argument"));
}

// Whoever made "/tmp/ha/" decides what its names stand for, and emptying a lock file with a second
// name empties that file too: either fails the lock before anything is emptied.
TEST(HaResourceLockSandbox, AForeignDirectoryOrAHardLinkIsRefused)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::function<int()> setup; // in the run, before the lock; 0 when done
        const char *message;
    };
// Builds the shared refusal message by joining string literals, with the reason in parentheses. It
// is undefined right after the table so it is not used anywhere else.
#define FOREIGN_DIR(why)                                                                                     \
    "ERROR ha_resource_lock.cpp: Refused /tmp/ha/: not a directory of root's that only root may write (" why \
    ")"
    // Each setup returns 0 on success. The link case chains three calls with |, for example -1 | 0
    // | 0 = -1, so any single failure is nonzero.
    const Case cases[] = {
        {"a lock file linked to another file", [] { return link("/tmp/precious", kCrmLock); },
         "ERROR ha_resource_lock.cpp: Refused /tmp/ha/.ha.crm_operation.lock: it has 2 names"},
        {"a directory of another user", [] { return chown("/tmp/ha", 1000, 1000); },
         FOREIGN_DIR("it is owned by uid 1000")},
        {"a directory the group may write", [] { return chmod("/tmp/ha", 0775); },
         FOREIGN_DIR("others can write it, mode 0775")},
        {"a directory everyone may write", [] { return chmod("/tmp/ha", 01777); },
         FOREIGN_DIR("others can write it, mode 1777")},
        {"a link to root's directory",
         [] { return mkdir("/etc/ha-real", 0755) | rmdir("/tmp/ha") | symlink("/etc/ha-real", "/tmp/ha"); },
         FOREIGN_DIR("it is a symbolic link")},
    };
#undef FOREIGN_DIR
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        // Each case gets a fresh device holding /tmp/precious and a /tmp/ha directory, so one
        // case's chown, chmod or link does not carry over into the next.
        dev.file("/tmp/precious", "keep me\n").dir("/tmp/ha");
        const std::function<int()> setup = c.setup;
        sandbox::Result r = dev.run([setup] {
            // A setup that fails exits with 2. The assert on exit 0 then stops the case, so a case
            // whose condition was never made cannot pass.
            if (setup() != 0) {
                return 2;
            }
            FILE *fp = nullptr;
            std::printf("%d %d", HAResourceLock(&fp, HA_RESOURCE_LOCK_CRM_OPERATION, 0), fp == nullptr);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "-1 1");
        // In the hard-link case, emptying the lock file would empty /tmp/precious through its
        // other name. An unchanged text shows the refusal comes before any emptying.
        EXPECT_EQ(dev.read("/tmp/precious"), "keep me\n");
        EXPECT_THAT(hatest::Messages(r), ElementsAre(c.message));
    }
}

} // namespace
