/*
 * Tests UPDTFileWriteLocked, which writes a text into a file in place under a flock, using the
 * usleep and flock defined here to record what the writer does. Call turns watching on only around
 * the writer, so the counters hold the writer's own pauses, lock attempts and the file's content
 * at unlock. SetUp gives each test a fresh temporary directory and cleared counters. TearDown
 * kills any lock holder that HoldLockInOtherProcess started, then removes the directory. The
 * answers checked are 0 for a write made, -1 for a path that cannot be opened or is not a regular
 * file, -2 for a lock not had and -3 for a failed write.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "progress.h"

// Link-time interposition: the writer's pauses and lock attempts are counted here, and at each
// unlock the file's content is read through the same descriptor, as a reader holding the lock
// would see it at that moment.
namespace {
// Set only by Call: while false both interposers just pass through, so the fixture's own reads and
// the lock holder are not counted.
bool gWatching = false;
// Each sleep the writer asked for, in microseconds, in call order.
std::vector<useconds_t> gPauses;
int gLockAttempts = 0;
// At most the first 256 bytes of the file, read from offset 0 at the last unlock.
std::string gSeenAtUnlock;
} // namespace

extern "C" int usleep(useconds_t us)
{
    if (gWatching) {
        gPauses.push_back(us);
    }
    // Splits microseconds into seconds and nanoseconds, so 1500000 gives {1, 500000000}; nanosleep
    // keeps the pause real without coming back through this function.
    struct timespec ts = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    return nanosleep(&ts, nullptr);
}

extern "C" int flock(int fd, int op) noexcept
{
    if (gWatching) {
        // LOCK_NB may be or'ed in, so non-blocking attempts count as well.
        if (op & (LOCK_EX | LOCK_SH)) {
            ++gLockAttempts;
        }
        if (op & LOCK_UN) {
            char buf[256];
            // pread leaves the descriptor's offset alone, and it runs before the real unlock,
            // while the writer still holds the lock.
            ssize_t cb = pread(fd, buf, sizeof buf, 0);
            // A failed read (-1) or an empty file records an empty string.
            gSeenAtUnlock.assign(buf, cb > 0 ? static_cast<size_t>(cb) : 0);
        }
    }
    // Goes to the kernel through syscall, because the name flock resolves to this function.
    return static_cast<int>(syscall(SYS_flock, fd, op));
}

namespace {

class FileWriteLocked : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/file_write_locked.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/update.progress";
        // These are globals shared by every test in the executable, so each test starts them
        // afresh.
        gWatching = false;
        gPauses.clear();
        gLockAttempts = 0;
        gSeenAtUnlock.clear();
    }
    void TearDown() override
    {
        gWatching = false;
        // holder_ stays -1 unless a child was forked; waitpid reaps the killed child, so its lock
        // is gone before the directory is removed.
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }

    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // A second process that takes the lock on the file and keeps it until killed.
    void HoldLockInOtherProcess()
    {
        // The pipe makes the parent wait until the child really holds the lock; otherwise the
        // writer could find the file still free.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder_ = fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0) {
            int fd = open(path_.c_str(), O_RDONLY);
            // The child calls the kernel directly, bypassing the interposer; any failure ends it
            // without writing to the pipe.
            if (fd < 0 || syscall(SYS_flock, fd, LOCK_EX) != 0) {
                _exit(1);
            }
            char ok = 1;
            if (write(ready[1], &ok, 1) != 1) {
                _exit(1);
            }
            for (;;) {
                pause();
            }
        }
        // With the parent's write end closed, read returns 0 instead of blocking if the child
        // exits early, and the assertion fails.
        close(ready[1]);
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1) << "lock holder failed";
        close(ready[0]);
    }

    int Call(const std::string &text, int bRetry)
    {
        gWatching = true;
        int ret = UPDTFileWriteLocked(path_.c_str(), text.c_str(), bRetry);
        gWatching = false;
        return ret;
    }

    std::string dir_;
    std::string path_;
    pid_t holder_ = -1;
};

TEST_F(FileWriteLocked, MissingFileIsCreatedWithTheText)
{
    EXPECT_EQ(Call("A:-21:      ", 1), 0);
    EXPECT_EQ(Read(path_), "A:-21:      ");
}

// The file is rewritten in place, never truncated: a shorter line leaves the tail of a longer one.
TEST_F(FileWriteLocked, ShorterLineOverwritesStartOfLongerOne)
{
    Write(path_, "P:100:      ");
    EXPECT_EQ(Call("R:0:      ", 1), 0);
    // The old text is 12 characters and the new one 10, so the old last two spaces stay: "R:0:"
    // followed by 8 spaces.
    EXPECT_EQ(Read(path_), "R:0:        ");
}

TEST_F(FileWriteLocked, TextIsInTheFileBeforeTheLockIsReleased)
{
    Write(path_, "P:100:      ");
    EXPECT_EQ(Call("C:70:      ", 1), 0);
    // "C:70:      " is 11 characters over 12, so one old space remains; seeing it at unlock shows
    // the text was written before the lock went.
    EXPECT_EQ(gSeenAtUnlock, "C:70:       ");
    EXPECT_EQ(gLockAttempts, 1);
    EXPECT_TRUE(gPauses.empty());
}

TEST_F(FileWriteLocked, LockHeldElsewhereGivesUpAfter21AttemptsAndLeavesFileAlone)
{
    Write(path_, "P:40:      ");
    HoldLockInOtherProcess();
    EXPECT_EQ(Call("P:50:      ", 1), -2);
    EXPECT_EQ(gLockAttempts, 21);
    // With retry, 21 attempts with a 337 us pause between each pair: 20 pauses, about 6.7 ms in
    // all.
    EXPECT_EQ(gPauses, std::vector<useconds_t>(20, 337));
    EXPECT_EQ(Read(path_), "P:40:      ");
}

TEST_F(FileWriteLocked, LockHeldElsewhereWithoutRetryGivesUpAtOnce)
{
    Write(path_, "P:40:      ");
    HoldLockInOtherProcess();
    EXPECT_EQ(Call("P:50:      ", 0), -2);
    EXPECT_EQ(gLockAttempts, 1);
    EXPECT_TRUE(gPauses.empty());
    EXPECT_EQ(Read(path_), "P:40:      ");
}

// Anyone can plant names in /tmp: the writer neither follows links nor writes into non-files.
TEST_F(FileWriteLocked, RefusesWhatIsNotARegularFile)
{
    const std::string target = dir_ + "/target";
    Write(target, "keep");
    struct Case {
        const char *what;
        void (*make)(const std::string &path, const std::string &target);
    };
    // Each case plants a different non-file at path_; the writer must answer -1 and touch neither
    // target nor target.new.
    const Case cases[] = {
        {"symlink to a file",
         [](const std::string &p, const std::string &t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); }},
        {"dangling symlink",
         [](const std::string &p, const std::string &t) {
             ASSERT_EQ(symlink((t + ".new").c_str(), p.c_str()), 0);
         }},
        {"directory",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"fifo", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all removes a symlink itself, not what it points to, so target survives between
        // cases.
        std::filesystem::remove_all(path_);
        c.make(path_, target);
        EXPECT_EQ(Call("A:-21:      ", 1), -1);
        EXPECT_EQ(Read(target), "keep");
        // Following the dangling link would have created target.new.
        EXPECT_FALSE(std::filesystem::exists(target + ".new"));
    }
}

TEST_F(FileWriteLocked, UncreatableFileGivesMinusOne)
{
    path_ = dir_ + "/no/such/dir/update.progress";
    EXPECT_EQ(Call("A:-21:      ", 1), -1);
}

// A file-size limit of 0 makes the write itself fail, as a full disk would.
TEST_F(FileWriteLocked, FailedWriteGivesMinusThree)
{
    // Forked so that the zero file-size limit binds only the child, not the test process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignored, SIGXFSZ no longer kills the child; the over-limit write fails with EFBIG
        // instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {0, 0};
        setrlimit(RLIMIT_FSIZE, &rl);
        // Exit statuses cannot be negative, so 10 is added: -3 arrives as 7.
        _exit(UPDTFileWriteLocked(path_.c_str(), "A:-21:      ", 1) + 10);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The open may create the file, but none of the text reaches it.
    EXPECT_EQ(Read(path_), "");
}

} // namespace
