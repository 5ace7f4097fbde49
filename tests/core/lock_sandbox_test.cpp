// Named file locks under the fixed "/run/vexasdk/lock/", each test in its own mount namespace with a
// tmpfs over /run; contention comes from other real processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "core.h"
#include "proc_sandbox_child.h"

namespace fs = std::filesystem;

// Link-time interposition: the lock retries pause with usleep(50000); count those pauses.
namespace {
// Counts the 50 ms pauses of this process only. A forked child gets its own copy, so pauses made
// by holder or observer children never show here. The tests set it to 0 before each call they
// measure.
std::atomic<int> g_cLockPauses{0};
}

// Only a request of exactly 50000 µs is counted, so the tests' own 10 ms and 300 ms sleeps leave
// the counter alone.
extern "C" int usleep(useconds_t us)
{
    if (us == 50000) {
        ++g_cLockPauses;
    }
    struct timespec ts {
        // Splits microseconds into whole seconds and nanoseconds; for example, 300000 µs gives 0 s
        // and 300000000 ns.
        static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000
    };
    // When a signal interrupts nanosleep, it writes the time still left back into ts, so the loop
    // resumes with the remainder instead of starting over; the function returns 0 in every case.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 0;
}

namespace {

using coretest::RunSandboxed;

// Scans the table up to the row whose bit is 0 and returns the row with exactly this bit, or
// nullptr when no row has it; a mask of several bits matches no row.
VLIBFileLockEntry *Row(uint32_t u32Bit)
{
    for (VLIBFileLockEntry *p = VLIBCFileLockTableGet(); p->u32Bit; ++p) {
        if (p->u32Bit == u32Bit) {
            return p;
        }
    }
    return nullptr;
}

// Another process that takes u32Mask (blocking), reports through a pipe, and holds it until told to
// let go (or until it ends).
class Holder {
  public:
    // Blocks until the child has tried the lock and sent one byte up, 'y' on success and 'n' on
    // failure. If a pipe cannot be made, no child starts, Held stays false and Release gives -1.
    explicit Holder(uint32_t u32Mask)
    {
        if (pipe(m_rgfdUp) != 0 || pipe(m_rgfdDown) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // Timeout -1 waits without end, so the constructor's read returns only once the lock
            // is held or refused.
            char c = VLIBCFileLock(u32Mask, -1) == 0 ? 'y' : 'n';
            (void)!write(m_rgfdUp[1], &c, 1);
            (void)!read(m_rgfdDown[0], &c, 1);
            // Exit status 0 tells Release that the unlock succeeded.
            _exit(VLIBCFileUnlock(u32Mask) == 0 ? 0 : 1);
        }
        char c = 0;
        // A short read, as when the child ends before writing, counts as not held.
        m_fHeld = read(m_rgfdUp[0], &c, 1) == 1 && c == 'y';
    }
    ~Holder() { Release(); }
    bool Held() const { return m_fHeld; }
    // Sends the release byte, reaps the child and closes all four pipe ends. It returns the
    // child's exit code, or -1 when the child did not exit normally. Setting m_pid to -1 makes
    // later calls, the destructor's included, return -1 at once.
    int Release()
    {
        if (m_pid <= 0) {
            return -1;
        }
        (void)!write(m_rgfdDown[1], "x", 1);
        int st = 0;
        // When Release runs in a process that is not the holder's parent, waitpid finds no such
        // child and leaves st at 0, which reads as exit 0.
        waitpid(m_pid, &st, 0);
        m_pid = -1;
        for (int fd : {m_rgfdUp[0], m_rgfdUp[1], m_rgfdDown[0], m_rgfdDown[1]}) {
            close(fd);
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

  private:
    int m_rgfdUp[2] = {-1, -1};
    int m_rgfdDown[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_fHeld = false;
};

// Whether another process could take u32Mask right now (one non-blocking attempt).
bool OtherProcessCanTake(uint32_t u32Mask)
{
    // The child exits without unlocking, so any lock it took ends with the process. The fork
    // handler gives the child an empty table, so its attempt does not build on this process's
    // rows.
    pid_t pid = fork();
    if (pid == 0) {
        // Timeout 0 makes exactly one attempt and no pause.
        _exit(VLIBCFileLock(u32Mask, 0) == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

class FileLockTest : public ::testing::Test {
  protected:
    // Skips every test here when not running as root or when a mount namespace cannot be made.
    void SetUp() override { SKIP_WITHOUT_SANDBOX(); }
};

TEST_F(FileLockTest, TableHoldsEveryResourceBitOnceUnderTheLockDirectory)
{
    uint32_t u32All = 0;
    int cRows = 0;
    const VLIBFileLockEntry *p = VLIBCFileLockTableGet();
    // Stops at the terminating row whose bit is 0; each row must add a bit not seen before.
    for (; p->u32Bit; ++p, ++cRows) {
        EXPECT_EQ(u32All & p->u32Bit, 0u);
        u32All |= p->u32Bit;
        EXPECT_EQ(std::string(p->szPath).rfind("/run/vexasdk/lock/lock_", 0), 0u) << p->szPath;
    }
    // 28 rows with one bit each fill bits 4 to 31 (32 − 4 = 28), which gives 0xFFFFFFF0 and leaves
    // the low four bits for the lock operation.
    EXPECT_EQ(cRows, 28);
    EXPECT_EQ(u32All, 0xFFFFFFF0u);
    EXPECT_STREQ(p->szPath, "");
    EXPECT_STREQ(VLIBCFileLockTableGet()[0].szPath, "/run/vexasdk/lock/lock_vexainfo");
    EXPECT_STREQ(Row(0x100)->szPath, "/run/vexasdk/lock/lock_host");
    EXPECT_STREQ(Row(0x40000000)->szPath, "/run/vexasdk/lock/lock_sshd_refernce");
}

TEST_F(FileLockTest, ReferenceCountsWithinOneThread)
{
    RunSandboxed([] {
        // 0x105 is bit 0x100, the host row, with operation 5 in the low four bits. The second call
        // on the held row only raises its count.
        ASSERT_EQ(VLIBCFileLock(0x105, 5), 0);
        ASSERT_EQ(VLIBCFileLock(0x105, 5), 0);
        VLIBFileLockEntry *host = Row(0x100);
        EXPECT_EQ(host->cRef, 2);
        EXPECT_EQ(host->op, 5);
        // Without close-on-exec, a program started from this process would keep the descriptor and
        // with it the lock.
        EXPECT_TRUE(fcntl(fileno(host->fp), F_GETFD) & FD_CLOEXEC) << "a lock file leaks into programs";
        // 0x106 asks for the same row exclusively, which the shared holder blocks, while another
        // shared request gets through.
        EXPECT_FALSE(OtherProcessCanTake(0x106));
        EXPECT_TRUE(OtherProcessCanTake(0x105)) << "shared locks share";

        // Unlocking a row held twice keeps its stream open; the file is closed only when the count
        // reaches 0.
        EXPECT_EQ(VLIBCFileUnlock(0x100), 0);
        EXPECT_EQ(host->cRef, 1);
        EXPECT_NE(host->fp, nullptr);
        EXPECT_FALSE(OtherProcessCanTake(0x106));
        // 0x10F and 0x100 name the same row, since only the bits above the low four select rows.
        EXPECT_EQ(VLIBCFileUnlock(0x10F), 0) << "the low four bits are ignored";
        EXPECT_EQ(host->fp, nullptr);
        EXPECT_EQ(host->cRef, 0);
        EXPECT_TRUE(OtherProcessCanTake(0x106));

        // Bits 0x10 and 0x20 are not held here, and unlocking them is not an error.
        EXPECT_EQ(VLIBCFileUnlock(0x30), 0) << "rows not held are passed over";
    });
}

TEST_F(FileLockTest, BusyLockTimesOut)
{
    RunSandboxed([] {
        // 0x12 takes bit 0x10 exclusively in another process, which keeps it until Release or the
        // end of the test.
        Holder other(0x12);
        ASSERT_TRUE(other.Held());

        // One attempt.
        VLIBCErrSet(0, nullptr, 0);
        g_cLockPauses = 0;
        // With timeout 0 a busy row fails after one attempt with no pause, and the row is left
        // without a stream.
        EXPECT_EQ(VLIBCFileLock(0x16, 0), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0400u);
        EXPECT_STREQ(VLIBCErrGetFile(), "file_lock.cpp");
        EXPECT_EQ(g_cLockPauses, 0);
        EXPECT_EQ(Row(0x10)->fp, nullptr);

        // Two seconds: 41 attempts, each failed one followed by a pause of 50 ms.
        const auto t0 = std::chrono::steady_clock::now();
        // 41 pauses of 50 ms add up to 2050 ms, so the elapsed time cannot fall below 2000 ms; the
        // upper bound leaves room for a slow machine.
        EXPECT_EQ(VLIBCFileLock(0x16, 2), -1);
        const auto elapsed = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(g_cLockPauses, 41);
        EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
        EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
        EXPECT_EQ(Row(0x10)->fp, nullptr);

        // Without end: succeeds once the other process lets go.
        pid_t pidRelease = fork();
        // This child only sends the release byte after its 300 ms sleep, which is not counted; the
        // blocking call below is what waits for it.
        if (pidRelease == 0) {
            usleep(300000);
            _exit(other.Release());
        }
        // Timeout -1 keeps retrying until the holder has unlocked, then records operation 6 on the
        // row.
        EXPECT_EQ(VLIBCFileLock(0x16, -1), 0);
        EXPECT_EQ(Row(0x10)->op, 6);
        int st = 0;
        // The Holder destructor later sends another byte and reaps the holder, which is a child of
        // this process, not of pidRelease.
        waitpid(pidRelease, &st, 0);
        EXPECT_EQ(VLIBCFileUnlock(0x10), 0);
    });
}

TEST_F(FileLockTest, TimeoutBelowMinusOneMakesNoAttemptButCreatesTheFiles)
{
    RunSandboxed([] {
        VLIBCErrSet(0, nullptr, 0);
        g_cLockPauses = 0;
        // The lock is free: any attempt would have succeeded.
        EXPECT_EQ(VLIBCFileLock(0x105, -2), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0400u);
        EXPECT_EQ(g_cLockPauses, 0);
        EXPECT_EQ(Row(0x100)->fp, nullptr);
        struct stat st {};
        ASSERT_EQ(stat("/run/vexasdk/lock/lock_host", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    });
}

TEST_F(FileLockTest, HeldSharedIsNeverTurnedExclusive)
{
    RunSandboxed([] {
        // Both shared operations (5 and 1) are paired with both exclusive ones (6 and 2), four
        // pairs in all.
        for (uint32_t u32Shared : {0x105u, 0x101u}) {
            for (uint32_t u32Excl : {0x106u, 0x102u}) {
                ASSERT_EQ(VLIBCFileLock(u32Shared, 0), 0);
                VLIBCErrSet(0, nullptr, 0);
                g_cLockPauses = 0;
                // A row this process holds shared is refused for an exclusive request at once,
                // even with a 5 s timeout, and the row is left as it was.
                EXPECT_EQ(VLIBCFileLock(u32Excl, 5), -1) << std::hex << u32Shared << " then " << u32Excl;
                EXPECT_EQ(VLIBCErrGet(), 0x0400u);
                EXPECT_EQ(g_cLockPauses, 0) << "refused at once, not retried";
                EXPECT_EQ(Row(0x100)->cRef, 1);
                // The row keeps the shared operation it was taken with, 5 or 1.
                EXPECT_EQ(Row(0x100)->op, static_cast<int32_t>(u32Shared & 0xF));
                EXPECT_TRUE(OtherProcessCanTake(0x105)) << "still shared only";
                EXPECT_EQ(VLIBCFileUnlock(0x100), 0);
            }
        }
        // Rows touched before the refused one in the same call are given back too.
        ASSERT_EQ(VLIBCFileLock(0x105, 0), 0);
        // 0x116 asks for bits 0x10 and 0x100 exclusively. Bit 0x10 is free, but the refusal on
        // 0x100 makes the call give it back, so its row ends without a stream.
        EXPECT_EQ(VLIBCFileLock(0x116, 0), -1);
        EXPECT_EQ(Row(0x10)->fp, nullptr);
        EXPECT_EQ(Row(0x100)->cRef, 1);
        EXPECT_EQ(VLIBCFileUnlock(0x100), 0);

        // Shared asked while held exclusive: the exclusive lock stays, counted twice.
        ASSERT_EQ(VLIBCFileLock(0x106, 0), 0);
        // A shared request on a row held exclusively succeeds and keeps operation 6, so both
        // unlocks below are needed before the row is free.
        EXPECT_EQ(VLIBCFileLock(0x105, 0), 0);
        EXPECT_EQ(Row(0x100)->cRef, 2);
        EXPECT_EQ(Row(0x100)->op, 6);
        EXPECT_FALSE(OtherProcessCanTake(0x105));
        EXPECT_EQ(VLIBCFileUnlock(0x100), 0);
        EXPECT_EQ(VLIBCFileUnlock(0x100), 0);
    });
}

TEST_F(FileLockTest, OnlyTheFourLockOperationsAreAccepted)
{
    RunSandboxed([] {
        // Every low nibble other than 1, 2, 5 and 6 is refused with its own error, and the row is
        // left without a stream.
        for (uint32_t op : {0u, 3u, 4u, 7u, 8u, 9u, 0xAu, 0xFu}) {
            VLIBCErrSet(0, nullptr, 0);
            EXPECT_EQ(VLIBCFileLock(0x100 | op, 0), -1) << op;
            EXPECT_EQ(VLIBCErrGet(), 0x0D00u) << op;
            EXPECT_EQ(Row(0x100)->fp, nullptr);
        }
        for (uint32_t op : {1u, 2u, 5u, 6u}) {
            EXPECT_EQ(VLIBCFileLock(0x100 | op, 0), 0) << op;
            EXPECT_EQ(VLIBCFileUnlock(0x100), 0);
        }
    });
}

TEST_F(FileLockTest, FailedMaskGivesBackWhatItTookBeforeEachPause)
{
    RunSandboxed([] {
        // "gr" (row 3) is busy; "pw" (row 2) is taken first in every attempt and must be free again
        // while the call pauses, so another process gets it meanwhile.
        Holder other(0x22);
        ASSERT_TRUE(other.Held());
        // The observer tries 0x10 every 10 ms, 50 times, for about half a second, which overlaps
        // the one-second call below. Its timeout 0 keeps its own attempts from pausing.
        pid_t pidObserver = fork();
        if (pidObserver == 0) {
            int cGot = 0;
            for (int i = 0; i < 50; ++i) {
                usleep(10000);
                if (VLIBCFileLock(0x16, 0) == 0) {
                    ++cGot;
                    VLIBCFileUnlock(0x10);
                }
            }
            // Exits 0 once any of its attempts got bit 0x10.
            _exit(cGot > 0 ? 0 : 1);
        }
        // 0x36 asks for 0x10 and 0x20 exclusively for one second. It fails because 0x20 stays
        // held, and neither row keeps a stream.
        EXPECT_EQ(VLIBCFileLock(0x36, 1), -1);
        EXPECT_EQ(Row(0x10)->fp, nullptr);
        EXPECT_EQ(Row(0x20)->fp, nullptr);
        int st = 0;
        waitpid(pidObserver, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "pw was held across the pauses";
        // After the failed call nothing of bit 0x10 is left held, so another process takes it at
        // once.
        EXPECT_TRUE(OtherProcessCanTake(0x16));
    });
}

TEST_F(FileLockTest, MissingFilesAreCreatedAndAMissingDirectoryFails)
{
    RunSandboxed([] {
        // The check creates each of the 28 files as an empty regular file with mode 0444. lstat is
        // used so that a symlink would not pass as a regular file.
        ASSERT_EQ(VLIBCFileLockCheckDir(), 0);
        for (const VLIBFileLockEntry *p = VLIBCFileLockTableGet(); p->u32Bit; ++p) {
            struct stat st {};
            ASSERT_EQ(lstat(p->szPath, &st), 0) << p->szPath;
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0444u) << p->szPath;
            EXPECT_EQ(st.st_size, 0);
        }
        fs::remove_all("/run/vexasdk/lock");
        fs::create_directory("/run/vexasdk/lock");
        // With the directory present but empty, taking one row recreates all 28 files, not only
        // the one it locks.
        EXPECT_EQ(VLIBCFileLock(0x105, 0), 0);
        EXPECT_EQ(std::distance(fs::directory_iterator("/run/vexasdk/lock"), fs::directory_iterator{}), 28);
        EXPECT_EQ(VLIBCFileUnlock(0x100), 0);

        fs::remove_all("/run/vexasdk/lock");
        VLIBCErrSet(0, nullptr, 0);
        // Without the directory the lock fails with the check's error and does not make the
        // directory again.
        EXPECT_EQ(VLIBCFileLock(0x105, 0), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0900u);
        EXPECT_STREQ(VLIBCErrGetFile(), "file_lock_check_dir.cpp");
        EXPECT_FALSE(fs::exists("/run/vexasdk/lock"));
    });
}

TEST_F(FileLockTest, LockFileIsNeverReachedThroughASymlink)
{
    RunSandboxed([] {
        ASSERT_EQ(VLIBCFileLockCheckDir(), 0);
        // The link's target; its first line shows afterwards whether anything wrote to or
        // truncated it through the link.
        std::ofstream("/run/victim") << "keep\n";
        fs::remove("/run/vexasdk/lock/lock_host");
        fs::create_symlink("/run/victim", "/run/vexasdk/lock/lock_host");
        VLIBCErrSet(0, nullptr, 0);
        // A symlink in place of a lock file makes the call fail with the same error as a missing
        // directory, and the row stays without a stream.
        EXPECT_EQ(VLIBCFileLock(0x105, 0), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0900u);
        std::ifstream in("/run/victim");
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "keep");
        EXPECT_EQ(Row(0x100)->fp, nullptr);
    });
}

TEST_F(FileLockTest, RecreatedFileLeavesTheHeldRowAlone)
{
    RunSandboxed([] {
        ASSERT_EQ(VLIBCFileLock(0x106, 0), 0);
        // Kept to show later that the row still uses this same stream.
        FILE *fp = Row(0x100)->fp;
        // Unlinking the path leaves the open stream valid. The next call recreates the path but
        // must not swap the held stream for the new file.
        fs::remove("/run/vexasdk/lock/lock_host");
        EXPECT_EQ(VLIBCFileLock(0x105, 0), 0);
        EXPECT_TRUE(fs::is_regular_file("/run/vexasdk/lock/lock_host"));
        EXPECT_EQ(Row(0x100)->fp, fp);
        EXPECT_EQ(Row(0x100)->cRef, 2);
        // flock on the old descriptor succeeds because this descriptor already holds the exclusive
        // lock.
        EXPECT_EQ(flock(fileno(fp), LOCK_EX | LOCK_NB), 0) << "the held stream is still usable";
        EXPECT_EQ(VLIBCFileUnlock(0x100), 0);
        EXPECT_EQ(VLIBCFileUnlock(0x100), 0);
        EXPECT_EQ(Row(0x100)->fp, nullptr);
    });
}

TEST_F(FileLockTest, ForkedChildStartsWithAFreeTableAndTheParentKeepsItsLocks)
{
    RunSandboxed([] {
        // Leaves the host row exclusive with count 2 (0x106, then 0x105) and row 0x10 exclusive
        // with count 1.
        ASSERT_EQ(VLIBCFileLock(0x106, 0), 0);
        ASSERT_EQ(VLIBCFileLock(0x16, 0), 0);
        ASSERT_EQ(VLIBCFileLock(0x105, 0), 0);
        // The host stream's descriptor number, checked in the child after the fork.
        const int fdHost = fileno(Row(0x100)->fp);
        // A plain fork (the registered child handler) and the fork function's flag 0x02.
        for (bool fFlag : {false, true}) {
            // Both the plain fork and VLIBCProcFork with flag 0x02 must give the child an empty
            // table; exit codes 1, 2 and 3 name the check that failed.
            pid_t pid = fFlag ? VLIBCProcFork(0x02) : fork();
            if (pid == 0) {
                int rc = 0;
                for (const VLIBFileLockEntry *p = VLIBCFileLockTableGet(); p->u32Bit; ++p) {
                    if (p->fp || p->cRef || p->op) {
                        rc = 1;
                    }
                }
                // F_GETFD returns -1 on a closed descriptor, so any other result means the child
                // still has it.
                if (fcntl(fdHost, F_GETFD) != -1) {
                    rc = 2; // the child's copy of the lock file was not closed
                }
                // The child's closing of its copy does not end the parent's lock, because the
                // parent keeps its own descriptor.
                if (VLIBCFileLock(0x16, 0) == 0) {
                    rc = 3; // the parent's exclusive lock did not hold against the child
                }
                _exit(rc);
            }
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            EXPECT_TRUE(WIFEXITED(st));
            EXPECT_EQ(WEXITSTATUS(st), 0) << (fFlag ? "flag 0x02" : "plain fork");
        }
        EXPECT_EQ(Row(0x100)->cRef, 2);
        EXPECT_EQ(Row(0x10)->cRef, 1);
        EXPECT_FALSE(OtherProcessCanTake(0x105));
        EXPECT_FALSE(OtherProcessCanTake(0x15));
        // 0x110 lowers both rows at once. Row 0x10 reaches 0 and closes, and row 0x100 drops to 1,
        // so one more unlock of 0x100 frees it.
        EXPECT_EQ(VLIBCFileUnlock(0x110), 0);
        EXPECT_EQ(VLIBCFileUnlock(0x100), 0);
        // With both rows free, an exclusive request on 0x10 and 0x100 together succeeds.
        EXPECT_TRUE(OtherProcessCanTake(0x116));
    });
}

TEST_F(FileLockTest, TableCloseClosesWithoutReleasing)
{
    RunSandboxed([] {
        ASSERT_EQ(VLIBCFileLock(0x106, 0), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // The handler emptied this table already; take a lock of the child's own and close it.
            int rc = VLIBCFileLock(0x26, 0) == 0 ? 0 : 1;
            // TableClose must return 0 and leave row 0x20 with no stream and a count of 0; exit 2
            // marks either failure.
            if (VLIBCFileLockTableClose() != 0 || Row(0x20)->fp || Row(0x20)->cRef) {
                rc = 2;
            }
            _exit(rc);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_EQ(WEXITSTATUS(st), 0);
        // The child's table close leaves the parent's exclusive lock in force.
        EXPECT_FALSE(OtherProcessCanTake(0x106));
        // The parent's own close clears the row's stream and count without any unlock call from
        // the test.
        EXPECT_EQ(VLIBCFileLockTableClose(), 0);
        EXPECT_EQ(Row(0x100)->fp, nullptr);
        EXPECT_EQ(Row(0x100)->cRef, 0);
        EXPECT_TRUE(OtherProcessCanTake(0x106)) << "its last descriptor is gone, so the lock is too";
    });
}

} // namespace
