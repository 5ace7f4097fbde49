// The reboot replacement on a device: the next power-on from the system or hardware clock, the
// swap of the reboot program with the real ln (a full "/sbin" where a copy must fail),
// and the entry that turns a reboot into a power cycle (a fake "/sbin/poweroff" records that it
// was called).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "no_room.h"
#include "reboot.h"
#include "sandbox.h"
#include "vexabios_stand_in.h"

namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr unsigned long kSchedule = 0xc1344b13;
constexpr unsigned long kClock = 0xc0074b05;

// The schedule's only entry as "hh:mm mask", or what went wrong with the requests.
std::string NextPowerOn(const std::string &out)
{
    for (const standin::Request &r : standin::Requests(out)) {
        if (r.request == kSchedule && r.bytes.size() == 308) {
            if (r.bytes[0] != 1 || r.bytes[4] != 1) {
                return "not one enabled entry";
            }
            char text[32];
            std::snprintf(text, sizeof text, "%02d:%02d %d", r.bytes[9], r.bytes[8], r.bytes[10]);
            return text;
        }
    }
    return "no schedule";
}

bool AskedForClock(const std::string &out)
{
    for (const standin::Request &r : standin::Requests(out)) {
        if (r.request == kClock) {
            return true;
        }
    }
    return false;
}

// Messages without their "file:line " prefix.
std::vector<std::string> Messages(const sandbox::Result &r)
{
    std::vector<std::string> texts;
    for (const sandbox::LogLine &line : r.log) {
        const size_t space = line.message.find(' ');
        texts.push_back(space == std::string::npos ? line.message : line.message.substr(space + 1));
    }
    return texts;
}

// ---- Next power-on ----

TEST(NextPowerOnSandbox, OneToThreeMinutesAhead)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool running; // "/initrd" exists: the system clock counts
        int hour, minute, second;
        const char *next;
    } cases[] = {
        {"running, 40 s rounds up", true, 10, 58, 40, "11:01 127"},
        {"running, past midnight", true, 23, 58, 10, "00:00 127"},
        {"running, 29 s", true, 7, 10, 29, "07:12 127"},
        {"installing, hardware clock", false, 13, 59, 29, "14:00 127"},
        {"installing, 30 s rounds up", false, 23, 59, 30, "00:01 127"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        dev.file("/dev/vexabios", "");
        if (c.running) {
            dev.file("/initrd", "");
        }
        const sandbox::Result r = dev.run([&] {
            setenv("TZ", "UTC0", 1);
            standin::controls().fakePauses = true;
            // The two clocks disagree, so the one used shows.
            standin::controls().now = standin::Utc(2026, 3, 3, (c.hour + 5) % 24, c.minute, c.second);
            const unsigned char hw[3] = {static_cast<unsigned char>(c.second),
                                         static_cast<unsigned char>(c.minute),
                                         static_cast<unsigned char>(c.hour)};
            if (c.running) {
                standin::controls().now = standin::Utc(2026, 3, 3, c.hour, c.minute, c.second);
                const unsigned char other[3] = {0, 0, 5};
                std::copy(other, other + 3, standin::controls().clock);
            } else {
                std::copy(hw, hw + 3, standin::controls().clock);
            }
            std::printf("rc=%d\n", UPDTSetNextPowerOn());
            return 0;
        });
        EXPECT_NE(r.out.find("rc=0\n"), std::string::npos) << r.out << r.describe();
        EXPECT_EQ(NextPowerOn(r.out), c.next) << r.out;
        EXPECT_EQ(AskedForClock(r.out), !c.running);
        EXPECT_THAT(r.log, IsEmpty());
    }
}

TEST(NextPowerOnSandbox, LocalTimeIsConvertedOnTheWay)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/dev/vexabios", "").file("/initrd", "");
    const sandbox::Result r = dev.run([] {
        setenv("TZ", "IST-5:30", 1);
        standin::controls().now = standin::Utc(2026, 3, 3, 4, 0, 0); // 09:30 local
        std::printf("rc=%d\n", UPDTSetNextPowerOn());
        return 0;
    });
    EXPECT_EQ(NextPowerOn(r.out), "04:02 127") << r.out;
}

TEST(NextPowerOnSandbox, FailuresAreLoggedAndNothingIsScheduled)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool device;
        unsigned long failRequest;
        unsigned char clock[3];
        std::vector<std::string> log;
    } cases[] = {
        {"no hardware-control device", false, 0, {0, 0, 0}, {"Failed to get device."}},
        {"clock unreadable", true, kClock, {0, 0, 0}, {"Failed to get current time."}},
        {"schedule refused",
         true,
         kSchedule,
         {0, 0, 0},
         {"Failed to set next power-on. please do it manually."}},
        // A clock answering nonsense gives a time outside the schedule's record.
        {"clock out of range", true, 0, {0, 10, 60}, {"Failed to set next power-on. please do it manually."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        if (c.device) {
            dev.file("/dev/vexabios", "");
        }
        const sandbox::Result r = dev.run([&] {
            standin::controls().failRequest = c.failRequest;
            std::copy(c.clock, c.clock + 3, standin::controls().clock);
            std::printf("rc=%d\n", UPDTSetNextPowerOn());
            return 0;
        });
        EXPECT_NE(r.out.find("rc=-1\n"), std::string::npos) << r.out;
        EXPECT_EQ(Messages(r), c.log);
        for (const standin::Request &req : standin::Requests(r.out)) {
            EXPECT_NE(req.request, 0xc0884b01) << "no controller command after a failure";
        }
    }
}

// The daemon's pid file names a child of the run, running under the command name `name`, that
// ends when the stand-in's sleep() has been called `endAfter` times (never when 0); the run prints
// the child's pid and how it ended.
sandbox::Result RunWithDaemon(sandbox::Device &dev, int endAfter, const char *name)
{
    return dev.run([endAfter, name] {
        standin::controls().fakePauses = true;
        // The child takes the name with it from the start, so it is never seen under another.
        char own[16] = {};
        prctl(PR_GET_NAME, own, 0, 0, 0);
        prctl(PR_SET_NAME, name, 0, 0, 0);
        const pid_t daemon = fork();
        if (daemon == 0) {
            for (;;) {
                pause();
            }
        }
        prctl(PR_SET_NAME, own, 0, 0, 0);
        std::printf("daemon pid %d\n", static_cast<int>(daemon));
        FILE *f = std::fopen("/var/run/pluxd.pid", "w");
        std::fprintf(f, "%d\n", daemon);
        std::fclose(f);
        bool reaped = false;
        standin::controls().onSleep = [&](int calls) {
            if (calls == endAfter) {
                kill(daemon, SIGTERM);
                waitpid(daemon, nullptr, 0);
                reaped = true;
            }
        };
        std::printf("rc=%d\n", UPDTSetNextPowerOn());
        if (!reaped) {
            // A signal sent is delivered soon, not at once: give it up to two seconds.
            int status = 0;
            pid_t ended = 0;
            for (int i = 0; i < 200 && ended == 0; ++i) {
                ended = waitpid(daemon, &status, WNOHANG);
                if (ended == 0) {
                    const timespec tenMs{0, 10000000};
                    nanosleep(&tenMs, nullptr);
                }
            }
            if (ended == daemon && WIFSIGNALED(status)) {
                std::printf("daemon signal %d\n", WTERMSIG(status));
            } else {
                kill(daemon, SIGKILL);
                waitpid(daemon, nullptr, 0);
                std::printf("daemon still running\n");
            }
        }
        return 0;
    });
}

TEST(NextPowerOnSandbox, WaitsForTheDaemonThenKillsIt)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/dev/vexabios", "").file("/initrd", "").dir("/var/run");

    sandbox::Result r = RunWithDaemon(dev, 2, "pluxd");
    EXPECT_THAT(standin::Pauses(r.out), ElementsAre("sleep 1", "sleep 1")) << r.out;
    EXPECT_THAT(Messages(r), ElementsAre("Waiting for pluxd terminatation --- 5",
                                         "Waiting for pluxd terminatation --- 4"));
    EXPECT_NE(NextPowerOn(r.out), "no schedule");

    r = RunWithDaemon(dev, 0, "pluxd");
    EXPECT_THAT(standin::Pauses(r.out),
                ElementsAre("sleep 1", "sleep 1", "sleep 1", "sleep 1", "sleep 1", "sleep 3"))
        << r.out;
    EXPECT_THAT(Messages(r),
                ElementsAre("Waiting for pluxd terminatation --- 5", "Waiting for pluxd terminatation --- 4",
                            "Waiting for pluxd terminatation --- 3", "Waiting for pluxd terminatation --- 2",
                            "Waiting for pluxd terminatation --- 1", "Send SIGKILL to Pluxd"));
    EXPECT_NE(r.out.find("daemon signal 9\n"), std::string::npos) << r.out;
    EXPECT_NE(NextPowerOn(r.out), "no schedule");

    // A pid file that names no running process, or cannot be read, costs no wait.
    dev.file("/var/run/pluxd.pid", "999999\n");
    r = dev.run([] {
        standin::controls().fakePauses = true;
        std::printf("rc=%d\n", UPDTSetNextPowerOn());
        return 0;
    });
    EXPECT_THAT(standin::Pauses(r.out), IsEmpty()) << r.out;
    dev.remove("/var/run/pluxd.pid");
    r = dev.run([] {
        standin::controls().fakePauses = true;
        std::printf("rc=%d\n", UPDTSetNextPowerOn());
        return 0;
    });
    EXPECT_THAT(standin::Pauses(r.out), IsEmpty()) << r.out;
    EXPECT_NE(r.out.find("rc=0\n"), std::string::npos) << r.out;
}

// The pid file outlived the daemon and its pid now belongs to another process: that one is waited
// for like the daemon, but it is not killed.
TEST(NextPowerOnSandbox, AStalePidFileGetsNoSignal)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/dev/vexabios", "").file("/initrd", "").dir("/var/run");

    const sandbox::Result r = RunWithDaemon(dev, 0, "sshd");
    int pid = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "daemon pid %d", &pid), 1) << r.out;
    EXPECT_THAT(standin::Pauses(r.out), ElementsAre("sleep 1", "sleep 1", "sleep 1", "sleep 1", "sleep 1"))
        << r.out;
    EXPECT_THAT(Messages(r),
                ElementsAre("Waiting for pluxd terminatation --- 5", "Waiting for pluxd terminatation --- 4",
                            "Waiting for pluxd terminatation --- 3", "Waiting for pluxd terminatation --- 2",
                            "Waiting for pluxd terminatation --- 1",
                            "/var/run/pluxd.pid is stale: process " + std::to_string(pid) +
                                " is not pluxd, no SIGKILL sent."));
    EXPECT_NE(r.out.find("daemon still running\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rc=0\n"), std::string::npos) << r.out;
    EXPECT_NE(NextPowerOn(r.out), "no schedule");
}

// ---- Replacing and restoring the reboot program ----

// The system's own reboot program, with poweroff and halt linked to it, and the patch directory's
// "mendrun" that is to stand in for it.
void DescribeSystemReboot(sandbox::Device &dev)
{
    dev.file("/sbin/reboot", "system reboot\n", 0755)
        .symlink("/sbin/poweroff", "/sbin/reboot")
        .symlink("/sbin/halt", "/sbin/reboot")
        .file("/upd/mendrun", "mendrun program\n", 0755);
}

// Runs fn with "/upd" (the patch directory) as working directory; prints its result.
sandbox::Result RunInPatchDir(sandbox::Device &dev, int (*fn)())
{
    sandbox::RunOptions options;
    options.cwd = "/upd";
    return dev.run(
        [fn] {
            std::printf("rc=%d\n", fn());
            return 0;
        },
        options);
}

// What the reboot programs and the saved copy are, and every name in /sbin: two equal snapshots
// mean the device is as it was, with nothing left beside the programs either.
struct SbinSnapshot {
    std::string programs;
    std::set<std::string> names;
};

SbinSnapshot Snapshot(const sandbox::Device &dev)
{
    SbinSnapshot snap;
    const std::string sbin = dev.host_path("/usr/sbin");
    for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(sbin)) {
        snap.names.insert(e.path().filename().string());
    }
    for (const char *name : {"reboot", "reboot.bak", "poweroff", "halt"}) {
        const std::string path = std::string("/sbin/") + name;
        snap.programs += path + ": ";
        if (!dev.exists(path)) {
            snap.programs += "missing\n";
        } else if (S_ISLNK(dev.mode(path))) {
            snap.programs += "link to " + std::filesystem::read_symlink(sbin + "/" + name).string() + "\n";
        } else if (S_ISREG(dev.mode(path))) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o ", dev.mode(path) & 07777);
            snap.programs += std::string("file ") + mode + dev.read(path);
        } else {
            snap.programs += "other\n";
        }
    }
    return snap;
}

// Names in `a` that are not in `b`.
std::vector<std::string> NamesOnlyIn(const SbinSnapshot &a, const SbinSnapshot &b)
{
    std::vector<std::string> only;
    std::set_difference(a.names.begin(), a.names.end(), b.names.begin(), b.names.end(),
                        std::back_inserter(only));
    return only;
}

// A replacement that fails at any of its steps puts back the steps it had done: reboot, poweroff
// and halt are then what they were, and no copy of them is left over. A copy fails here for want of
// room: "/sbin" is then a small file system with room for a given number of pages (the programs
// take one each, "mendrun" three). Where "/sbin/reboot" is a link to a multi-call program elsewhere
// (of two pages), poweroff and halt become links to it as well and take no room: the replacement
// succeeds where "mendrun" fits, and a restore gives back what was there.
TEST(RebootReplaceSandbox, AFailedStepPutsBackTheStepsBeforeIt)
{
    SANDBOX_REQUIRE();
    constexpr char kMultiCall[] = "/opt/multi-call";
    struct Case {
        const char *name;
        bool running;        // "/initrd" exists: poweroff and halt are replaced too
        bool linked;         // "/sbin/reboot" is a link to the multi-call program
        const char *saved;   // a saved program already there, or nullptr
        const char *missing; // a program the device lacks, or nullptr
        int roomPages;       // the pages left in "/sbin", or -1 for no limit
        const char *rc;
        const char *message; // nullptr for none
    } cases[] = {
        {"a saved program is already there", true, false, "older saved reboot\n", nullptr, -1, "rc=-1\n",
         "failed to backup reboot binary."},
        {"poweroff cannot be removed", true, false, nullptr, "/sbin/poweroff", -1, "rc=-1\n",
         "failed to remove original poweroff."},
        {"halt cannot be removed", true, false, nullptr, "/sbin/halt", -1, "rc=-1\n",
         "failed to remove original halt."},
        {"new poweroff cannot be copied", true, false, nullptr, nullptr, 0, "rc=-1\n",
         "failed to create new poweroff."},
        {"new halt cannot be copied", true, false, nullptr, nullptr, 1, "rc=-1\n",
         "failed to create new halt."},
        {"new reboot cannot be copied", true, false, nullptr, nullptr, 2, "rc=-1\n",
         "failed to create new reboot."},
        {"installing, new reboot cannot be copied", false, false, nullptr, nullptr, 0, "rc=-1\n",
         "failed to create new reboot."},
        {"a linked reboot, room for mendrun only", true, true, nullptr, nullptr, 3, "rc=0\n", nullptr},
        {"a linked reboot, new reboot cannot be copied", true, true, nullptr, nullptr, 2, "rc=-1\n",
         "failed to create new reboot."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        if (c.roomPages >= 0) {
            dev.volume("/usr/sbin", 256 << 10);
        }
        DescribeSystemReboot(dev);
        dev.file("/upd/mendrun", std::string(3 * 4096, 'm'), 0755);
        if (c.linked) {
            dev.file(kMultiCall, std::string(2 * 4096, 'x'), 0755)
                .remove("/sbin/reboot")
                .symlink("/sbin/reboot", kMultiCall);
        }
        if (c.running) {
            dev.file("/initrd", "");
        }
        if (c.saved != nullptr) {
            dev.file("/sbin/reboot.bak", c.saved, 0755);
        }
        if (c.missing != nullptr) {
            dev.remove(c.missing);
        }
        if (c.roomPages >= 0) {
            const std::string filler = dev.host_path("/usr/sbin") + "/filler";
            ASSERT_TRUE(sandbox::use_up_room(filler));
            std::filesystem::resize_file(filler, std::filesystem::file_size(filler) / 4096 * 4096 -
                                                     static_cast<uintmax_t>(c.roomPages) * 4096);
        }
        const SbinSnapshot before = Snapshot(dev);

        sandbox::Result r = RunInPatchDir(dev, UPDTRebootReplace);
        EXPECT_EQ(r.out, c.rc) << r.describe();
        if (c.message != nullptr) {
            EXPECT_THAT(Messages(r), ElementsAre(c.message));
        } else {
            EXPECT_THAT(Messages(r), IsEmpty());
            // The new reboot program, and the system's links as they were made: no copy of what
            // they lead to.
            const std::string link = std::string("link to ") + kMultiCall + "\n";
            const std::string programs = Snapshot(dev).programs;
            EXPECT_EQ(programs.substr(std::min(programs.find("/sbin/reboot.bak"), programs.size())),
                      "/sbin/reboot.bak: " + link + "/sbin/poweroff: " + link + "/sbin/halt: " + link);
            EXPECT_TRUE(
                programs.starts_with("/sbin/reboot: file 0755 " + std::string(3 * 4096, 'm') + "/sbin/"))
                << "mendrun is the new reboot";
            EXPECT_THAT(NamesOnlyIn(Snapshot(dev), before), ElementsAre("reboot.bak"));
            r = RunInPatchDir(dev, UPDTRebootRestore);
            EXPECT_EQ(r.out, "rc=0\n") << r.describe();
            EXPECT_THAT(Messages(r), IsEmpty());
        }
        const SbinSnapshot after = Snapshot(dev);
        EXPECT_EQ(after.programs, before.programs);
        EXPECT_THAT(NamesOnlyIn(after, before), IsEmpty());
        EXPECT_THAT(NamesOnlyIn(before, after), IsEmpty());
        if (c.linked) {
            EXPECT_EQ(dev.read(kMultiCall), std::string(2 * 4096, 'x'));
        }
    }
}

// The same device with room: a replacement that succeeds leaves no copy of the old poweroff
// and halt behind.
TEST(RebootReplaceSandbox, ASuccessLeavesNothingBeside)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    DescribeSystemReboot(dev);
    dev.file("/initrd", "");
    const SbinSnapshot before = Snapshot(dev);
    ASSERT_EQ(RunInPatchDir(dev, UPDTRebootReplace).out, "rc=0\n");
    const SbinSnapshot after = Snapshot(dev);
    EXPECT_THAT(NamesOnlyIn(after, before), ElementsAre("reboot.bak"));
    EXPECT_THAT(NamesOnlyIn(before, after), IsEmpty());
}

class RebootSwap : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        DescribeSystemReboot(dev_);
    }

    sandbox::Result Run(int (*fn)()) { return RunInPatchDir(dev_, fn); }

    bool IsLinkToReboot(const std::string &path)
    {
        char target[64] = {};
        return S_ISLNK(dev_.mode(path)) &&
               readlink(dev_.host_path(path.substr(0, path.rfind('/')))
                            .append(path.substr(path.rfind('/')))
                            .c_str(),
                        target, sizeof target - 1) > 0 &&
               std::string(target) == "/sbin/reboot";
    }

    // The original state: the system's program, poweroff and halt linked to it, no saved copy.
    void ExpectOriginal()
    {
        EXPECT_EQ(dev_.read("/sbin/reboot"), "system reboot\n");
        EXPECT_TRUE(S_ISREG(dev_.mode("/sbin/reboot")));
        EXPECT_FALSE(dev_.exists("/sbin/reboot.bak"));
        EXPECT_TRUE(IsLinkToReboot("/sbin/poweroff"));
        EXPECT_TRUE(IsLinkToReboot("/sbin/halt"));
    }

    sandbox::Device dev_;
};

TEST_F(RebootSwap, RunningSystemSwapsAllThreeAndBack)
{
    dev_.file("/initrd", "");
    sandbox::Result r = Run(UPDTRebootReplace);
    EXPECT_EQ(r.out, "rc=0\n") << r.describe();
    EXPECT_THAT(r.log, IsEmpty());
    EXPECT_EQ(dev_.read("/sbin/reboot"), "mendrun program\n");
    EXPECT_EQ(dev_.mode("/sbin/reboot") & 07777, 0755u);
    EXPECT_EQ(dev_.read("/sbin/reboot.bak"), "system reboot\n");
    for (const char *path : {"/sbin/poweroff", "/sbin/halt"}) {
        EXPECT_TRUE(S_ISREG(dev_.mode(path))) << path;
        EXPECT_EQ(dev_.read(path), "system reboot\n") << path;
    }

    r = Run(UPDTRebootRestore);
    EXPECT_EQ(r.out, "rc=0\n") << r.describe();
    EXPECT_THAT(r.log, IsEmpty());
    ExpectOriginal();
}

TEST_F(RebootSwap, NetworkInstallationLeavesPoweroffAndHalt)
{
    EXPECT_EQ(Run(UPDTRebootReplace).out, "rc=0\n");
    EXPECT_EQ(dev_.read("/sbin/reboot"), "mendrun program\n");
    EXPECT_EQ(dev_.read("/sbin/reboot.bak"), "system reboot\n");
    EXPECT_TRUE(IsLinkToReboot("/sbin/poweroff"));
    EXPECT_TRUE(IsLinkToReboot("/sbin/halt"));

    EXPECT_EQ(Run(UPDTRebootRestore).out, "rc=0\n");
    ExpectOriginal();
}

TEST_F(RebootSwap, ReplacingTwiceKeepsTheSystemsProgram)
{
    dev_.file("/initrd", "");
    ASSERT_EQ(Run(UPDTRebootReplace).out, "rc=0\n");
    const sandbox::Result r = Run(UPDTRebootReplace);
    EXPECT_EQ(r.out, "rc=-1\n");
    EXPECT_THAT(Messages(r), ElementsAre("failed to backup reboot binary."));
    EXPECT_EQ(dev_.read("/sbin/reboot.bak"), "system reboot\n");

    ASSERT_EQ(Run(UPDTRebootRestore).out, "rc=0\n");
    ExpectOriginal();
}

// The kernel of the run answers the given system calls with `error`; the rest passes.
int WithFailingSyscalls(int (*fn)(), std::initializer_list<long> calls, int error)
{
    std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    const size_t count = calls.size();
    for (long call : calls) {
        // A match jumps over the rest of the tests and the "allow" to the error at the end.
        const size_t jump = count - (filter.size() - 1);
        filter.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), static_cast<uint8_t>(jump), 0));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)));
    sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        return 99;
    }
    return fn();
}

// The kernel of the run answers renameat2 with ENOSYS, as kernels before it did; the rest passes.
int WithoutRenameat2(int (*fn)())
{
    return WithFailingSyscalls(fn, {SYS_renameat2}, ENOSYS);
}

// Every rename of the run fails, as on a file system gone read-only or bad.
int WithoutRenames(int (*fn)())
{
    return WithFailingSyscalls(fn,
                               {
#ifdef SYS_rename
                                   SYS_rename,
#endif
#ifdef SYS_renameat
                                   SYS_renameat,
#endif
                                   SYS_renameat2},
                               EIO);
}

TEST_F(RebootSwap, KernelWithoutRenameat2StillKeepsTheSystemsProgram)
{
    dev_.file("/initrd", "");
    sandbox::Result r = Run([] { return WithoutRenameat2(UPDTRebootReplace); });
    EXPECT_EQ(r.out, "rc=0\n") << r.describe();
    EXPECT_EQ(dev_.read("/sbin/reboot.bak"), "system reboot\n");
    r = Run([] { return WithoutRenameat2(UPDTRebootReplace); });
    EXPECT_EQ(r.out, "rc=-1\n");
    EXPECT_EQ(dev_.read("/sbin/reboot.bak"), "system reboot\n");
    EXPECT_EQ(dev_.read("/sbin/reboot"), "mendrun program\n");
}

TEST_F(RebootSwap, FailedCopyGivesItsStatusAndPutsTheSystemsProgramBack)
{
    dev_.file("/initrd", "").remove("/upd/mendrun");
    sandbox::Result r = Run(UPDTRebootReplace);
    EXPECT_EQ(r.out, "rc=-1\n"); // no program to copy
    EXPECT_THAT(Messages(r), ElementsAre("failed to create new reboot."));
    ExpectOriginal();

    // Nothing is left for a restore to do.
    r = Run(UPDTRebootRestore);
    EXPECT_EQ(r.out, "rc=-1\n");
    EXPECT_THAT(Messages(r), ElementsAre("backup file does not exist."));
    ExpectOriginal();
}

TEST_F(RebootSwap, ReplaceStopsWhereAFileIsMissingAndPutsBackTheRest)
{
    dev_.file("/initrd", "").remove("/sbin/halt");
    const sandbox::Result r = Run(UPDTRebootReplace);
    EXPECT_EQ(r.out, "rc=-1\n");
    EXPECT_THAT(Messages(r), ElementsAre("failed to remove original halt."));
    EXPECT_TRUE(IsLinkToReboot("/sbin/poweroff"));
    EXPECT_EQ(dev_.read("/sbin/reboot"), "system reboot\n");
    EXPECT_FALSE(dev_.exists("/sbin/reboot.bak"));
    EXPECT_FALSE(dev_.exists("/sbin/halt"));
}

TEST_F(RebootSwap, RestoreWithoutASavedProgramChangesNothing)
{
    dev_.file("/initrd", "");
    const sandbox::Result r = Run(UPDTRebootRestore);
    EXPECT_EQ(r.out, "rc=-1\n");
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].severity, LOG_ERR);
    EXPECT_EQ(r.log[0].message.substr(0, r.log[0].message.find(':')), "updt_reboot_restore.cpp");
    EXPECT_THAT(Messages(r), ElementsAre("backup file does not exist."));
    ExpectOriginal();
}

// Every restore of the run's "/sbin" fails its flush, as on a disk that fails its writes.
int RestoreWithoutFlush()
{
    return WithFailingSyscalls(UPDTRebootRestore, {SYS_fsync}, EIO);
}

// Each link is made beside its program and renamed over it: a link that cannot be made leaves that
// program (and halt after it) as the replacement made it, a copy of the system's program, so the
// device is never without a poweroff or a halt; the link tool's exit status is the result. A restore
// whose names cannot be flushed in "/sbin" has put everything back, but says that it is not on disk.
TEST_F(RebootSwap, RestoreWithAFailingLinkOrFlushKeepsPoweroffAndHalt)
{
    const std::string copy = "file 0755 system reboot\n";
    const std::string link = "link to /sbin/reboot\n";
    struct Case {
        const char *name;
        const char *failsFor; // the link name the tool refuses ("*" for all)
        bool flushFails;      // the flush of "/sbin" fails
        const char *rc;
        const char *message;
        std::string poweroff;
        std::string halt;
        std::vector<std::string> linksAsked;
    };
    const Case cases[] = {
        {"every link fails",
         "*",
         false,
         "rc=3\n",
         "failed to restore poweroff.",
         copy,
         copy,
         {"/sbin/poweroff.new"}},
        {"the halt link fails",
         "/sbin/halt.new",
         false,
         "rc=3\n",
         "failed to restore halt.",
         link,
         copy,
         {"/sbin/poweroff.new", "/sbin/halt.new"}},
        {"the flush of /sbin fails",
         "none",
         true,
         "rc=-1\n",
         "failed to flush /sbin [Input/output error].",
         link,
         link,
         {"/sbin/poweroff.new", "/sbin/halt.new"}},
    };
    dev_.file("/initrd", "").symlink("/upd/reboot-link", "/sbin/reboot");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run(UPDTRebootReplace).out, "rc=0\n");
        const SbinSnapshot replaced = Snapshot(dev_);
        // "ln -s -- <target> <name>": refuses its name with 3, else copies a ready link there.
        sandbox::FakeTool ln("/bin/ln");
        ln.script = std::string("case \"$4\" in ") + c.failsFor +
                    ") exit 3 ;; esac\n/usr/bin/cp -P -- /upd/reboot-link \"$4\"\n";
        dev_.tool(ln);

        const sandbox::Result r = Run(c.flushFails ? RestoreWithoutFlush : UPDTRebootRestore);
        EXPECT_EQ(r.out, c.rc) << r.describe();
        EXPECT_THAT(Messages(r), ElementsAre(c.message));
        const SbinSnapshot after = Snapshot(dev_);
        EXPECT_EQ(after.programs, "/sbin/reboot: file 0755 system reboot\n/sbin/reboot.bak: missing\n"
                                  "/sbin/poweroff: " +
                                      c.poweroff + "/sbin/halt: " + c.halt);
        // Nothing is left beside the programs.
        EXPECT_THAT(NamesOnlyIn(after, replaced), IsEmpty());
        std::vector<std::string> linksAsked;
        for (const sandbox::ToolCall &call : dev_.tool_calls("/bin/ln")) {
            EXPECT_THAT(call.argv, ElementsAre("/bin/ln", "-s", "--", "/sbin/reboot", ::testing::_));
            linksAsked.push_back(call.argv.back());
        }
        EXPECT_EQ(linksAsked, c.linksAsked);

        // Back to the start for the next case.
        dev_.remove("/sbin/poweroff").remove("/sbin/halt");
        dev_.symlink("/sbin/poweroff", "/sbin/reboot").symlink("/sbin/halt", "/sbin/reboot");
    }
}

// A program that cannot be replaced (here a directory in halt's place) stops the restore there.
TEST_F(RebootSwap, RestoreStopsWhereAProgramCannotBeReplaced)
{
    dev_.file("/initrd", "")
        .file("/sbin/reboot.bak", "system reboot\n", 0755)
        .file("/sbin/reboot", "mendrun program\n", 0755)
        .file("/sbin/poweroff", "system reboot\n", 0755)
        .remove("/sbin/halt")
        .dir("/sbin/halt/x");
    const sandbox::Result r = Run(UPDTRebootRestore);
    EXPECT_EQ(r.out, "rc=-1\n");
    EXPECT_THAT(Messages(r), ElementsAre("failed to remove replaced halt."));
    EXPECT_TRUE(IsLinkToReboot("/sbin/poweroff"));
    EXPECT_FALSE(dev_.exists("/sbin/halt.new"));
}

// A restore whose rename fails leaves the replacement in place: there is a reboot program all
// along, and a later restore still finds the saved one.
TEST_F(RebootSwap, RestoreThatCannotRenameKeepsTheReplacement)
{
    dev_.file("/initrd", "");
    ASSERT_EQ(Run(UPDTRebootReplace).out, "rc=0\n");
    sandbox::Result r = Run([] { return WithoutRenames(UPDTRebootRestore); });
    EXPECT_EQ(r.out, "rc=-1\n") << r.describe();
    EXPECT_THAT(Messages(r), ElementsAre("failed to restore reboot binary."));
    EXPECT_EQ(dev_.read("/sbin/reboot"), "mendrun program\n");
    EXPECT_EQ(dev_.read("/sbin/reboot.bak"), "system reboot\n");

    r = Run(UPDTRebootRestore);
    EXPECT_EQ(r.out, "rc=0\n") << r.describe();
    ExpectOriginal();
}

// ---- Started as reboot ----

TEST(RebootEntrySandbox, OnlyTheNameRebootPowerCycles)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *argv0;
        int rc;
        bool powerCycle;
    } cases[] = {
        {"/sbin/reboot", 0, true},     {"reboot", 0, true},
        {"/some/dir/reboot", 0, true}, {"/sbin/rebootx", 1, false},
        {"reboot2", 1, false},         {"mendrun", 1, false},
        {"/sbin/reboot/", 1, false},   {"/usr/bin/mendrun", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv0);
        sandbox::Device dev;
        dev.file("/dev/vexabios", "").file("/initrd", "").tool(sandbox::FakeTool("/sbin/poweroff"));
        const sandbox::Result r = dev.run([&] {
            setenv("TZ", "UTC0", 1);
            standin::controls().now = standin::Utc(2026, 3, 3, 10, 0, 0);
            std::printf("rc=%d\n", UPDTRebootEntry(c.argv0));
            return 0;
        });
        EXPECT_NE(r.out.find("rc=" + std::to_string(c.rc) + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(NextPowerOn(r.out), c.powerCycle ? "10:02 127" : "no schedule");
        EXPECT_EQ(dev.tool_calls("/sbin/poweroff").size(), c.powerCycle ? 1u : 0u);
    }
}

TEST(RebootEntrySandbox, NoPowerOffWithoutTheNextPowerOn)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/dev/vexabios", "").file("/initrd", "").tool(sandbox::FakeTool("/sbin/poweroff"));
    sandbox::Result r = dev.run([] {
        standin::controls().failRequest = kSchedule;
        std::printf("rc=%d\n", UPDTRebootEntry("/sbin/reboot"));
        return 0;
    });
    // The caller must learn that its reboot did not happen.
    EXPECT_EQ(r.out.substr(r.out.find("rc=")), "rc=-1\n");
    EXPECT_THAT(Messages(r), ElementsAre("Failed to set next power-on. please do it manually."));
    EXPECT_THAT(dev.tool_calls("/sbin/poweroff"), IsEmpty());

    r = dev.run([] {
        std::printf("rc=%d\n", UPDTRebootEntry(nullptr));
        return 0;
    });
    EXPECT_EQ(r.out, "rc=-1\n");
    EXPECT_THAT(Messages(r), ElementsAre("Invalid parameter."));
}

} // namespace
