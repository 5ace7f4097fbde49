// Credential switches between real users of this system (daemon: uid 1, group 1; nobody: 65534),
// each test in a sandboxed child: the ids change for good there, and the log is read from /dev/log.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core.h"
#include "proc_sandbox_child.h"

namespace {

using coretest::ReadLog;
using coretest::RunSandboxed;

// Ids of the system accounts the tests switch to; kUnknownUid serves as a file owner with no
// passwd entry, so getpwuid fails for it in the orphan-file case.
constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;
constexpr uid_t kUnknownUid = 54321;
// Priority that every refusal and error below is expected to carry: the auth facility combined
// with error severity.
constexpr int kAuthErr = LOG_AUTH | LOG_ERR;

// Snapshot of the real, effective and saved user ids and the same three group ids, as getresuid
// and getresgid report them.
struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
};

Ids Current()
{
    Ids ids{};
    getresuid(&ids.ruid, &ids.euid, &ids.suid);
    getresgid(&ids.rgid, &ids.egid, &ids.sgid);
    return ids;
}

// Compares all six ids, users then groups, each in real, effective, saved order; EXPECT lets every
// mismatch be reported, not only the first.
void ExpectIds(uid_t r, uid_t e, uid_t s, gid_t rg, gid_t eg, gid_t sg)
{
    Ids ids = Current();
    EXPECT_EQ(ids.ruid, r);
    EXPECT_EQ(ids.euid, e);
    EXPECT_EQ(ids.suid, s);
    EXPECT_EQ(ids.rgid, rg);
    EXPECT_EQ(ids.egid, eg);
    EXPECT_EQ(ids.sgid, sg);
}

// The one message logged since the last check, at LOG_AUTH | LOG_ERR.
void ExpectLogged(const std::string &text)
{
    std::vector<coretest::LogLine> lines = ReadLog();
    // ASSERT stops at a wrong count, so a missing or extra log line never has its priority or text
    // compared against the wrong entry.
    ASSERT_EQ(lines.size(), 1u) << "expected only: " << text;
    EXPECT_EQ(lines[0].iPriority, kAuthErr);
    EXPECT_EQ(lines[0].strText, text);
}

// Writes a small shell script, makes it executable and gives it the owner and group that the
// by-executable switches read back; returns the path.
std::string MakeFile(const std::string &path, uid_t uid, gid_t gid)
{
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), 0755);
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    return path;
}

class CredTest : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_SANDBOX(); }
};

// A second argument of true switches only the effective ids and supplementary groups, keeping real
// and saved ids at 0; a full reset to nobody leaves no way back, and each later attempt is refused
// with one log line.
TEST_F(CredTest, EffectiveSwitchCanBeUndoneAFullOneCannot)
{
    RunSandboxed([] {
        ASSERT_EQ(CredentialsSwitchByName("daemon", true), 1);
        ExpectIds(0, kDaemon, 0, 0, 1, 0);
        gid_t rgGroups[64];
        // max(cGroups, 0) turns a failed getgroups (-1) into an empty range, so the search then
        // fails instead of reading unset entries.
        int cGroups = getgroups(64, rgGroups);
        EXPECT_NE(std::find(rgGroups, rgGroups + std::max(cGroups, 0), gid_t{1}),
                  rgGroups + std::max(cGroups, 0))
            << "daemon's supplementary groups";

        ASSERT_EQ(ResetCredentialsByName(std::string("nobody"), false), 1);
        ExpectIds(kNobody, kNobody, kNobody, kNobody, kNobody, kNobody);
        EXPECT_TRUE(ReadLog().empty());

        EXPECT_EQ(ResetCredentialsByName("daemon", true), 0);
        ExpectLogged("ERROR: You shall not pass by ResetCredentialsByName!");
        EXPECT_EQ(ResetCredentialsByExecutable("/bin/sh", 1), 0);
        ExpectLogged("ERROR: You shall not pass by ResetCredentialsByExecutable!");
        EXPECT_EQ(ResetCredentialsByExecutable(std::string("/bin/sh"), 1), 0);
        ExpectLogged("ERROR: You shall not pass by ResetCredentialsByExecutable!");
        struct passwd *pw = getpwnam("root");
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(ResetCredentials(pw, false), 0);
        ExpectLogged("ERROR: You shall not pass by ResetCredentials!");
        ExpectIds(kNobody, kNobody, kNobody, kNobody, kNobody, kNobody);

        // Not root any more: the supplementary groups cannot be set.
        EXPECT_EQ(CredentialsInitGroups("daemon", 1), 0);
        ExpectLogged("ERROR: initgroups(daemon, 1) [Operation not permitted]");
    });
}

// CredentialsSetEffective sets euid and egid to the pair given, here 1 and 2, and (0, 0) returns
// to root; from an effective-only daemon, CredentialsSwitch fails at initgroups, yet a full
// ResetCredentials still succeeds.
TEST_F(CredTest, SetEffectiveTouchesOnlyTheEffectiveIds)
{
    RunSandboxed([] {
        ASSERT_EQ(CredentialsSetEffective(kDaemon, 2), 1);
        ExpectIds(0, kDaemon, 0, 0, 2, 0);
        ASSERT_EQ(CredentialsSetEffective(0, 0), 1);
        ExpectIds(0, 0, 0, 0, 0, 0);
        struct passwd *pw = getpwnam("daemon");
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(ResetCredentials(pw, true), 1);
        ExpectIds(0, kDaemon, 0, 0, 1, 0);
        EXPECT_EQ(CredentialsSwitch(pw, false), 0) << "not root in effect";
        ExpectLogged("ERROR: initgroups(daemon, 1) [Operation not permitted]");
        ASSERT_EQ(ResetCredentials(pw, false), 1);
        ExpectIds(kDaemon, kDaemon, kDaemon, 1, 1, 1);
    });
}

TEST_F(CredTest, UnknownNamesAndOwnersAreRefusedWithTheirLog)
{
    RunSandboxed([] {
        EXPECT_EQ(CredentialsSwitchByName("no_such_user_x", false), 0);
        ExpectLogged("ERROR: getpwnam(no_such_user_x) [Name not found]");
        EXPECT_EQ(CredentialsSwitchByName(std::string("no_such_user_x"), true), 0);
        ExpectLogged("ERROR: getpwnam(no_such_user_x) [Name not found]");

        // The owner has no account, so the switch stops at the owner lookup; this, the stat
        // failure and the null path all leave the process root.
        MakeFile("/tmp/orphan", kUnknownUid, 2);
        EXPECT_EQ(CredentialsSwitchByExecutable("/tmp/orphan", 0), 0);
        ExpectLogged("ERROR: getpwuid(54321) [UID not found]");
        EXPECT_EQ(CredentialsSwitchByExecutable("/tmp/missing", 1), 0);
        ExpectLogged("ERROR: stat(/tmp/missing) [No such file or directory]");
        EXPECT_EQ(CredentialsSwitchByExecutable(nullptr, 1), 0);
        ExpectLogged("ERROR: path shall NOT be NULL");
        ExpectIds(0, 0, 0, 0, 0, 0);
    });
}

TEST_F(CredTest, ExecutableOwnerDecidesAndGroupOneSwitchesOnlyTheEffectiveIds)
{
    RunSandboxed([] {
        // Owned by daemon, group bin (2): all three ids.
        MakeFile("/tmp/by-daemon", kDaemon, 2);
        // A full switch cannot be undone, so it runs in a forked child that reports through its
        // exit status, keeping this process root. The group checked is 1, from daemon's account,
        // not the file's group 2.
        pid_t pid = fork();
        if (pid == 0) {
            int ok = CredentialsSwitchByExecutable(std::string("/tmp/by-daemon"), 1);
            Ids ids = Current();
            _exit(ok == 1 && ids.ruid == kDaemon && ids.euid == kDaemon && ids.suid == kDaemon &&
                          ids.rgid == 1 && ids.egid == 1
                      ? 0
                      : 1);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_EQ(WEXITSTATUS(st), 0) << "full switch to daemon";

        // Owned by nobody, group 1: only the effective ids, to nobody's own user and group.
        MakeFile("/tmp/group-one", kNobody, 1);
        // File group 1 selects the effective-only switch; the effective group becomes nobody's own
        // 65534, not the file's group.
        ASSERT_EQ(CredentialsSwitchByExecutable("/tmp/group-one", 1), 1);
        ExpectIds(0, kNobody, 0, 0, kNobody, 0);
        ASSERT_EQ(ResetCredentialsByExecutable("/tmp/by-daemon", 1), 1);
        ExpectIds(kDaemon, kDaemon, kDaemon, 1, 1, 1);
    });
}

// With a second argument of 0 the link's own owner and group (nobody and 1, set by lchown) decide,
// giving an effective-only switch; with 1 the target's owner, daemon, decides, giving a full
// switch.
TEST_F(CredTest, FollowLinksChoosesBetweenLinkAndTarget)
{
    RunSandboxed([] {
        MakeFile("/tmp/target", kDaemon, 2);
        ASSERT_EQ(symlink("/tmp/target", "/tmp/link"), 0);
        ASSERT_EQ(lchown("/tmp/link", kNobody, 1), 0);
        ASSERT_EQ(CredentialsSwitchByExecutable("/tmp/link", 0), 1);
        ExpectIds(0, kNobody, 0, 0, kNobody, 0);
        ASSERT_EQ(ResetCredentialsByExecutable("/tmp/link", 1), 1);
        ExpectIds(kDaemon, kDaemon, kDaemon, 1, 1, 1);
    });
}

} // namespace
