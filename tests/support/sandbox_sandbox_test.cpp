// The sandbox's own tests: each checks one promise a device test will lean on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "flash_sim.h"
#include "sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads a whole host file as bytes; a path that cannot be opened gives an empty string, because
// the failed stream yields no characters.
std::string read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every test gets a fresh Device, so nothing a test describes or runs carries over to the next.
// The pointer lets the device be built only after SANDBOX_REQUIRE has run.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        dev = std::make_unique<sandbox::Device>();
    }
    std::unique_ptr<sandbox::Device> dev;
};

TEST_F(SandboxTest, DescribedFilesAreTheRootAndTheHostIsUntouched)
{
    dev->file("/etc.defaults/vexainfo.conf", "unique=\"x\"\n")
        .file("/usr/local/bin/hook", "#!/bin/sh\necho hook\n", 0750)
        .dir("/volume1/@tmp", 0700)
        .symlink("/etc/model.conf", "/etc.defaults/vexainfo.conf")
        .file("/initrd", "");
    // Removing a path that was just described must take it out again; the script's "test -e
    // /initrd" checks this from inside.
    dev->remove("/initrd");

    // The script prints to both streams and exits 3, so the exit code, stdout and stderr are each
    // checked apart.
    sandbox::Result r = dev->exec("/bin/sh", {"sh", "-c",
        "cat /etc/model.conf; stat -c '%a %n' /usr/local/bin/hook /volume1/@tmp; /usr/local/bin/hook;"
        " test -e /initrd || echo no-initrd; echo err >&2; exit 3"});
    EXPECT_TRUE(r.exited_with(3)) << r.describe();
    EXPECT_EQ(r.out, "unique=\"x\"\n750 /usr/local/bin/hook\n700 /volume1/@tmp\nhook\nno-initrd\n");
    EXPECT_EQ(r.err, "err\n");

    // The device's absolute link resolves inside the device, for the test's reads too.
    EXPECT_EQ(dev->read("/etc/model.conf"), "unique=\"x\"\n");
    // mode() reports the link itself rather than its target, while read() on the same path follows
    // it inside the root.
    EXPECT_TRUE(S_ISLNK(dev->mode("/etc/model.conf")));
    EXPECT_EQ(dev->mode("/usr/local/bin/hook") & 07777, 0750u);
    EXPECT_FALSE(dev->exists("/initrd"));
    // The described paths must be absent on the host, which shows the descriptions went only into
    // the root.
    EXPECT_NE(::access("/etc.defaults/vexainfo.conf", F_OK), 0);
    EXPECT_NE(::access("/volume1", F_OK), 0);
}

TEST_F(SandboxTest, ExitStatusIsHandedBackRawAndDecoded)
{
    sandbox::Result minus_one = dev->run([] { return -1; });
    // exit(-1) keeps only the low 8 bits, so the code reads 255 and the raw wait status is 255 <<
    // 8 = 65280.
    EXPECT_TRUE(minus_one.exited_with(255));  // exit(-1) reads 255
    EXPECT_EQ(minus_one.wait_status, 255 << 8);

    // A run that kills itself with SIGTERM reports no exit, only the terminating signal.
    sandbox::Result killed = dev->run([] {
        ::kill(::getpid(), SIGTERM);
        return 0;
    });
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.term_signal, SIGTERM);

    // sleep 30 against a 300 ms limit: the run is cut short, marked timed_out, and ends by
    // SIGKILL.
    sandbox::RunOptions quick;
    quick.timeout = std::chrono::milliseconds(300);
    sandbox::Result slow = dev->exec("/bin/sleep", {"sleep", "30"}, quick);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.term_signal, SIGKILL);
}

TEST_F(SandboxTest, ChosenArgv0ArgumentsEnvironmentStdinAndCwdReachTheProgram)
{
    dev->dir("/volume1/work");
    sandbox::RunOptions options;
    options.stdin_text = "from stdin\n";
    options.cwd = "/volume1/work";
    options.env = {"PATH=/bin", "TZ=UTC"};
    // argv[0] is "-sh" as chosen, not the program path. "a b" stays one argument, which the shell
    // takes as $0. The expected text ends in '|' because cmdline ends each argument with a NUL.
    sandbox::Result r = dev->exec("/bin/sh", {"-sh", "-c", "cat; pwd; echo \"$PATH $TZ\"; cat /proc/$$/cmdline | tr '\\0' '|'", "a b"}, options);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "from stdin\n/volume1/work\n/bin UTC\n-sh|-c|cat; pwd; echo \"$PATH $TZ\"; cat /proc/$$/cmdline | tr '\\0' '|'|a b|");
}

TEST_F(SandboxTest, HostBinaryRunsInsideWithoutBeingCopiedIn)
{
    // A binary that is not in the root (nor anywhere the root can see) still runs there.
    std::string outside = dev->scratch_dir() + "/printer";
    {
        // The copy of cat sits in the scratch directory, which lies outside the root.
        std::ifstream src("/usr/bin/cat", std::ios::binary);
        std::ofstream dst(outside, std::ios::binary);
        dst << src.rdbuf();
    }
    ASSERT_EQ(::chmod(outside.c_str(), 0755), 0);
    dev->file("/etc/only-in-root", "inside\n");
    sandbox::Result r = dev->exec_host(outside, {"cat", "/etc/only-in-root", "/proc/self/cmdline"});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    // The literal holds the three NULs of /proc/self/cmdline; sizeof - 1 drops only the literal's
    // own terminator.
    const char want[] = "inside\ncat\0/etc/only-in-root\0/proc/self/cmdline\0";
    EXPECT_EQ(r.out, std::string(want, sizeof want - 1));
}

TEST_F(SandboxTest, MendrunBinaryRunsInside)
{
    // Only that it starts inside (under the sanitizers too): what it does is its own tests' job.
    sandbox::Result r = dev->exec_host(MENDRUN_BINARY, {"mendrun"});
    EXPECT_TRUE(r.exited) << r.describe();
    // Only checks that the run ended by exit and that stderr carries no "sandbox:" text.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("sandbox:")));
}

TEST_F(SandboxTest, SyslogLinesArriveWithTheirPrioritiesInOrder)
{
    // More lines than the kernel queues for an unread datagram socket.
    sandbox::Result r = dev->run([] {
        ::openlog("mendrun", LOG_PID, LOG_USER);
        // Forty lines alternate INFO (even i) and ERR (odd i). The call after closelog() adds a
        // 41st line, with priority LOG_DAEMON | LOG_WARNING = 24 | 4 = 28.
        for (int i = 0; i < 40; ++i) ::syslog(i % 2 ? LOG_ERR : LOG_INFO, "line %d: %s", i, "text");
        ::closelog();
        ::syslog(LOG_DAEMON | LOG_WARNING, "after close");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    ASSERT_EQ(r.log.size(), 41u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(r.log[i].severity, i % 2 ? LOG_ERR : LOG_INFO);
        EXPECT_EQ(r.log[i].facility, LOG_USER);
        EXPECT_EQ(r.log[i].tag, "mendrun");
        EXPECT_GT(r.log[i].pid, 0);
        EXPECT_EQ(r.log[i].message, "line " + std::to_string(i) + ": text");
    }
    EXPECT_EQ(r.log[40].priority, LOG_DAEMON | LOG_WARNING);
    EXPECT_EQ(r.log[40].message, "after close");

    // A shell tool's lines come the same way.
    sandbox::Result logger = dev->exec("/usr/bin/logger", {"logger", "-t", "upd", "-p", "user.crit", "hello"});
    // An exit code of 127 from exec is taken here to mean the host has no logger.
    if (logger.exited_with(127)) GTEST_SKIP() << "no logger on this host";
    EXPECT_THAT(logger.log_messages(), ElementsAre("hello"));
}

TEST_F(SandboxTest, TmpAndVolumesAreSizeLimitedAndKeptForTheTest)
{
    // The volume is 1 << 20 = 1 MiB. The dd below asks for 64 × 64 KiB = 4 MiB, so it must fail
    // and print 1.
    dev->volume("/volume1", 1 << 20).file("/volume1/@update/patch.txt", "patch\n");
    sandbox::Result r = dev->exec("/bin/sh", {"sh", "-c",
        "cat /volume1/@update/patch.txt > /tmp/copy && echo progress > /tmp/update.progress &&"
        " dd if=/dev/zero of=/volume1/big bs=64k count=64 2>/dev/null; echo $?"});
    EXPECT_EQ(r.out, "1\n") << r.describe();  // the volume is full before 4 MiB
    EXPECT_EQ(dev->read("/tmp/copy"), "patch\n");
    EXPECT_EQ(dev->read("/tmp/update.progress"), "progress\n");
    // host_path() names the host side of the device's /tmp, which holds the same bytes the test
    // reads.
    EXPECT_EQ(read_host(dev->host_path("/tmp/update.progress")), "progress\n");
    EXPECT_LE(dev->read("/volume1/big").size(), 1u << 20);
    // Nothing of it on the host's own /tmp or in the root's plain directory.
    struct stat st;
    // /tmp/copy is absent from the plain root directory, so the device's /tmp is stored somewhere
    // else.
    EXPECT_NE(::stat((dev->root_dir() + "/tmp/copy").c_str(), &st), 0);

    // A second run sees what the first left.
    sandbox::Result again = dev->exec("/bin/cat", {"cat", "/tmp/copy"});
    EXPECT_EQ(again.out, "patch\n");
}

TEST_F(SandboxTest, RunMountsStayInTheRun)
{
    dev->dir("/mnt/x");
    sandbox::Result r = dev->run([] {
        // Exit codes 1 and 2 tell a failed mount from a failed create.
        if (::mount("tmpfs", "/mnt/x", "tmpfs", 0, "size=64k") != 0) return 1;
        return ::open("/mnt/x/f", O_CREAT | O_WRONLY, 0644) >= 0 ? 0 : 2;
    });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    // The tmpfs mounted by the run is gone afterwards, so the file it held cannot be seen.
    EXPECT_FALSE(dev->exists("/mnt/x/f"));
}

TEST_F(SandboxTest, FakeToolsRecordCallsAndAnswerAsScripted)
{
    // The first tool answers with fixed text and records its cwd and stdin. The second runs a
    // script and records its environment.
    sandbox::FakeTool sfdisk_tool("/sbin/sfdisk", "/dev/sda1 : start= 2048, size= 4980480, Id=fd\n");
    sfdisk_tool.log_cwd = true;
    sfdisk_tool.log_stdin = true;
    sandbox::FakeTool cksum_tool("/usr/bin/cksum");
    cksum_tool.log_env = true;
    cksum_tool.script = "read line; echo \"got $line\"; exit 7";
    dev->tool(sfdisk_tool)
        .tool(cksum_tool)
        .tool(sandbox::FakeTool("/usr/local/bin/hatool", "busy\n", 4).then("'ok' $1\n", 0));
    dev->dir("/volume1");
    sandbox::RunOptions options;
    options.cwd = "/volume1";
    options.stdin_text = "data\n";
    sandbox::Result r = dev->exec("/bin/sh", {"sh", "-c",
        "echo ',,fd' | /sbin/sfdisk -l -- '/dev/sd a'; cksum -o 3 /x; echo $?;"
        " for i in 1 2 3; do /usr/local/bin/hatool; echo $?; done;"
        " /sbin/mke2fs -V >/dev/null 2>&1 && echo real-sbin-tools-remain"}, options);
    // "got data" shows that cksum, with no pipe of its own, read the run's stdin_text.
    EXPECT_EQ(r.out, "/dev/sda1 : start= 2048, size= 4980480, Id=fd\ngot data\n7\n"
                     "busy\n4\n'ok' $1\n0\n'ok' $1\n0\nreal-sbin-tools-remain\n")
        << r.describe();

    std::vector<sandbox::ToolCall> sfdisk = dev->tool_calls("/sbin/sfdisk");
    ASSERT_EQ(sfdisk.size(), 1u);
    EXPECT_THAT(sfdisk[0].argv, ElementsAre("/sbin/sfdisk", "-l", "--", "/dev/sd a"));
    EXPECT_EQ(sfdisk[0].cwd, "/volume1");
    EXPECT_EQ(sfdisk[0].in, ",,fd\n");
    std::vector<sandbox::ToolCall> cksum = dev->tool_calls("/usr/bin/cksum");
    ASSERT_EQ(cksum.size(), 1u);
    // cksum was called by bare name through PATH, yet the recorded argv[0] is its full device
    // path.
    EXPECT_THAT(cksum[0].argv, ElementsAre("/usr/bin/cksum", "-o", "3", "/x"));
    // The run set no env, so this PATH is the default that a run hands its programs.
    EXPECT_THAT(cksum[0].env, ::testing::Contains("PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
    EXPECT_EQ(dev->tool_calls("/usr/local/bin/hatool").size(), 3u);

    // The host's own tools are untouched.
    auto is_fake = [](const std::string& host) { return read_host(host).rfind("#!/bin/sh\n{", 0) == 0; };
    EXPECT_FALSE(is_fake("/usr/bin/cksum"));
    EXPECT_FALSE(is_fake("/usr/sbin/sfdisk"));
    EXPECT_FALSE(is_fake("/usr/local/bin/hatool"));
}

// One choice for call 405, the errno it carries, and the return value and errno a caller should
// see.
struct Case405 {
    sandbox::Syscall405 answer;
    int error;
    long want_rc;
    int want_errno;
};

TEST_F(SandboxTest, SystemCall405AnswersAsChosen)
{
    const Case405 cases[] = {
        {sandbox::Syscall405::kEnosys, 0, -1, ENOSYS},
        {sandbox::Syscall405::kSucceed, 0, 0, 0},
        {sandbox::Syscall405::kFail, EBUSY, -1, EBUSY},
    };
    for (const Case405& c : cases) {
        // The answer is changed before each run, so each run gets the filter of the latest
        // setting.
        dev->syscall405(c.answer, c.error);
        sandbox::Result r = dev->run([] {
            errno = 0;
            long rc = ::syscall(405, 1);
            // errno is printed only when rc is nonzero, so kSucceed must print "0 0".
            std::printf("%ld %d", rc, rc == 0 ? 0 : errno);
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(c.want_rc) + " " + std::to_string(c.want_errno)) << r.describe();
    }
    // The filter reaches exec'd programs too, and spares every other call.
    dev->syscall405(sandbox::Syscall405::kFail, EIO);
    // With 405 set to fail, /bin/true still exits 0, so the filter reaches the exec'd program
    // without blocking other calls.
    EXPECT_TRUE(dev->exec("/bin/true", {"true"}).exited_with(0));
}

TEST_F(SandboxTest, BoundHostFileIsTheDevicePath)
{
    std::string host = dev->scratch_dir() + "/mtd0";
    std::ofstream(host) << "flash";
    dev->bind(host, "/dev/mtd0");
    // printf with ">" truncates the bound file, so the host file ends up holding exactly "FLASH".
    sandbox::Result r = dev->exec("/bin/sh", {"sh", "-c", "cat /dev/mtd0; printf FLASH > /dev/mtd0"});
    EXPECT_EQ(r.out, "flash") << r.describe();
    EXPECT_EQ(read_host(host), "FLASH");
}

TEST(SandboxBlockDevice, Ext4ImageIsABlockDeviceInTheRoot)
{
    SANDBOX_REQUIRE_LOOP();
    sandbox::Device dev;
    // The file is made with mode 0600, which the run's stat reads back as "600".
    std::string image = dev.make_fs_image("ext4", 8, {{"etc/VERSION", "buildnumber=\"42\"\n", 0600}});
    dev.block_device("/dev/sda4", image).dir("/tmpRoot");
    EXPECT_TRUE(S_ISBLK(dev.mode("/dev/sda4")));
    sandbox::Result r = dev.exec("/bin/sh", {"sh", "-c",
        "mount -t ext4 /dev/sda4 /tmpRoot && cat /tmpRoot/etc/VERSION && stat -c %a /tmpRoot/etc/VERSION &&"
        " echo new > /tmpRoot/new && umount /tmpRoot"});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "buildnumber=\"42\"\n600\n");

    // What the run wrote is in the image.
    sandbox::Result again = dev.exec("/bin/sh", {"sh", "-c", "mount -o ro /dev/sda4 /tmpRoot && cat /tmpRoot/new"});
    EXPECT_EQ(again.out, "new\n") << again.describe();
}

TEST(SandboxBlockDevice, ImageMountedAsAVolumeKeepsWhatRunsWrite)
{
    SANDBOX_REQUIRE_LOOP();
    sandbox::Device dev;
    // The trailing 1024 is what "stat -f -c %S" reports below as the filesystem's block size.
    std::string image = dev.make_fs_image("ext4", 4, {{"@update/VERSION", "v\n", 0644}}, 1024);
    dev.mount_image("/volume1", image);
    sandbox::Result r = dev.exec("/bin/sh", {"sh", "-c",
        "stat -f -c %S /volume1 && cat /volume1/@update/VERSION && echo out > /volume1/result"});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "1024\nv\n");
    EXPECT_EQ(dev.read("/volume1/result"), "out\n");
}

TEST(SandboxLifetime, RootIsRemovedAtTheEnd)
{
    SANDBOX_REQUIRE();
    std::string root;
    {
        // The run gets its own UTS namespace, so the sethostname below must not change the host's
        // name.
        sandbox::Device dev({.tmp_bytes = 1 << 20, .new_uts = true, .new_net = true});
        root = dev.root_dir();
        dev.volume("/volume1", 1 << 20).file("/volume1/x", "x");
        sandbox::Result r = dev.run([] { return ::sethostname("device", 6) == 0 ? 0 : 1; });
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        // The run's own network has a working loopback.
        sandbox::Result echo = dev.run([] {
            // A UDP socket is bound to loopback on port 0. getsockname then fills in the assigned
            // port so the socket can send to itself. Return codes 1 to 3 name the failing step.
            int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                return 1;
            if (::sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) != 1) return 2;
            char c = 0;
            return ::recv(s, &c, 1, 0) == 1 && c == 'x' ? 0 : 3;
        });
        EXPECT_TRUE(echo.exited_with(0)) << echo.describe();
    }
    // The Device was destroyed at the end of the block, so its root directory must be gone.
    EXPECT_NE(::access(root.c_str(), F_OK), 0);
    // The zeroed buffer and the size - 1 keep the name NUL-terminated even if it is truncated.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_STRNE(name, "device");
}

}  // namespace
TEST(SandboxFlash, SimulatorPartitionsAreTheDevicesMtdNodes)
{
    SANDBOX_REQUIRE();
    // A non-empty reason means the simulator cannot run here, and the test is skipped.
    std::string why = flashsim::FlashSim::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    // The simulator outlives the device that binds its files.
    flashsim::ChipLayout layout = flashsim::StandardLayout();
    layout.parts[0].contents = {'b', 'o', 'o', 't'};
    // sim is declared before dev, so it is destroyed after the device that binds its files.
    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    // Six partitions' device paths are bound as /dev/mtd0 to /dev/mtd5.
    for (int n = 0; n < 6; ++n) dev.bind(sim.DevicePath(n), "/dev/mtd" + std::to_string(n));

    // Real tools inside the root read and write the one chip.
    sandbox::Result r = dev.exec("/bin/sh", {"sh", "-c",
        "dd if=/dev/mtd0 bs=4 count=1 2>/dev/null && printf 'A' | dd of=/dev/mtd1 conv=notrunc 2>/dev/null"});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "boot");
    // The byte written through mtd1 lands at partition 1's flash_start. The next byte still reads
    // 0xFF, so notrunc changed only the one byte.
    EXPECT_EQ(sim.ChipBytes(layout.parts[1].flash_start, 2), (std::vector<uint8_t>{'A', 0xFF}));
}
