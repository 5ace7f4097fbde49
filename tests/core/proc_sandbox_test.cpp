// Process spawning where it needs root: programs run as the owner of their file, processes of other
// users, and forks refused by a process limit (with the log read from the sandbox's /dev/log).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core.h"
#include "proc_sandbox_child.h"

namespace fs = std::filesystem;

namespace {

using coretest::ReadLog;
using coretest::RunSandboxed;

// Owner ids for the copied files; an owner needs a user record here, since the 54321 case below
// shows that an owner without one is not run.
constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;

// Runs a command stream and gives back all it printed and its wait status.
std::string ReadAll(const char *szPath, const char *szMode, const char *szArg, int32_t *piStatus)
{
    std::string text;
    // The last argument is passed as nullptr; a null stream gives status -2 and empty text.
    FILE *fp = VLIBCProcPopen(szPath, szMode, szArg, nullptr);
    if (!fp) {
        *piStatus = -2;
        return text;
    }
    char buf[256];
    // Lines longer than the 255 characters the buffer holds arrive in pieces, which join back into
    // the same text.
    while (VLIBCProcFgets(buf, sizeof buf, fp)) {
        text += buf;
    }
    *piStatus = VLIBCProcPclose(fp);
    return text;
}

void Install(const std::string &from, const std::string &to, uid_t uid, gid_t gid)
{
    // A failed ASSERT here returns only from Install, so the test body goes on with the file as it
    // is.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    ASSERT_EQ(chown(to.c_str(), uid, gid), 0);
    // 0755 carries no set-id bits, so any change of user comes from the call that starts the
    // program, not from the file mode.
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
}

class ProcRootTest : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_SANDBOX(); }
};

TEST_F(ProcRootTest, PopenRunsTheProgramAsTheOwnerOfItsFile)
{
    RunSandboxed([] {
        Install("/usr/bin/id", "/tmp/id-daemon", kDaemon, 2);
        Install("/usr/bin/id", "/tmp/id-group-one", kNobody, 1);
        Install("/usr/bin/id", "/tmp/id-unknown", 54321, 2);
        // The link belongs to nobody while its target belongs to daemon, which shows whose owner
        // counts.
        ASSERT_EQ(symlink("/tmp/id-daemon", "/tmp/id-link"), 0);
        ASSERT_EQ(lchown("/tmp/id-link", kNobody, kNobody), 0);
        struct Case {
            const char *szPath;
            const char *szMode;
            const char *szArg;
            const char *szOut;
        } cases[] = {
            {"/tmp/id-daemon", "rp", "-u", "1\n"},
            {"/tmp/id-daemon", "rp", "-ru", "1\n"},
            {"/tmp/id-group-one", "rp", "-u", "65534\n"},
            {"/tmp/id-group-one", "rp", "-ru", "0\n"}, // group 1: effective ids only
            {"/tmp/id-link", "pr", "-u", "1\n"},       // the target's owner, not the link's
            {"/tmp/id-daemon", "r", "-u", "0\n"},      // without "p" nothing changes
        };
        // "p" in the mode runs the program as its file's owner. For a file in group 1 only the
        // effective ids change, so id -ru still prints 0.
        for (const Case &c : cases) {
            int32_t st = -1;
            EXPECT_EQ(ReadAll(c.szPath, c.szMode, c.szArg, &st), c.szOut) << c.szPath << " " << c.szArg;
            EXPECT_EQ(st, 0);
        }
        int32_t st = -1;
        // 54321 has no user record: nothing is printed, and the status holds exit code 127, that
        // is 127 << 8 = 32512.
        EXPECT_EQ(ReadAll("/tmp/id-unknown", "rp", "-u", &st), "");
        EXPECT_EQ(st, 127 << 8) << "an owner without a user record: the program is not run";
    });
}

TEST_F(ProcRootTest, ExeclRunsScriptsAndProgramsAsTheOwnerOfTheirFile)
{
    RunSandboxed([] {
        // The script's exit code is the user id it ran with.
        std::ofstream("/tmp/uid.sh") << "#!/bin/sh\nexit $(/usr/bin/id -u)\n";
        ASSERT_EQ(chown("/tmp/uid.sh", kDaemon, 2), 0);
        ASSERT_EQ(chmod("/tmp/uid.sh", 0755), 0);
        // The return value is the script's exit code, so 1 means it ran as daemon and 0 below
        // means it stayed root; flag 0x100 is what selects the owner.
        EXPECT_EQ(VLIBCProcExecl("/tmp/uid.sh", 0xBB | 0x100, nullptr), 1);
        EXPECT_EQ(VLIBCProcExecl("/tmp/uid.sh", 0xBB, nullptr), 0);
        ASSERT_EQ(chown("/tmp/uid.sh", 54321, 2), 0);
        VLIBCErrSet(0, nullptr, 0);
        // 255 with nothing recorded shows that the switch failed in the child, which leaves this
        // process's error record at 0.
        EXPECT_EQ(VLIBCProcExecl("/tmp/uid.sh", 0xAB | 0x100, nullptr), 255);
        EXPECT_EQ(VLIBCErrGet(), 0u);
        // The owner's switch is logged by the child, as any refused switch.
        bool fLogged = false;
        // ReadLog drains the sandbox's /dev/log socket, so only messages since the last drain are
        // seen.
        for (const coretest::LogLine &line : ReadLog()) {
            fLogged |= line.strText == "ERROR: getpwuid(54321) [UID not found]" &&
                       line.iPriority == (LOG_AUTH | LOG_ERR);
        }
        EXPECT_TRUE(fLogged);

        // A binary run as its owner gets no descriptor beyond what it gets otherwise.
        Install("/usr/bin/ls", "/tmp/ls-daemon", kDaemon, 2);
        int32_t st = -1;
        const std::string strPlain = ReadAll("/tmp/ls-daemon", "r", "/proc/self/fd", &st);
        // ls lists its own descriptors, so equal output means the owner switch passes on no extra
        // descriptor; st is checked only for the second run.
        EXPECT_EQ(ReadAll("/tmp/ls-daemon", "rp", "/proc/self/fd", &st), strPlain);
        EXPECT_EQ(st, 0);
    });
}

TEST_F(ProcRootTest, ProcessOfAnotherUserIsAliveButCannotBeSignalled)
{
    RunSandboxed([] {
        const pid_t parent = getpid();
        // The pid file holds this sandboxed process's own pid, which is the parent of the child
        // below.
        std::ofstream("/tmp/parent.pid") << parent << "\n";
        pid_t pid = fork();
        if (pid == 0) {
            // The group ids change first, because after giving up root the process could no longer
            // change them.
            if (setresgid(54328, 54328, 54328) != 0 || setresuid(54328, 54328, 54328) != 0) {
                _exit(9);
            }
            int rc = 0;
            // The bits 1, 2 and 4 add up, so an exit status of 6, for example, means both pid-file
            // checks failed.
            if (VLIBCProcAlive(parent) != 1) {
                rc |= 1;
            }
            if (VLIBCProcAliveByPidFile("/tmp/parent.pid") != 0) {
                rc |= 2;
            }
            VLIBCErrSet(0, nullptr, 0);
            // Signal 0 only tests permission, which another user's process denies, so the call
            // must give -1 and record 0x8100.
            if (VLIBCProcSignalByPidFile("/tmp/parent.pid", 0) != -1 || VLIBCErrGet() != 0x8100) {
                rc |= 4;
            }
            _exit(rc);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
    });
}

// Forks refused by the process limit of an otherwise unused user id.
TEST_F(ProcRootTest, RefusedForksAreRecordedAndLogged)
{
    RunSandboxed([] {
        // The process limit does not bind root, so the ids are dropped first, group before user as
        // above.
        ASSERT_EQ(setresgid(54329, 54329, 54329), 0);
        ASSERT_EQ(setresuid(54329, 54329, 54329), 0);
        // Soft limit 0 refuses every fork, and the hard limit of 2 lets the soft limit rise to 2
        // later without privilege.
        struct rlimit none = {0, 2};
        ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
        char *rgszArgv[] = {const_cast<char *>("/bin/true"), nullptr};

        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCProcFork(0), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x9700u);
        EXPECT_STREQ(VLIBCErrGetFile(), "proc_fork.cpp");

        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCProcExecl("/bin/true", 0xBB, nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x2A00u);
        EXPECT_STREQ(VLIBCErrGetFile(), "proc_execl.cpp");

        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCProcExecvWait("/bin/true", rgszArgv, 1), -1);
        // The wait call records only the fork failure, nothing of its own.
        EXPECT_EQ(VLIBCErrGet(), 0x9700u) << "only the fork's own record";

        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCProcPopen("/bin/true", "r", nullptr), nullptr);
        EXPECT_EQ(VLIBCErrGet(), 0x9700u);
        EXPECT_STREQ(VLIBCErrGetFile(), "proc_popen.cpp");
        int st;
        // -1 means no child exists, so none of the failed calls left a process behind.
        EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);

        VLIBCErrSet(0, nullptr, 0);
        // Drains earlier messages so the next read sees only this call's line.
        ReadLog();
        EXPECT_EQ(VLIBCProcForkCloseIO(), -1);
        EXPECT_EQ(VLIBCErrGet(), 0u) << "logged, not recorded";
        std::vector<coretest::LogLine> lines = ReadLog();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].iPriority, LOG_USER | LOG_ERR);
        EXPECT_EQ(lines[0].strText.rfind("proc_fork_close_io.cpp:", 0), 0u) << lines[0].strText;
        EXPECT_NE(lines[0].strText.find(" fork error, errno=Resource temporarily unavailable"),
                  std::string::npos)
            << lines[0].strText;

        // One more process allowed: the intermediate process of a detached start exists, the
        // grandchild cannot.
        struct rlimit one = {2, 2};
        // With soft limit 2 this process and one child fit; a grandchild would be the user's third
        // process.
        ASSERT_EQ(setrlimit(RLIMIT_NPROC, &one), 0);
        VLIBCErrSet(0, nullptr, 0);
        // Flag 0x40 starts through an intermediate process. The grandchild's failed fork is logged
        // from proc_fork.cpp, but nothing is recorded here.
        EXPECT_EQ(VLIBCProcFork(0x40), -1);
        EXPECT_EQ(VLIBCErrGet(), 0u) << "nothing recorded on this path";
        // The same path through the exec call records its own error and adds the second log line.
        EXPECT_EQ(VLIBCProcExecl("/bin/true", 0x40, nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x2A00u);
        lines = ReadLog();
        // One log line for each of the two detached starts above.
        ASSERT_EQ(lines.size(), 2u);
        for (const coretest::LogLine &line : lines) {
            EXPECT_EQ(line.iPriority, LOG_USER | LOG_ERR);
            EXPECT_EQ(line.strText.rfind("proc_fork.cpp:", 0), 0u) << line.strText;
            EXPECT_NE(line.strText.find(" Failed to fork(). errno=[11/Resource temporarily unavailable]"),
                      std::string::npos)
                << line.strText;
        }
    });
}

} // namespace
