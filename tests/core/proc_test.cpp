// Process spawning with real processes: a reporter script tells what it inherited.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/signal_state.h"
#include "core.h"

extern char **environ;

namespace fs = std::filesystem;

// Link-time interposition: the next fdopen fails when asked to, so the popen clean-up can be seen.
namespace {
std::atomic<bool> g_fFailFdopen{false};
}

// Calls that resolve to this definition either fail once, on request, or pass straight through to
// the fdopen that follows this object in symbol lookup order, which is normally the C library's.
extern "C" FILE *fdopen(int fd, const char *szMode)
{
    // exchange reads and clears the switch in one step, so a single request makes exactly one call
    // fail and every later call passes through.
    if (g_fFailFdopen.exchange(false)) {
        // ENOMEM is what an allocation failure inside a real fdopen would give; the popen test
        // checks only the core's recorded code and that no child is left, not this errno.
        errno = ENOMEM;
        return nullptr;
    }
    using Fn = FILE *(*)(int, const char *);
    // Looked up once, on the first pass-through call; a function-local static is initialised
    // thread-safely, and RTLD_NEXT skips this definition and finds the next one.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdopen"));
    return real(fd, szMode);
}

namespace {

// Must match the /proc/$p/fd/45 test in the reporter script, which reports "open" or "closed" for
// this descriptor.
constexpr int kMarkFd = 45;

// Writes key=value lines about this process to "$1" (atomically, through a rename): the program sees
// nothing but what it inherited, read from /proc, with absolute tool paths (PATH may be gone).
constexpr const char *kReporter = R"(#!/bin/sh
out=$1
p=$$
set -- $(/bin/cat /proc/$p/stat)
ppid=$4 sid=$6 nice=${19}
in=$(/bin/readlink /proc/$p/fd/0)
o=$(/bin/readlink /proc/$p/fd/1)
e=$(/bin/readlink /proc/$p/fd/2)
cwd=$(/bin/readlink /proc/$p/cwd)
mark=closed
[ -e /proc/$p/fd/45 ] && mark=open
env=$(/usr/bin/tr '\0' '\n' < /proc/$p/environ | /usr/bin/sort | /usr/bin/tr '\n' ' ')
printf 'pid=%s\nppid=%s\nsid=%s\nnice=%s\nin=%s\nout=%s\nerr=%s\ncwd=%s\nmark=%s\nenv=%s\n' \
    "$p" "$ppid" "$sid" "$nice" "$in" "$o" "$e" "$cwd" "$mark" "$env" > "$out.tmp"
/bin/mv "$out.tmp" "$out"
)";

using Report = std::map<std::string, std::string>;

// Used to skip the popen mode with 'p' where execveat is missing; errno is read only when the call
// returned -1, because && stops early.
bool HasExecveat()
{
    // An empty path on no descriptor: EBADF where the call exists, ENOSYS where it does not.
    return syscall(SYS_execveat, -1, "", nullptr, nullptr, AT_EMPTY_PATH) == -1 && errno != ENOSYS;
}

// A missing or unreadable file gives an empty string; ParseReport turns that into an empty report,
// which the callers' checks then reject.
std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits each line at its first '=', so a value may itself hold '=': "env=PATH=/bin " gives key
// "env" and value "PATH=/bin ". Lines without '=' are skipped, and a repeated key keeps its last
// value.
Report ParseReport(const std::string &text)
{
    Report report;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            report[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return report;
}

// Waits for a report written by a program the caller does not wait for.
Report WaitReport(const fs::path &path)
{
    // Polls up to 500 times, 10 ms apart (about five seconds). The reporter renames its file into
    // place, so once the path exists its contents are complete; on timeout the missing file parses
    // to an empty report.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ParseReport(ReadFile(path));
}

// For /proc/self/fd entries this gives, for example, "/dev/null" or "pipe:[<inode>]"; an error
// gives an empty string rather than an exception.
std::string LinkOf(const std::string &path)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    return ec ? "" : target.string();
}

// Each test gets a fresh temporary directory holding an executable copy of the reporter, removed
// again in TearDown.
class ProcTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so szTemplate names the created directory
        // afterwards.
        char szTemplate[] = "/tmp/proc_test.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        // canonical resolves symlinks in the path, so comparisons with cwd links read from /proc,
        // which are already resolved, match even where /tmp is itself a link.
        m_dir = fs::canonical(szTemplate);
        m_reporter = WriteScript("reporter", kReporter);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps TearDown from throwing when removal fails.
        fs::remove_all(m_dir, ec);
    }

    std::string WriteScript(const std::string &name, const std::string &text,
                            fs::perms perms = fs::perms(0755))
    {
        fs::path path = m_dir / name;
        // The temporary stream is flushed and closed at the end of this statement, before the mode
        // is set and before anything can run the script.
        std::ofstream(path) << text;
        // The perms argument lets a test write a script without execute bits (0644) to see how a
        // start failure is reported.
        fs::permissions(path, perms);
        return path.string();
    }

    fs::path m_dir;
    std::string m_reporter;
};

// The fork flags: what a program started with each set inherits. The caller gives its own standard
// input, a marker descriptor, a variable of its own, a working directory and (as root) a nice value
// that each flag must take away.
class ForkFlagsTest : public ProcTest, public ::testing::WithParamInterface<int32_t> {
  protected:
    // Prepares one inherited item per flag bit, so the reporter's output shows which of them a
    // flag removed.
    void SetUp() override
    {
        ProcTest::SetUp();
        fs::path mark = m_dir / "mark";
        std::ofstream(mark) << "mark\n";
        // Keeps the real standard input so TearDown can put it back after the marker file has
        // replaced it.
        m_fdSavedIn = dup(0);
        int fd = open(mark.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The marker file becomes standard input, so an unredirected child reports m_markPath as
        // "in".
        dup2(fd, 0);
        // dup2 leaves the new descriptor without close-on-exec, so descriptor 45 reaches the
        // program unless a flag closes it.
        dup2(fd, kMarkFd);
        close(fd);
        m_markPath = mark.string();
        // A variable of the caller's own that the environment-clearing flag has to drop.
        setenv("MENDRUN_TEST_MARK", "1", 1);
        m_oldCwd = fs::current_path();
        // The working directory is moved to m_dir, which differs from "/", so the
        // directory-changing flag can be told apart.
        fs::current_path(m_dir);
        m_fRoot = geteuid() == 0;
        m_iNiceBefore = getpriority(PRIO_PROCESS, 0);
        // Raising niceness needs no privilege, but lowering it back in TearDown does, so only root
        // changes it.
        if (m_fRoot) {
            setpriority(PRIO_PROCESS, 0, 5);
        }
        // Read after the optional change: this is the value a child must report unless the
        // nice-resetting flag applies.
        m_iNice = getpriority(PRIO_PROCESS, 0);
    }
    void TearDown() override
    {
        if (m_fRoot) {
            setpriority(PRIO_PROCESS, 0, m_iNiceBefore);
        }
        fs::current_path(m_oldCwd);
        unsetenv("MENDRUN_TEST_MARK");
        // Teardown runs in reverse: the marker descriptor is closed, then the saved standard input
        // is restored and its duplicate released.
        close(kMarkFd);
        dup2(m_fdSavedIn, 0);
        close(m_fdSavedIn);
        ProcTest::TearDown();
    }

    int m_fdSavedIn = -1;
    std::string m_markPath;
    fs::path m_oldCwd;
    bool m_fRoot = false;
    int m_iNice = 0;
    int m_iNiceBefore = 0;
};

TEST_P(ForkFlagsTest, ProgramInheritsExactlyWhatTheFlagsLeave)
{
    const int32_t flags = GetParam();
    const fs::path out = m_dir / "report";
    const std::string strOut = out.string();
    ASSERT_EQ(VLIBCProcExecl(m_reporter.c_str(), flags, strOut.c_str(), nullptr), 0);
    // With 0x40 the call returns without waiting for the program (see
    // DetachedExeclAnswersZeroWithoutWaiting), so the report is polled for; otherwise it already
    // exists when the call returns.
    Report r = (flags & 0x40) ? WaitReport(out) : ParseReport(ReadFile(out));
    ASSERT_FALSE(r.empty());

    // Without 0x01 the program shares this process's stdout and stderr, so the expected links are
    // this process's own.
    const std::string strOwnOut = LinkOf("/proc/self/fd/1");
    EXPECT_EQ(r["in"], (flags & 0x01) ? "/dev/null" : m_markPath);
    EXPECT_EQ(r["out"], (flags & 0x01) ? "/dev/null" : strOwnOut);
    EXPECT_EQ(r["err"], (flags & 0x01) ? "/dev/null" : LinkOf("/proc/self/fd/2"));
    EXPECT_EQ(r["mark"], (flags & 0x04) ? "closed" : "open");
    if (flags & 0x08) {
        // The reporter sorts the variables and ends each with a space; with 0x08 only PATH is
        // left, so PATH=/usr/bin:/bin gives "PATH=/usr/bin:/bin ".
        EXPECT_EQ(r["env"], "PATH=" + std::string(getenv("PATH")) + " ");
    } else {
        EXPECT_NE(r["env"].find("MENDRUN_TEST_MARK=1 "), std::string::npos) << r["env"];
    }
    // With 0x10 the program runs from "/"; otherwise it inherits m_dir, set as the working
    // directory in SetUp.
    EXPECT_EQ(r["cwd"], (flags & 0x10) ? "/" : m_dir.string());
    if (flags & 0x20) {
        // A session leader's session id equals its own pid, which is what 0x20 is expected to
        // produce.
        EXPECT_EQ(r["sid"], r["pid"]);
    } else {
        EXPECT_EQ(r["sid"], std::to_string(getsid(0)));
    }
    if (flags & 0x40) {
        // A detached program's parent is not this process, so its reported ppid must differ from
        // getpid().
        EXPECT_NE(r["ppid"], std::to_string(getpid()));
    } else {
        EXPECT_EQ(r["ppid"], std::to_string(getpid()));
    }
    // The nice reset is checked only as root, because only then was the value raised; without 0x80
    // the raised or unchanged value must be inherited.
    if ((flags & 0x80) && m_fRoot) {
        EXPECT_EQ(r["nice"], "0");
    } else if (!(flags & 0x80)) {
        EXPECT_EQ(r["nice"], std::to_string(m_iNice));
    }
}

// Besides single bits, the list runs combinations such as 0xAB, 0xBB, 0x61 and 0xFF so the flags
// are also checked together.
INSTANTIATE_TEST_SUITE_P(Flags, ForkFlagsTest,
                         ::testing::Values(0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAB, 0xBB,
                                           0x40 | 0x20 | 0x01, 0xFF),
                         [](const auto &param) {
                             // gtest names allow only letters, digits and underscores; "x%02X"
                             // gives names such as "x00", "x61" and "xFF", well within 16 bytes.
                             char sz[16];
                             std::snprintf(sz, sizeof sz, "x%02X", static_cast<unsigned>(param.param));
                             return std::string(sz);
                         });

TEST_F(ProcTest, EnvironmentWithoutPathBecomesEmpty)
{
    // The copy is needed because getenv's pointer is no longer valid once the variable is unset.
    std::string strPath = getenv("PATH");
    unsetenv("PATH");
    const std::string strOut = (m_dir / "report").string();
    int32_t ret = VLIBCProcExecl(m_reporter.c_str(), 0x08, strOut.c_str(), nullptr);
    // PATH is restored before the assertion, so a failing ASSERT cannot leave it unset for later
    // tests.
    setenv("PATH", strPath.c_str(), 1);
    ASSERT_EQ(ret, 0);
    // With 0x08 only PATH is kept, and with no PATH in the caller the program's environment is
    // empty, so the reporter's env line is "".
    EXPECT_EQ(ParseReport(ReadFile(strOut))["env"], "");
}

TEST_F(ProcTest, ForkReturnsZeroInTheChildAndThePidInTheParent)
{
    int rgfd[2];
    ASSERT_EQ(pipe(rgfd), 0);
    // The child sends its own pid through the pipe and exits with 7; the caller checks that the
    // returned pid matches and that it can reap the child with that status.
    int32_t pid = VLIBCProcFork(0);
    if (pid == 0) {
        pid_t self = getpid();
        (void)!write(rgfd[1], &self, sizeof self);
        _exit(7);
    }
    ASSERT_GT(pid, 0);
    pid_t reported = 0;
    ASSERT_EQ(read(rgfd[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
    EXPECT_EQ(reported, pid);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WEXITSTATUS(st), 7);
    close(rgfd[0]);
    close(rgfd[1]);
}

TEST_F(ProcTest, DetachedForkAnswersOneAndRunsTheCodeInAnOrphan)
{
    int rgfd[2];
    ASSERT_EQ(pipe(rgfd), 0);
    const pid_t parent = getpid();
    int32_t ret = VLIBCProcFork(0x40 | 0x20);
    if (ret == 0) {
        // Both answers travel as pid_t in one write: the parent pid the child sees, and 1 or 0 for
        // whether it leads its own session.
        pid_t rg[2] = {getppid(), getsid(0) == getpid() ? 1 : 0};
        (void)!write(rgfd[1], rg, sizeof rg);
        _exit(0);
    }
    // A detached fork answers 1 in the caller rather than a pid, since the code runs in a process
    // that is not the caller's child.
    EXPECT_EQ(ret, 1);
    pid_t rg[2] = {0, 0};
    // Blocks until the orphan writes; the caller keeps its own write end open, so the read ends
    // only by data.
    ASSERT_EQ(read(rgfd[0], rg, sizeof rg), static_cast<ssize_t>(sizeof rg));
    EXPECT_NE(rg[0], parent);
    EXPECT_EQ(rg[1], 1) << "the detached code leads its own session";
    close(rgfd[0]);
    close(rgfd[1]);
}

TEST_F(ProcTest, ForkCloseIOChildHasNullStreams)
{
    int rgfd[2];
    ASSERT_EQ(pipe(rgfd), 0);
    int32_t pid = VLIBCProcForkCloseIO();
    if (pid == 0) {
        std::string s =
            LinkOf("/proc/self/fd/0") + "|" + LinkOf("/proc/self/fd/1") + "|" + LinkOf("/proc/self/fd/2");
        (void)!write(rgfd[1], s.data(), s.size());
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    // Closing the parent's write end means a child that dies without writing gives end of file,
    // not a hang.
    close(rgfd[1]);
    char buf[256] = {};
    // One byte of the zeroed buffer is kept back so the text stays terminated for EXPECT_STREQ.
    ASSERT_GT(read(rgfd[0], buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "/dev/null|/dev/null|/dev/null");
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    close(rgfd[0]);
}

// The stop signals: a caller that holds them (blocked) while it writes a device, or ignores or
// catches them, passes none of that on to the programs and children it starts; only what its own
// caller started it with ignored stays ignored in them.
void OnStopSignal(int) {}

using signal_state::CopyOwnStatus;
using signal_state::ParseSignalState;
using signal_state::SignalState;
using signal_state::StopSignalBits;

// The stop signals this test program was started with ignored (a run in the background, under
// nohup), taken before main as the core takes them.
const uint64_t g_u64IgnoredAtStart = signal_state::IgnoredStopSignals();

class StopSignalsTest : public ProcTest {
  protected:
    // The order here matches the indexes of m_rgBefore in SetUp and TearDown.
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    void SetUp() override
    {
        ProcTest::SetUp();
        sigset_t held;
        sigemptyset(&held);
        for (int iSignal : kSignals) {
            sigaddset(&held, iSignal);
        }
        // All four are blocked first, and the old mask is saved, so the test process itself is not
        // cut by one of them during the test.
        ASSERT_EQ(sigprocmask(SIG_BLOCK, &held, &m_maskBefore), 0);
        struct sigaction ignore {};
        struct sigaction catcher {};
        ignore.sa_handler = SIG_IGN;
        catcher.sa_handler = OnStopSignal;
        // Each old action is saved at the index of its signal in kSignals: SIGINT and SIGQUIT are
        // caught, SIGTERM and SIGHUP ignored.
        sigaction(SIGINT, &catcher, &m_rgBefore[0]);
        sigaction(SIGTERM, &ignore, &m_rgBefore[1]);
        sigaction(SIGHUP, &ignore, &m_rgBefore[2]);
        sigaction(SIGQUIT, &catcher, &m_rgBefore[3]);
    }
    void TearDown() override
    {
        // The actions are put back first and the mask last, so a signal still pending when the
        // mask opens meets the original action.
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &m_rgBefore[i], nullptr);
        }
        sigprocmask(SIG_SETMASK, &m_maskBefore, nullptr);
        ProcTest::TearDown();
    }

    sigset_t m_maskBefore{};
    struct sigaction m_rgBefore[4]{};
};

// A child started through one of the core's spawning paths that leaves its signal state (its /proc
// status lines) in `out`, or gives that text back.
using StartChild = std::function<std::string(const std::string &out)>;

// Pairs a name shown by SCOPED_TRACE with the code that starts the child and gives back its status
// text.
struct SpawningPath {
    const char *szName;
    StartChild start;
};

// Retries a wait cut short by a signal; a pid of zero or below, from a failed fork, is never
// waited for.
void WaitChild(pid_t pid)
{
    int st = 0;
    while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

// Code of the caller's own in a forked child (pid 0 there): leaves its state in `out`.
std::string ForkedChildState(int32_t pid, const std::string &out)
{
    // Only the child takes this branch; _exit ends it without running this test program's exit
    // handlers or flushing its copied stdio buffers.
    if (pid == 0) {
        CopyOwnStatus(out);
        _exit(0);
    }
    WaitChild(pid);
    // Reading after the wait gives the whole file; if the fork failed, the file is missing and the
    // text is empty.
    return ReadFile(out);
}

// Every way the core starts a child, and a caller's own fork that starts its child as the core
// does (VLIBCProcSignalsDefault).
std::vector<SpawningPath> SpawningPaths()
{
    // Each starter gives back the text of a /proc status file; cp and cat read /proc/self, which
    // names the reading process, so the state recorded is the child program's own.
    return {
        {"VLIBCProcExecl without flags",
         [](const std::string &out) {
             VLIBCProcExecl("/bin/cp", 0, "/proc/self/status", out.c_str(), nullptr);
             return ReadFile(out);
         }},
        {"VLIBCExec",
         [](const std::string &out) {
             VLIBCExec("/bin/cp", "/proc/self/status", out.c_str());
             return ReadFile(out);
         }},
        {"VLIBCProcExecvWait",
         [](const std::string &out) {
             char szCp[] = "/bin/cp", szStatus[] = "/proc/self/status";
             char *rgszArgv[] = {szCp, szStatus, const_cast<char *>(out.c_str()), nullptr};
             // Called with 1 so the copy has finished before the file is read.
             VLIBCProcExecvWait(szCp, rgszArgv, 1);
             return ReadFile(out);
         }},
        {"VLIBCProcPopen",
         [](const std::string &) {
             std::string text;
             // The status text comes straight from the pipe, so the output path goes unused here.
             if (FILE *fp = VLIBCProcPopen("/bin/cat", "r", "/proc/self/status", nullptr)) {
                 char buf[256];
                 while (VLIBCProcFgets(buf, sizeof buf, fp)) {
                     text += buf;
                 }
                 VLIBCProcPclose(fp);
             }
             return text;
         }},
        {"VLIBCProcFork", [](const std::string &out) { return ForkedChildState(VLIBCProcFork(0), out); }},
        {"VLIBCProcFork detached",
         [](const std::string &out) {
             // The caller does not wait for a detached child, so the starter polls up to about
             // five seconds for the file.
             if (VLIBCProcFork(0x40) == 0) {
                 CopyOwnStatus(out);
                 _exit(0);
             }
             for (int i = 0; i < 500 && !fs::exists(out); ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             return ReadFile(out);
         }},
        {"VLIBCProcForkCloseIO",
         [](const std::string &out) { return ForkedChildState(VLIBCProcForkCloseIO(), out); }},
        {"a caller's own fork with VLIBCProcSignalsDefault",
         [](const std::string &out) {
             // A plain fork: only the child resets its signals with VLIBCProcSignalsDefault before
             // writing its state.
             const pid_t pid = fork();
             if (pid == 0) {
                 VLIBCProcSignalsDefault();
             }
             return ForkedChildState(pid, out);
         }},
    };
}

// The hold's switch on for as long as this lives.
class StopSignalsHeld {
  public:
    // Turns the hold on for this object's lifetime; the destructor turns it off even when an
    // ASSERT leaves the scope early.
    StopSignalsHeld() { VLIBCProcStopSignalsHold(1); }
    ~StopSignalsHeld() { VLIBCProcStopSignalsHold(0); }
    // Copying is deleted so no second object can turn the hold off early.
    StopSignalsHeld(const StopSignalsHeld &) = delete;
    StopSignalsHeld &operator=(const StopSignalsHeld &) = delete;
};

// This process ignores SIGTERM and SIGHUP and catches SIGINT and SIGQUIT itself, and holds all
// four: each child has nothing blocked and only those ignored that this program was started with
// ignored; a device writer (VLIB_FORK_IGNORE_STOP) has all four ignored.
TEST_F(StopSignalsTest, EveryChildStartsWithThemAsTheCallerLeftThem)
{
    // Bit n-1 stands for signal n, as in the /proc status masks; every comparison below is
    // narrowed to these bits.
    const uint64_t u64Stop = StopSignalBits();
    // posix_spawn resets a caught signal and cannot ignore one: one ignored at start that this
    // process catches now starts at its default.
    const uint64_t u64CaughtHere = (uint64_t{1} << (SIGINT - 1)) | (uint64_t{1} << (SIGQUIT - 1));
    struct Case {
        const char *szName;
        uint64_t u64Ignored; // the stop signals the child has ignored
        StartChild start;
    };
    std::vector<Case> cases;
    // Each core path must leave exactly the stop signals this program was started with ignored,
    // and nothing more.
    for (SpawningPath &path : SpawningPaths()) {
        // Moving out of the temporary vector is fine: the range-for keeps it alive for the whole
        // loop.
        cases.push_back({path.szName, g_u64IgnoredAtStart, std::move(path.start)});
    }
    // Example: started with SIGHUP and SIGINT ignored, this child has only SIGHUP ignored, since
    // this process catches SIGINT.
    cases.push_back({"posix_spawn with VLIBCProcSignalsDefaultSpawnAttr",
                     g_u64IgnoredAtStart & ~u64CaughtHere, [](const std::string &out) {
                         posix_spawnattr_t attr;
                         char szCp[] = "/bin/cp", szStatus[] = "/proc/self/status";
                         char *rgszArgv[] = {szCp, szStatus, const_cast<char *>(out.c_str()), nullptr};
                         pid_t pid = -1;
                         // destroy is called only after a successful init.
                         if (posix_spawnattr_init(&attr) == 0) {
                             if (VLIBCProcSignalsDefaultSpawnAttr(&attr) == 0 &&
                                 posix_spawn(&pid, szCp, nullptr, &attr, rgszArgv, environ) == 0) {
                                 WaitChild(pid);
                             }
                             posix_spawnattr_destroy(&attr);
                         }
                         return ReadFile(out);
                     }});
    // With VLIB_FORK_IGNORE_STOP all four are ignored, whatever this process does with them.
    cases.push_back({"VLIBCProcExecl ignoring them", u64Stop, [](const std::string &out) {
                         VLIBCProcExecl("/bin/cp", VLIB_FORK_IGNORE_STOP, "/proc/self/status", out.c_str(),
                                        nullptr);
                         return ReadFile(out);
                     }});
    cases.push_back({"VLIBCProcFork ignoring them", u64Stop, [](const std::string &out) {
                         return ForkedChildState(VLIBCProcFork(VLIB_FORK_IGNORE_STOP | VLIB_FORK_NULL_STDIO),
                                                 out);
                     }});
    // Each case writes its own file, so output left by an earlier case cannot pass a later one.
    int iCase = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.szName);
        const std::string out = (m_dir / ("status" + std::to_string(iCase++))).string();
        const SignalState state = ParseSignalState(c.start(out));
        // Without a parsed status the mask checks would be meaningless, so the test stops there.
        ASSERT_TRUE(state.fRead);
        EXPECT_EQ(state.u64Blocked, 0u) << "nothing blocked";
        EXPECT_EQ(state.u64Ignored & u64Stop, c.u64Ignored);
        EXPECT_EQ(state.u64Caught & u64Stop, 0u) << "none caught";
    }
}

// While the caller holds the stop signals (the hold's switch on), every child, whatever path
// starts it and whatever its flags, ignores all four: a shutdown's SIGTERM to every process cuts
// none of the programs the caller waits for. posix_spawn cannot set an ignore: its attributes
// are refused. Off again, children start as the caller left the signals.
TEST_F(StopSignalsTest, WhileTheyAreHeldEveryChildIgnoresThemAll)
{
    const uint64_t u64Stop = StopSignalBits();
    int iCase = 0;
    {
        const StopSignalsHeld held;
        // VLIBCProcStopSignalsHeld reports the switch: 1 inside this scope, and 0 after the
        // guard's destructor has run.
        EXPECT_EQ(VLIBCProcStopSignalsHeld(), 1);
        for (const SpawningPath &path : SpawningPaths()) {
            SCOPED_TRACE(path.szName);
            const std::string out = (m_dir / ("held" + std::to_string(iCase++))).string();
            // Under the hold every path must give all four ignored, including the plain fork reset
            // by VLIBCProcSignalsDefault.
            const SignalState state = ParseSignalState(path.start(out));
            ASSERT_TRUE(state.fRead);
            EXPECT_EQ(state.u64Blocked, 0u) << "nothing blocked";
            EXPECT_EQ(state.u64Ignored & u64Stop, u64Stop) << "all four ignored";
            EXPECT_EQ(state.u64Caught & u64Stop, 0u) << "none caught";
        }
        posix_spawnattr_t attr;
        ASSERT_EQ(posix_spawnattr_init(&attr), 0);
        // Under the hold the spawn attributes are refused with -1, since posix_spawn cannot set an
        // ignore.
        EXPECT_EQ(VLIBCProcSignalsDefaultSpawnAttr(&attr), -1);
        posix_spawnattr_destroy(&attr);
    }
    EXPECT_EQ(VLIBCProcStopSignalsHeld(), 0);
    const std::string out = (m_dir / "released").string();
    // front() is "VLIBCProcExecl without flags"; with the hold off it must again keep only the
    // ignores present at start.
    const SignalState state = ParseSignalState(SpawningPaths().front().start(out));
    ASSERT_TRUE(state.fRead);
    EXPECT_EQ(state.u64Ignored & u64Stop, g_u64IgnoredAtStart) << "as the caller left them";
}

// A stop signal can reach a child between its fork and its exec (a shutdown signals every process
// as it finds them): under a hold, the child still has the parent's mask then, and the signal
// waits for the action the child chooses before its mask opens. Here a fork child handler sends
// SIGTERM to the new child at once, the parent holding SIGTERM at its default action, as the run's
// hold leaves it: the child must run its program to the end. A child asked to ignore the stop
// signals by its flag alone, outside a hold, meets the same.
std::atomic<bool> g_fTermInChild{false};

// Runs in every new child of a fork as a pthread_atfork child handler; the flag limits it to the
// forks made inside a case's start.
void SendTermToNewChild()
{
    // The signal is raised in the child before its exec or its own code runs, the window the test
    // is about.
    if (g_fTermInChild.load()) {
        raise(SIGTERM);
    }
}

TEST_F(ProcTest, AStopSignalBetweenForkAndExecMeetsTheIgnore)
{
    // Registered only once, however often the test runs, because atfork handlers cannot be
    // removed; the flag makes the handler inert outside the cases.
    static const bool fRegistered = pthread_atfork(nullptr, nullptr, SendTermToNewChild) == 0;
    ASSERT_TRUE(fRegistered);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction saBefore {};
    // With the default action an undelivered-to-handler SIGTERM ends the child, which
    // forkedExitsZero would then see as a failure.
    ASSERT_EQ(sigaction(SIGTERM, &dfl, &saBefore), 0);
    sigset_t term, maskBefore;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // The child inherits this mask, so the raised SIGTERM stays pending until the child has set
    // its action and opens the mask.
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &term, &maskBefore), 0);

    // Each starts a child of /bin/true (or of code of its own that exits 0): true when it ended
    // with 0, not by the signal.
    auto forkedExitsZero = [](int32_t pid) {
        // Success means a normal exit with 0; a child ended by SIGTERM fails WIFEXITED.
        if (pid == 0) {
            _exit(0);
        }
        int st = 0;
        return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    };
    char szTrue[] = "/bin/true";
    char *rgszArgv[] = {szTrue, nullptr};
    const struct {
        const char *szName;
        bool fHeld;
        std::function<bool()> start;
    } cases[] = {
        {"VLIBCProcExecl with VLIB_FORK_IGNORE_STOP, no hold", false,
         [] {
             // Outside a hold, the VLIB_FORK_IGNORE_STOP flag alone must make the pending SIGTERM
             // meet an ignore.
             return VLIBCProcExecl("/bin/true", VLIB_FORK_FLAGS_DEFAULT | VLIB_FORK_IGNORE_STOP, nullptr) ==
                    0;
         }},
        {"VLIBCProcFork with VLIB_FORK_IGNORE_STOP, no hold", false,
         [&] { return forkedExitsZero(VLIBCProcFork(VLIB_FORK_IGNORE_STOP)); }},
        {"VLIBCProcExecl", true, [] { return VLIBCProcExecl("/bin/true", 0, nullptr) == 0; }},
        {"VLIBCExec", true, [] { return VLIBCExec("/bin/true") == 0; }},
        {"VLIBCProcExecvWait", true, [&] { return VLIBCProcExecvWait(szTrue, rgszArgv, 1) == 0; }},
        {"VLIBCProcPopen", true,
         [] {
             FILE *fp = VLIBCProcPopen("/bin/true", "r", nullptr);
             if (fp == nullptr) {
                 return false;
             }
             // VLIBCProcPclose gives the whole wait status, so the exit is checked through the W
             // macros.
             const int st = VLIBCProcPclose(fp);
             return WIFEXITED(st) && WEXITSTATUS(st) == 0;
         }},
        {"VLIBCProcFork", true, [&] { return forkedExitsZero(VLIBCProcFork(0)); }},
        {"VLIBCProcForkCloseIO", true, [&] { return forkedExitsZero(VLIBCProcForkCloseIO()); }},
        {"a caller's own fork with VLIBCProcSignalsDefault", true,
         [&] {
             const pid_t pid = fork();
             if (pid == 0) {
                 VLIBCProcSignalsDefault();
             }
             return forkedExitsZero(pid);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.szName);
        // The hold is set per case, and g_fTermInChild is set just before the start and cleared
        // just after, so no other fork receives the signal.
        VLIBCProcStopSignalsHold(c.fHeld ? 1 : 0);
        g_fTermInChild = true;
        const bool fSurvived = c.start();
        g_fTermInChild = false;
        // The hold is turned off after every case, so a failure in one case does not carry it into
        // the next.
        VLIBCProcStopSignalsHold(0);
        EXPECT_TRUE(fSurvived) << "the child was cut by the signal";
    }
    // Mask and action are restored after all cases, putting back the caller's SIGTERM state.
    sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
    sigaction(SIGTERM, &saBefore, nullptr);
}

// A program started with some of the stop signals ignored (by nohup, as a script's background
// job) passes that ignore on through every spawning path, whatever it does with the signals
// itself; the others reach its children at their defaults.
TEST_F(ProcTest, ChildrenKeepTheStopSignalsTheProgramWasStartedWithIgnored)
{
    const uint64_t u64Stop = StopSignalBits();
    const char *const rgszPaths[] = {"VLIBCProcExecl",         "VLIBCExec",
                                     "VLIBCProcExecvWait",     "VLIBCProcPopen",
                                     "VLIBCProcFork",          "VLIBCProcForkCloseIO",
                                     "VLIBCProcFork detached", "VLIBCProcSignalsDefaultSpawnAttr"};
    const char *const rgszIgnoring[] = {"VLIBCProcExecl ignoring", "VLIBCProcFork ignoring"};
    // The command vector that runs the probe program, built by the support code from the build's
    // two probe macros.
    const std::vector<std::string> probe =
        signal_state::ProbeCommand(PROC_SIGNALS_PROBE_EMULATOR, PROC_SIGNALS_PROBE);
    int iRun = 0;
    // For each way of starting the probe, u64AtStart is the set of stop signals it starts with
    // already ignored.
    for (const signal_state::Start &start : signal_state::kStarts) {
        const uint64_t u64AtStart = start.u64IgnoredAtStart;
        for (const char *szMode : {"ignore", "catch"}) {
            SCOPED_TRACE(std::string(start.szName) + ", the program itself: " + szMode);
            // A separate directory per run keeps one run's files from answering for another.
            const fs::path dir = m_dir / ("run" + std::to_string(iRun++));
            fs::create_directory(dir);
            std::vector<std::string> args = probe;
            args.push_back(szMode);
            args.push_back(dir.string());
            const pid_t pid = signal_state::StartWithStopSignalsIgnored(args, u64AtStart);
            ASSERT_GE(pid, 0);
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            // The probe exits 0 only when every one of its children started.
            ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
            // The probe names each file after its path, so these names must match those it writes.
            for (const char *szPath : rgszPaths) {
                // posix_spawn cannot ignore a signal that the program catches (left out).
                if (std::strcmp(szMode, "catch") == 0 &&
                    std::strcmp(szPath, "VLIBCProcSignalsDefaultSpawnAttr") == 0) {
                    continue;
                }
                SCOPED_TRACE(szPath);
                const SignalState state = ParseSignalState(ReadFile(dir / szPath));
                ASSERT_TRUE(state.fRead);
                EXPECT_EQ(state.u64Blocked, 0u) << "nothing blocked";
                // Each child must carry exactly the at-start set: example, with SIGHUP ignored at
                // start only the SIGHUP bit is expected, whether the probe ignored or caught the
                // signals.
                EXPECT_EQ(state.u64Ignored & u64Stop, u64AtStart) << "only those ignored at start";
                EXPECT_EQ(state.u64Caught & u64Stop, 0u) << "none caught";
            }
            // The VLIB_FORK_IGNORE_STOP variants ignore all four however the probe was started.
            for (const char *szPath : rgszIgnoring) {
                SCOPED_TRACE(szPath);
                const SignalState state = ParseSignalState(ReadFile(dir / szPath));
                ASSERT_TRUE(state.fRead);
                EXPECT_EQ(state.u64Blocked, 0u) << "nothing blocked";
                EXPECT_EQ(state.u64Ignored & u64Stop, u64Stop) << "all four ignored";
            }
        }
    }
}

// Checks the answer of VLIBCProcExecl for each way a program can end: its exit code, a program
// that cannot start, and a death by a signal, together with the code it records.
TEST_F(ProcTest, ExeclMapsExitStatus)
{
    const std::string exit3 = WriteScript("exit3", "#!/bin/sh\nexit 3\n");
    const std::string killed = WriteScript("killed", "#!/bin/sh\nkill -9 $$\n");
    const std::string plain = WriteScript("plain", "#!/bin/sh\nexit 0\n", fs::perms(0644));
    const std::string missing = (m_dir / "missing").string();
    struct Case {
        const char *szName;
        std::string path;
        int32_t expect;
        uint32_t code; // recorded code afterwards (0: nothing recorded)
    } cases[] = {
        {"exit code", exit3, 3, 0},
        {"not executable", plain, 255, 0},
        {"missing", missing, 255, 0},
        {"killed by a signal", killed, -1, 0x2A00},
    };
    for (const Case &c : cases) {
        // The recorded error is cleared before each call, so any code read afterwards comes from
        // that call alone.
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCProcExecl(c.path.c_str(), 0xBB, nullptr), c.expect) << c.szName;
        EXPECT_EQ(VLIBCErrGet(), c.code) << c.szName;
        // The recording file is checked only when a code is expected.
        if (c.code) {
            EXPECT_STREQ(VLIBCErrGetFile(), "proc_execl.cpp");
        }
    }
}

TEST_F(ProcTest, ExecGivesThePathAsArgumentZeroAndAtMostFourArguments)
{
    const std::string out = (m_dir / "argv").string();
    // sh prints its own argument vector; the path given is its argument 0.
    const std::string cmd = "/usr/bin/tr '\\0' '\\n' < /proc/$$/cmdline > " + out + "; exit 0";
    // $$ expands in sh to its own pid, so the file holds sh's argument vector, one entry per line
    // after tr turns the separating NULs into newlines.
    ASSERT_EQ(VLIBCProcExecl("/bin/sh", 0, "-c", cmd.c_str(), nullptr), 0);
    EXPECT_EQ(ReadFile(out), "/bin/sh\n-c\n" + cmd + "\n");

    const std::string args =
        WriteScript("args", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + out + "\nexit 4\n");
    // The script prints its argument count, then each argument followed by "|"; the exit code 4 is
    // passed back as the call's result.
    EXPECT_EQ(VLIBCExec(args.c_str(), "-p", m_dir.c_str(), nullptr), 4);
    EXPECT_EQ(ReadFile(out), "2|-p|" + m_dir.string() + "|");
    EXPECT_EQ(VLIBCExec(args.c_str(), "a", "b", "c", "d"), 4);
    EXPECT_EQ(ReadFile(out), "4|a|b|c|d|");
    // The argument list ends at the first null, so a null in second place leaves only "a".
    EXPECT_EQ(VLIBCExec(args.c_str(), "a", nullptr, "c", "d"), 4);
    EXPECT_EQ(ReadFile(out), "1|a|");
    EXPECT_EQ(VLIBCExec(args.c_str()), 4);
    EXPECT_EQ(ReadFile(out), "0|");
}

TEST_F(ProcTest, DetachedExeclAnswersZeroWithoutWaiting)
{
    const std::string out = (m_dir / "report").string();
    const auto t0 = std::chrono::steady_clock::now();
    // exec keeps the script's pid, so the reporter's ppid is that of the script, which is not this
    // process.
    const std::string slow = WriteScript("slow", "#!/bin/sh\n/bin/sleep 1\nexec " + m_reporter + " \"$1\"\n");
    EXPECT_EQ(VLIBCProcExecl(slow.c_str(), 0x40, out.c_str(), nullptr), 0);
    // The script sleeps a second before reporting, so an answer within 900 ms shows the call did
    // not wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_NE(WaitReport(out)["ppid"], std::to_string(getpid()));
}

TEST_F(ProcTest, IgnoredSigchldLeavesNoChildToWaitFor)
{
    const std::string exit3 = WriteScript("exit3", "#!/bin/sh\nexit 3\n");
    char *rgszArgv[] = {const_cast<char *>(exit3.c_str()), nullptr};
    // With SIGCHLD ignored the kernel reaps children itself, so no exit status is left to collect.
    struct sigaction sa {
    }, old{};
    sa.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &sa, &old);
    // Under this setting the test expects 0 from VLIBCProcExecl with flags 0xBB, -1 from
    // VLIBCProcExecvWait, 1 from a detached fork and 0 from VLIBCProcPclose.
    EXPECT_EQ(VLIBCProcExecl(exit3.c_str(), 0xBB, nullptr), 0);
    EXPECT_EQ(VLIBCProcExecvWait(exit3.c_str(), rgszArgv, 1), -1);
    int32_t ret = VLIBCProcFork(0x40);
    if (ret == 0) {
        _exit(0);
    }
    EXPECT_EQ(ret, 1) << "no intermediate process to wait for counts as a good start";
    FILE *fp = VLIBCProcPopen(exit3.c_str(), "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(VLIBCProcPclose(fp), 0);
    // The caller's SIGCHLD action is restored so later tests can wait for their children.
    sigaction(SIGCHLD, &old, nullptr);
}

TEST_F(ProcTest, NoChildWaitFlagIsLiftedForTheCallAndSetAgain)
{
    const std::string exit3 = WriteScript("exit3", "#!/bin/sh\nexit 3\n");
    char *rgszArgv[] = {const_cast<char *>(exit3.c_str()), nullptr};
    // SA_NOCLDWAIT with the default action also keeps children from becoming waitable.
    struct sigaction sa {
    }, old{};
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &sa, &old);
    // The real exit code 3 comes back, so the call must have lifted the setting while waiting; the
    // checks after each call show it was set again.
    EXPECT_EQ(VLIBCProcExecl(exit3.c_str(), 0xBB, nullptr), 3);
    struct sigaction now {};
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);
    EXPECT_EQ(VLIBCProcExecvWait(exit3.c_str(), rgszArgv, 1), 3);
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);
    sigaction(SIGCHLD, &old, nullptr);
}

TEST_F(ProcTest, ExecvWaitRunsTheCallersVectorOnNullStreams)
{
    const std::string out = (m_dir / "report").string();
    // argv[0] is a name unlike the path; the path given separately is what gets run.
    char *rgszArgv[] = {const_cast<char *>("reporter-name"), const_cast<char *>(out.c_str()), nullptr};
    setenv("MENDRUN_TEST_MARK", "2", 1);
    // With 1 the call waits, so the report exists when it returns; the program gets null streams
    // but keeps the environment and the working directory.
    EXPECT_EQ(VLIBCProcExecvWait(m_reporter.c_str(), rgszArgv, 1), 0);
    unsetenv("MENDRUN_TEST_MARK");
    Report r = ParseReport(ReadFile(out));
    EXPECT_EQ(r["in"], "/dev/null");
    EXPECT_EQ(r["out"], "/dev/null");
    EXPECT_EQ(r["err"], "/dev/null");
    EXPECT_NE(r["env"].find("MENDRUN_TEST_MARK=2"), std::string::npos) << "the environment is kept";
    // This fixture never changes directory, so the program's cwd matches this process's.
    EXPECT_EQ(r["cwd"], fs::current_path().string());

    const std::string exit3 = WriteScript("exit3", "#!/bin/sh\nexit 3\n");
    const std::string killed = WriteScript("killed", "#!/bin/sh\nkill -9 $$\n");
    const std::string plain = WriteScript("plain", "#!/bin/sh\nexit 0\n", fs::perms(0644));
    char *rgszExit3[] = {const_cast<char *>(exit3.c_str()), nullptr};
    char *rgszKilled[] = {const_cast<char *>(killed.c_str()), nullptr};
    char *rgszPlain[] = {const_cast<char *>(plain.c_str()), nullptr};
    EXPECT_EQ(VLIBCProcExecvWait(exit3.c_str(), rgszExit3, 1), 3);
    // A program killed by a signal and one that cannot start, like a null vector, all give -1,
    // while a normal exit gives its code.
    EXPECT_EQ(VLIBCProcExecvWait(killed.c_str(), rgszKilled, 1), -1);
    EXPECT_EQ(VLIBCProcExecvWait(plain.c_str(), rgszPlain, 1), -1) << "a program that cannot start";
    EXPECT_EQ(VLIBCProcExecvWait(plain.c_str(), nullptr, 1), -1);

    // The old report is removed so WaitReport cannot find it instead of the new one.
    fs::remove(out);
    // With 0 the call does not wait, and the program's parent is then not this process.
    EXPECT_EQ(VLIBCProcExecvWait(m_reporter.c_str(), rgszArgv, 0), 0);
    EXPECT_NE(WaitReport(out)["ppid"], std::to_string(getpid()));
}

// Command streams.
TEST_F(ProcTest, PopenRefusesBadArguments)
{
    char *rgszArgv[] = {const_cast<char *>("/bin/true"), nullptr};
    // Each of these mode strings is refused with a null stream and code 0x0D00, as are a null path
    // or mode and a null argument vector.
    for (const char *szMode : {"", "rw", "rx", "wr", "B", "re ", "q"}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCProcPopen("/bin/true", szMode, nullptr), nullptr) << '"' << szMode << '"';
        EXPECT_EQ(VLIBCErrGet(), 0x0D00u) << szMode;
        EXPECT_STREQ(VLIBCErrGetFile(), "proc_popen.cpp");
    }
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcPopen(nullptr, "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcPopen("/bin/true", nullptr, nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcPopenArgv("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    VLIBCErrSet(0, nullptr, 0);
    // "rrBB" shows that repeated letters are accepted, while mixed directions ("rw"), unknown
    // letters and spaces are refused.
    FILE *fp = VLIBCProcPopenArgv("/bin/true", "rrBB", rgszArgv);
    EXPECT_NE(fp, nullptr) << "letters may repeat";
    if (fp) {
        EXPECT_EQ(VLIBCProcPclose(fp), 0);
    }
}

TEST_F(ProcTest, PopenModesRouteTheProgramsStreams)
{
    const std::string out = (m_dir / "report").string();
    struct Case {
        const char *szMode;
        bool fIn, fOut, fErr; // which of the program's streams are the pipe (else /dev/null)
    } cases[] = {
        {"r", false, true, false},   {"rB", false, true, true},  {"rE", false, false, true},
        {"rBE", false, false, true}, {"rEB", false, true, true}, {"w", true, false, false},
        {"wB", true, false, false},  {"Ew", true, false, false}, {"erp", false, true, false},
    };
    // fIn, fOut and fErr give, per mode, which of the program's streams must be the pipe, the rest
    // being /dev/null.
    for (const Case &c : cases) {
        if (std::strchr(c.szMode, 'p') && geteuid() != 0) {
            continue; // running as the file's owner needs root; the owner is this user anyway
        }
        if (std::strchr(c.szMode, 'p') && !HasExecveat()) {
            // Without execveat (qemu-user) fexecve runs /proc/self/fd/N, and a script run through
            // a close-on-exec descriptor starts but cannot open itself; the real kernel refuses.
            std::printf("skipping \"%s\": this system has no execveat\n", c.szMode);
            continue;
        }
        FILE *fp = VLIBCProcPopen(m_reporter.c_str(), c.szMode, out.c_str(), nullptr);
        ASSERT_NE(fp, nullptr) << c.szMode;
        struct stat st {};
        // The caller's end and the program's end share one pipe inode, and a pipe's descriptor
        // link reads "pipe:[<inode>]", so equal text shows that the stream is this pipe.
        fstat(fileno(fp), &st);
        const std::string pipe = "pipe:[" + std::to_string(st.st_ino) + "]";
        // The pclose waits for the reporter, which renames its file into place before it exits, so
        // the report is complete when read.
        EXPECT_EQ(VLIBCProcPclose(fp), 0) << c.szMode;
        Report r = ParseReport(ReadFile(out));
        EXPECT_EQ(r["in"], c.fIn ? pipe : "/dev/null") << c.szMode;
        EXPECT_EQ(r["out"], c.fOut ? pipe : "/dev/null") << c.szMode;
        EXPECT_EQ(r["err"], c.fErr ? pipe : "/dev/null") << c.szMode;
    }
}

TEST_F(ProcTest, PopenReadsAndWritesThroughThePipe)
{
    // Writes one line to each stream and exits with 2, so the mode decides which lines the caller
    // reads.
    const char *szBoth = "echo out; echo err >&2; exit 2";
    struct Case {
        const char *szMode;
        const char *szRead;
    } cases[] = {{"r", "out\n"}, {"rB", "out\nerr\n"}, {"rE", "err\n"}};
    for (const Case &c : cases) {
        FILE *fp = VLIBCProcPopen("/bin/sh", c.szMode, "-c", szBoth, nullptr);
        ASSERT_NE(fp, nullptr);
        std::string text;
        char buf[64];
        while (VLIBCProcFgets(buf, sizeof buf, fp)) {
            text += buf;
        }
        EXPECT_EQ(text, c.szRead) << c.szMode;
        // The status is not narrowed to the exit code: exit 2 gives 2 << 8 = 512.
        EXPECT_EQ(VLIBCProcPclose(fp), 512) << "the whole wait status of exit 2";
    }

    const std::string out = (m_dir / "written").string();
    const std::string cmd = "/bin/cat > " + out;
    FILE *fp = VLIBCProcPopen("/bin/sh", "w", "-c", cmd.c_str(), nullptr);
    ASSERT_NE(fp, nullptr);
    std::fputs("one\ntwo\n", fp);
    // pclose closes the write end, so cat sees end of file and finishes before the file is read.
    EXPECT_EQ(VLIBCProcPclose(fp), 0);
    EXPECT_EQ(ReadFile(out), "one\ntwo\n");
}

TEST_F(ProcTest, CallersEndIsInheritableUnlessAskedToStayCloseOnExec)
{
    for (const char *szMode : {"r", "w", "re", "ew"}) {
        FILE *fp = VLIBCProcPopen("/bin/true", szMode, nullptr);
        ASSERT_NE(fp, nullptr);
        const bool fKeep = std::strchr(szMode, 'e') != nullptr;
        // F_GETFD gives only the descriptor flags: FD_CLOEXEC with 'e', 0 otherwise.
        EXPECT_EQ(fcntl(fileno(fp), F_GETFD), fKeep ? FD_CLOEXEC : 0) << szMode;
        EXPECT_EQ(VLIBCProcPclose(fp), 0);
    }
}

TEST_F(ProcTest, StreamTableKeepsEveryStreamUntilItsPclose)
{
    FILE *rgfp[3];
    for (int i = 0; i < 3; ++i) {
        const std::string cmd = "exit " + std::to_string(i + 1);
        rgfp[i] = VLIBCProcPopen("/bin/sh", "r", "-c", cmd.c_str(), nullptr);
        ASSERT_NE(rgfp[i], nullptr);
    }
    // Streams closed out of order each give their own program's status: "exit 2" gives 2 << 8.
    EXPECT_EQ(VLIBCProcPclose(rgfp[1]), 2 << 8);
    EXPECT_EQ(VLIBCProcPclose(rgfp[0]), 1 << 8);
    EXPECT_EQ(VLIBCProcPclose(rgfp[2]), 3 << 8);

    VLIBCErrSet(0, nullptr, 0);
    FILE *fpOther = std::fopen((m_dir / "other").c_str(), "w");
    ASSERT_NE(fpOther, nullptr);
    // A stream that no popen opened is refused with -1 and code 0xE300 and is left open, as the
    // fputs and fclose after it show.
    EXPECT_EQ(VLIBCProcPclose(fpOther), -1);
    EXPECT_EQ(VLIBCErrGet(), 0xE300u);
    EXPECT_STREQ(VLIBCErrGetFile(), "proc_popen.cpp");
    EXPECT_GE(std::fputs("still open\n", fpOther), 0);
    EXPECT_EQ(std::fclose(fpOther), 0);
    EXPECT_EQ(ReadFile(m_dir / "other"), "still open\n");

    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
}

TEST_F(ProcTest, LaterProgramDoesNotHoldAWritersPipe)
{
    const std::string a = (m_dir / "a").string();
    const std::string b = (m_dir / "b").string();
    const std::string cmdA = "/bin/cat > " + a;
    const std::string cmdB = "/bin/cat > " + b;
    FILE *fpA = VLIBCProcPopen("/bin/sh", "w", "-c", cmdA.c_str(), nullptr);
    ASSERT_NE(fpA, nullptr);
    FILE *fpB = VLIBCProcPopen("/bin/sh", "w", "-c", cmdB.c_str(), nullptr);
    ASSERT_NE(fpB, nullptr);
    std::fputs("to a\n", fpA);
    // A's cat ends only when no process holds A's write end; B's cat is still running. Should B hold
    // it, this would hang: the alarm turns that into a failure.
    alarm(20);
    // If B still held A's write end, this pclose would block; the alarm's default action then ends
    // the test process instead of letting it hang.
    EXPECT_EQ(VLIBCProcPclose(fpA), 0);
    alarm(0);
    EXPECT_EQ(ReadFile(a), "to a\n");
    std::fputs("to b\n", fpB);
    EXPECT_EQ(VLIBCProcPclose(fpB), 0);
    EXPECT_EQ(ReadFile(b), "to b\n");
}

TEST_F(ProcTest, FailedStreamOpenReapsItsChild)
{
    for (const char *szMode : {"r", "w"}) {
        VLIBCErrSet(0, nullptr, 0);
        // The switch makes the core's next fdopen fail, after its pipe and child already exist.
        g_fFailFdopen = true;
        EXPECT_EQ(VLIBCProcPopen("/bin/cat", szMode, nullptr), nullptr);
        // Cleared again in case the core never reached fdopen, so no later call fails by surprise.
        g_fFailFdopen = false;
        EXPECT_EQ(VLIBCErrGet(), 0x0900u);
        int st;
        errno = 0;
        // WNOHANG with pid -1 fails with ECHILD only when this process has no child at all,
        // running or waiting to be reaped.
        EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1) << "a child was left behind";
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST_F(ProcTest, ForkedChildFindsThePopenLockFree)
{
    // The lock is held across a fork here as popen holds it; the child handler registered before
    // main must free the child's copy, although nothing in this program refers to its registration.
    VLIBCProcPopenListLock();
    // Forked while this process holds the lock, so the child starts with a copy of a held lock.
    pid_t pid = fork();
    if (pid == 0) {
        // A child that spins on a held copy is ended by the alarm's default action, which the
        // parent sees as not WIFEXITED.
        alarm(5);
        VLIBCProcPopenListLock();
        VLIBCProcPopenListUnlock();
        _exit(0);
    }
    // The parent releases its own lock; the child's copy is separate.
    VLIBCProcPopenListUnlock();
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child spun on its copy of the lock";
}

// EINTR: a timer interrupts blocking calls; on the second interruption the handler makes data
// available (or room, for a write) when asked to.
std::atomic<int> g_cSignals{0};
// g_fdFeed and g_fdDrain are the descriptors the alarm handler writes to or empties; -1 turns each
// off.
std::atomic<int> g_fdFeed{-1};
std::atomic<int> g_fdDrain{-1};

// Counts every SIGALRM: starting from 0, the first alarm interrupts an attempt and the second
// makes data or room available, so the third attempt succeeds. A test that sets the count to 10
// never reaches 2, so every attempt is interrupted.
void OnAlarm(int)
{
    if (++g_cSignals == 2) {
        // Only read and write are used here, both async-signal-safe.
        if (g_fdFeed >= 0) {
            (void)!write(g_fdFeed, "line\n", 5);
        }
        if (g_fdDrain >= 0) {
            char buf[4096];
            // The drain ends when read fails with EAGAIN, since the test sets the read end
            // non-blocking, or at end of file.
            while (read(g_fdDrain, buf, sizeof buf) > 0) {
            }
        }
    }
}

class EintrTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(m_rgfd), 0);
        g_cSignals = 0;
        g_fdFeed = -1;
        g_fdDrain = -1;
        struct sigaction sa {};
        // No SA_RESTART is set, so each alarm makes a blocked read or write fail with EINTR.
        sa.sa_handler = OnAlarm; // no SA_RESTART: blocking calls fail with EINTR
        sigaction(SIGALRM, &sa, &m_old);
        // A repeating 30 ms timer, with its first alarm after 30 ms.
        itimerval it{{0, 30000}, {0, 30000}};
        setitimer(ITIMER_REAL, &it, nullptr);
    }
    void TearDown() override
    {
        // The timer is stopped before the old action returns, so a late SIGALRM does not meet the
        // default action, which would end the process.
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &m_old, nullptr);
        close(m_rgfd[0]);
        close(m_rgfd[1]);
    }
    int m_rgfd[2];
    struct sigaction m_old {};
};

TEST_F(EintrTest, ReadRetriesThreeTimesAndKeepsErrno)
{
    char buf[16];
    g_fdFeed = m_rgfd[1];
    // The errno set beforehand has to survive a successful call as well as a failed one.
    errno = EBADMSG;
    EXPECT_EQ(VLIBCProcRead(m_rgfd[0], buf, sizeof buf), 5) << "the third attempt gets the data";
    EXPECT_EQ(errno, EBADMSG);

    g_fdFeed = -1;
    g_cSignals = 10;
    errno = EBADMSG;
    EXPECT_EQ(VLIBCProcRead(m_rgfd[0], buf, sizeof buf), -1) << "three interruptions";
    EXPECT_EQ(errno, EBADMSG);
    // 13 = the starting 10 plus one alarm for each of the three interrupted attempts.
    EXPECT_GE(g_cSignals, 13);
}

TEST_F(EintrTest, FgetsRetriesThreeTimesAndKeepsErrno)
{
    // fdopen on a duplicate means fclose closes only the duplicate, and the fixture still closes
    // its own descriptor; this call passes through the interposed fdopen.
    FILE *fp = fdopen(dup(m_rgfd[0]), "r");
    ASSERT_NE(fp, nullptr);
    char buf[16];
    g_fdFeed = m_rgfd[1];
    errno = EBADMSG;
    EXPECT_STREQ(VLIBCProcFgets(buf, sizeof buf, fp), "line\n");
    EXPECT_EQ(errno, EBADMSG);

    g_fdFeed = -1;
    g_cSignals = 10;
    EXPECT_EQ(VLIBCProcFgets(buf, sizeof buf, fp), nullptr);
    EXPECT_EQ(errno, EBADMSG);
    std::fclose(fp);
}

TEST_F(EintrTest, WriteRetriesThreeTimesAndKeepsErrno)
{
    // Fill the pipe so that the next write blocks.
    fcntl(m_rgfd[1], F_SETFL, O_NONBLOCK);
    // The pipe is filled with non-blocking writes until it is full, then set blocking again so the
    // next write blocks.
    char buf[4096] = {};
    while (write(m_rgfd[1], buf, sizeof buf) > 0) {
    }
    fcntl(m_rgfd[1], F_SETFL, 0);
    // From 10 the handler never drains, so all three attempts are interrupted and the call fails.
    g_cSignals = 10;
    errno = EBADMSG;
    EXPECT_EQ(VLIBCProcWrite(m_rgfd[1], buf, 1), -1);
    EXPECT_EQ(errno, EBADMSG);

    g_cSignals = 0;
    g_fdDrain = m_rgfd[0];
    // The read end is non-blocking so the handler's drain loop stops once the pipe is empty.
    fcntl(m_rgfd[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(VLIBCProcWrite(m_rgfd[1], buf, 1), 1) << "the third attempt finds room";
    EXPECT_EQ(errno, EBADMSG);
}

TEST(ProcRetried, BadArgumentsAndOtherFailuresAreNotRetried)
{
    char buf[8];
    int rgfd[2];
    ASSERT_EQ(pipe(rgfd), 0);
    FILE *fp = fdopen(rgfd[0], "r");
    struct Case {
        const char *szName;
        // The code is what must be recorded afterwards: 0x0D00 for a refused argument, 0 for the
        // read on a write end, which fails without one.
        std::function<bool()> call; // true when the call gave its failure value
        uint32_t code;
    } cases[] = {
        {"fgets size 0", [&] { return VLIBCProcFgets(buf, 0, fp) == nullptr; }, 0x0D00},
        {"fgets NULL buffer", [&] { return VLIBCProcFgets(nullptr, 8, fp) == nullptr; }, 0x0D00},
        {"fgets NULL stream", [&] { return VLIBCProcFgets(buf, 8, nullptr) == nullptr; }, 0x0D00},
        {"read fd -1", [&] { return VLIBCProcRead(-1, buf, 8) == -1; }, 0x0D00},
        {"read count 0", [&] { return VLIBCProcRead(rgfd[0], buf, 0) == -1; }, 0x0D00},
        {"read NULL", [&] { return VLIBCProcRead(rgfd[0], nullptr, 8) == -1; }, 0x0D00},
        {"write fd -1", [&] { return VLIBCProcWrite(-1, buf, 8) == -1; }, 0x0D00},
        {"write count 0", [&] { return VLIBCProcWrite(rgfd[1], buf, 0) == -1; }, 0x0D00},
        {"read on a write end", [&] { return VLIBCProcRead(rgfd[1], buf, 8) == -1; }, 0},
    };
    for (const Case &c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        errno = ERANGE;
        EXPECT_TRUE(c.call()) << c.szName;
        // errno set to ERANGE beforehand must be unchanged after each call, failed or not.
        EXPECT_EQ(errno, ERANGE) << c.szName;
        EXPECT_EQ(VLIBCErrGet(), c.code) << c.szName;
    }
    close(rgfd[1]);
    errno = ERANGE;
    // With the write end closed, fgets meets end of file and gives null, still without touching
    // errno.
    EXPECT_EQ(VLIBCProcFgets(buf, sizeof buf, fp), nullptr) << "end of file";
    EXPECT_EQ(errno, ERANGE);
    std::fclose(fp);
}

// Process-id files.
TEST_F(ProcTest, PidFileRead)
{
    struct Case {
        const char *szContent;
        int32_t expect;
    } cases[] = {
        {"4242\n", 4242}, {"4242", 4242}, {"abc", 0},          {"", 0},
        {"0\n", 0},       {"-5\n", 0},    {"2147483648\n", 0}, {"4294967296\n", 0},
    };
    const fs::path path = m_dir / "pid";
    for (const Case &c : cases) {
        std::ofstream(path) << c.szContent;
        EXPECT_EQ(VLIBCProcPidFileRead(path.c_str()), c.expect) << '"' << c.szContent << '"';
    }
    EXPECT_EQ(VLIBCProcPidFileRead((m_dir / "missing").c_str()), -1);
    EXPECT_EQ(VLIBCProcPidFileRead(nullptr), -1);
}

TEST_F(ProcTest, SignalByPidFile)
{
    const fs::path path = m_dir / "pid";
    struct Case {
        const char *szContent; // NULL: no file
        int32_t signal;
        uint32_t code;
    } cases[] = {
        {"0\n", 0, 0x0900}, {"-1\n", 0, 0x0900},  {"-5\n", 0, 0x0900},
        {"abc", 0, 0x0900}, {nullptr, 0, 0x0900},
    };
    for (const Case &c : cases) {
        fs::remove(path);
        if (c.szContent) {
            std::ofstream(path) << c.szContent;
        }
        VLIBCErrSet(0, nullptr, 0);
        // Every case is refused with -1 and code 0x0900, and VLIBCProcAliveByPidFile answers 0 for
        // it.
        EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), c.signal), -1) << c.szContent;
        EXPECT_EQ(VLIBCErrGet(), c.code) << c.szContent;
        EXPECT_STREQ(VLIBCErrGetFile(), "proc_signal_by_pid_file.cpp");
        EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 0);
    }
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    // The file holds this process's own pid, so only the signal number -1 can cause the refusal.
    std::ofstream(path) << getpid() << "\n";
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), -1), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);

    // A live child is signalled; once reaped its pid no longer answers.
    pid_t pid = fork();
    if (pid == 0) {
        // The child waits in pause until a signal ends it.
        pause();
        _exit(0);
    }
    std::ofstream(path) << pid << "\n";
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 1);
    EXPECT_EQ(VLIBCProcAlive(pid), 1);
    // VLIBCProcSignalByPidFile gives 0 on delivery, and the reap shows SIGTERM ended the child.
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    VLIBCErrSet(0, nullptr, 0);
    // After the reap the pid names no process: signal 0 is refused with code 0x8100, and both
    // alive checks give 0.
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x8100u);
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 0);
    EXPECT_EQ(VLIBCProcAlive(pid), 0);
}

TEST(ProcAlive, ZeroAndNegativePidsNameNoProcess)
{
    EXPECT_EQ(VLIBCProcAlive(getpid()), 1);
    // kill with 0, -1 or a negated group id would address a group of processes, not one process,
    // so each is expected to name no process (0).
    EXPECT_EQ(VLIBCProcAlive(0), 0);
    EXPECT_EQ(VLIBCProcAlive(-1), 0);
    EXPECT_EQ(VLIBCProcAlive(-getpgrp()), 0);
}

} // namespace
