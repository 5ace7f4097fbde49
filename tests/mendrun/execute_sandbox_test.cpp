/*
 * Sandboxed tests of the shell runner and of mounting and unmounting the root partition: each test
 * builds a sandbox::Device, runs a lambda inside it, then checks the lambda's exit status, what it
 * printed to stdout and the syslog entries the Result captured. The MountRoot fixture registers
 * two block devices backed by freshly made file-system images before its run. Mount outcomes are
 * read back from the run's own /proc/mounts through MountsAt, so nothing leaks into the host's
 * mount table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "execute.h"
#include "platform.h"
#include "sandbox.h"
#include "settings.h"

namespace {
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A trailing newline adds no empty last element, so "0\n0\n" gives exactly two lines, which the
// ElementsAre checks rely on.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The entries of the run's own mount table for a mount point, as "device type".
std::vector<std::string> MountsAt(const std::string &mountPoint)
{
    std::vector<std::string> found;
    std::ifstream in("/proc/mounts");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string dev, mp, type;
        fields >> dev >> mp >> type;
        // Every entry at the mount point is kept in table order, so stacked mounts come out lowest
        // first.
        if (mp == mountPoint) {
            found.push_back(dev + " " + type);
        }
    }
    return found;
}

void PrintMountsAt(const std::string &mountPoint)
{
    for (const std::string &m : MountsAt(mountPoint)) {
        std::printf("%s\n", m.c_str());
    }
    std::fflush(stdout);
}

TEST(UPDTExecuteSandbox, FailureIsLoggedWithTheStatus)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    const sandbox::Result r = dev.run([] {
        // Only "exit 3" fails here, so the checks hold whatever order the three arguments are
        // evaluated in; the null command yields -1 without logging, since only one entry is
        // expected.
        std::printf("%d %d %d\n", UPDTExecute("exit 3"), UPDTExecute(nullptr), UPDTExecute("true"));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1 0\n");
    ASSERT_EQ(r.log.size(), 1u) << ::testing::PrintToString(r.log_messages());
    EXPECT_EQ(r.log[0].severity, LOG_ERR);
    EXPECT_THAT(r.log[0].message, StartsWith("updt_execute.cpp:"));
    EXPECT_THAT(r.log[0].message, HasSubstr(" UPDTExecute("));
    EXPECT_THAT(r.log[0].message, HasSubstr("): failed to execute cmd=[exit 3], ret = 3"));
}

// A shell that cannot be started counts as the C library's runner counts it: as a shell that
// exited with 127, which is the value logged.
TEST(UPDTExecuteSandbox, AShellThatCannotStartIsLoggedAsExitStatus127)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    const sandbox::Result r = dev.run([] {
        // An empty file system over the directory that holds the shell, in the run's own mounts.
        if (mount("tmpfs", "/usr/bin", "tmpfs", 0, nullptr) != 0 || access("/bin/sh", F_OK) == 0) {
            return 100;
        }
        std::printf("%d\n", UPDTExecute("true"));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1\n");
    ASSERT_EQ(r.log.size(), 1u) << ::testing::PrintToString(r.log_messages());
    EXPECT_EQ(r.log[0].severity, LOG_ERR);
    EXPECT_THAT(r.log[0].message, StartsWith("updt_execute.cpp:"));
    EXPECT_THAT(r.log[0].message, HasSubstr("): failed to execute cmd=[true], ret = 127"));
}

class MountRoot : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE_LOOP();
        // /dev/md0 carries the VERSION file read back later; /dev/sda4 is an empty ext2 image used
        // as the other device.
        dev_.block_device("/dev/md0",
                          dev_.make_fs_image("ext4", 16, {{"etc.defaults/VERSION", "buildnumber=1\n"}}));
        dev_.block_device("/dev/sda4", dev_.make_fs_image("ext2", 8, {}));
    }
    sandbox::Device dev_;
};

TEST_F(MountRoot, MountsOnceAndKnowsWhenAlreadyMounted)
{
    const sandbox::Result r = dev_.run([] {
        std::printf("%d\n", UPDTMountRootPartition("/dev/md0"));
        std::printf("%d\n", UPDTMountRootPartition("/dev/md0"));
        PrintMountsAt("/tmpRoot");
        std::ifstream in("/tmpRoot/etc.defaults/VERSION");
        std::string line;
        std::getline(in, line);
        std::printf("%s\n", line.c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Both calls return 0 but only one ext4 entry appears: the second call finds the device
    // already mounted and only logs that.
    EXPECT_THAT(Lines(r.out), ElementsAre("0", "0", "/dev/md0 ext4", "buildnumber=1"));
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("already mounted. dev=/dev/md0, path=/tmpRoot")));
}

TEST_F(MountRoot, AnotherDeviceAtTheMountPointIsMountedOver)
{
    const sandbox::Result r = dev_.run([] {
        std::printf("%d\n", UPDTMountRootPartition("/dev/sda4"));
        std::printf("%d\n", UPDTMountRootPartition("/dev/md0"));
        PrintMountsAt("/tmpRoot");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // /dev/sda4 is still listed beneath /dev/md0, so mounting a different device stacks on top
    // instead of replacing the earlier mount.
    EXPECT_THAT(Lines(r.out), ElementsAre("0", "0", "/dev/sda4 ext2", "/dev/md0 ext4"));
}

TEST_F(MountRoot, FailuresGiveTheToolStatusAndAreLogged)
{
    const sandbox::Result r = dev_.run([] {
        std::printf("%d\n", UPDTMountRootPartition("/dev/nonexistent"));
        PrintMountsAt("/tmpRoot");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    const auto lines = Lines(r.out);
    // A failed mount prints no table entry, leaving only the nonzero status line.
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_NE(lines[0], "0");
    EXPECT_THAT(r.log_messages(),
                Contains(HasSubstr("mount root partition failed. devPath=/dev/nonexistent, path=/tmpRoot")));

    sandbox::Device blocked;
    // A regular file at the mount point blocks creating the directory; the lambda returns the
    // function's result, which is 1 in this case.
    blocked.file("/tmpRoot", "a file where the directory belongs");
    const sandbox::Result r2 = blocked.run([] { return UPDTMountRootPartition("/dev/md0"); });
    EXPECT_TRUE(r2.exited_with(1)) << r2.describe();
    EXPECT_THAT(r2.log_messages(), Contains(HasSubstr("fail to make directory :/tmpRoot")));
}

TEST_F(MountRoot, UnmountTakesEverythingBelow)
{
    const sandbox::Result r = dev_.run([] {
        if (UPDTMountRootPartition("/dev/md0") != 0 || UPDTExecute("/bin/mkdir -p /tmpRoot/boot") != 0 ||
            UPDTExecute("/bin/mount /dev/sda4 /tmpRoot/boot") != 0) {
            return 1;
        }
        std::printf("%d\n", UPDTUnmount("/tmpRoot"));
        PrintMountsAt("/tmpRoot");
        PrintMountsAt("/tmpRoot/boot");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // The nested mount at /tmpRoot/boot is gone too, so only the status line is printed.
    EXPECT_THAT(Lines(r.out), ElementsAre("0"));
}

TEST(UPDTUnmountSandbox, ForcedDuringNetworkInstallRecursiveOtherwise)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // The fake umount exits with 32, which both calls pass back unchanged, as the "32 32" output
    // shows.
    dev.tool(sandbox::FakeTool("/bin/umount", "", 32));
    const sandbox::Result r = dev.run([] {
        // The flag is read at each call, so it is cleared again before the second call to get the
        // recursive form.
        gfUpdtNetInstall = 1;
        const int32_t forced = UPDTUnmount("/tmpRoot");
        gfUpdtNetInstall = 0;
        std::printf("%d %d\n", forced, UPDTUnmount("/mnt/x y;reboot"));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "32 32\n");
    const auto calls = dev.tool_calls("/bin/umount");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0].argv, ElementsAre("/bin/umount", "-f", "--", "/tmpRoot"));
    // The path reaches umount as one argument after "--", so its space and ";" are neither split
    // nor run as a command.
    EXPECT_THAT(calls[1].argv, ElementsAre("/bin/umount", "-R", "--", "/mnt/x y;reboot"));
}
} // namespace
