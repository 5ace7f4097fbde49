// The boot device lock and mount, in the device-root sandbox: real processes contend for the
// semaphore (each run has an IPC namespace of its own, so every test starts without the set) and
// real ext2/ext4 images on loop devices stand for the boot partitions. This kernel has no vfat:
// a link-time stand-in for mount, active only inside a run, records each call and can mount an
// ext4 image where "vfat" is asked for, as a device holding a vfat partition would.
#include "child_values.h"
#include "platform.h"
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

namespace {

bool g_watching = false;     // record the calls (set inside a run only)
bool g_vfat_is_ext4 = false; // answer "vfat" with the ext4 file system

} // namespace

extern "C" int mount(const char *source, const char *target, const char *fstype, unsigned long flags,
                     const void *data) noexcept
{
    if (g_watching) {
        printf("call=%s %s %s 0x%lx\n", source != nullptr ? source : "-", target,
               fstype != nullptr ? fstype : "-", flags);
        fflush(stdout);
        if (g_vfat_is_ext4 && fstype != nullptr && strcmp(fstype, "vfat") == 0)
            fstype = "ext4";
    }
    return static_cast<int>(syscall(SYS_mount, source, target, fstype, flags, data));
}

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr char kImageFile[] = "zImage";
constexpr char kImageText[] = "kernel on the boot partition";

// The semaphore's value now, -1 when the set does not exist.
int SemValue()
{
    int id = semget(VEXA_BOOT_SEM_KEY, 1, 0);
    return id == -1 ? -1 : semctl(id, 0, GETVAL);
}

// In the child: the boot partition mounted with its mount() calls recorded; says "mount" and the
// semaphore's value "after".
int WatchedPartitionMount()
{
    g_watching = true;
    Say("mount", VEXABootPartitionMount());
    g_watching = false;
    Say("after", SemValue());
    return 0;
}

// True when the boot partition's file is visible under the mount point.
bool Mounted(const char *szMountPoint)
{
    struct stat st;
    return stat((std::string(szMountPoint) + "/" + kImageFile).c_str(), &st) == 0;
}

// Waits up to ms for a byte on the pipe: true when one came.
bool Signalled(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

// A waiter that never gets the device fails the test in seconds, not at the default time-out.
sandbox::RunOptions Briefly()
{
    sandbox::RunOptions opt;
    opt.timeout = std::chrono::milliseconds(20000);
    return opt;
}

class BootDev : public testing::Test {
  protected:
    // The partition as a loop device holding a file system of type `fstype`.
    void Partition(const char *szDevice, const char *fstype)
    {
        dev_.block_device(szDevice, dev_.make_fs_image(fstype, 4, {{kImageFile, kImageText}}));
    }
    sandbox::Device dev_;
};

TEST_F(BootDev, SecondProcessWaitsUntilTheHolderUnmounts)
{
    SANDBOX_REQUIRE_LOOP();
    Partition("/dev/vexaboot2", "ext2");

    sandbox::Result r = dev_.run(
        [] {
            Say("before", SemValue());
            Say("mount", VEXABootDeviceMount(nullptr, 1));
            Say("held", SemValue());
            Say("mounted", Mounted(VEXA_BOOT_MOUNT_POINT));
            int fds[2];
            if (pipe(fds) != 0)
                return 2;
            pid_t pid = fork();
            if (pid == 0) {
                int got = VEXABootLock();
                if (write(fds[1], "L", 1) != 1)
                    _exit(3);
                _exit(got == 1 && VEXABootUnlock() == 1 ? 0 : 1);
            }
            Say("waited", !Signalled(fds[0], 500));
            Say("unmount", VEXABootPartitionUnmount());
            Say("mounted_after", Mounted(VEXA_BOOT_MOUNT_POINT));
            Say("taken_by_second", Signalled(fds[0], 10000));
            int status = 0;
            waitpid(pid, &status, 0);
            Say("second_status", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            Say("after", SemValue());
            return 0;
        },
        Briefly());

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["before"], "-1"); // created by the first call
    EXPECT_EQ(v["mount"], "0");
    EXPECT_EQ(v["held"], "0");
    EXPECT_EQ(v["mounted"], "1");
    EXPECT_EQ(v["waited"], "1");
    EXPECT_EQ(v["unmount"], "0");
    EXPECT_EQ(v["mounted_after"], "0");
    EXPECT_EQ(v["taken_by_second"], "1");
    EXPECT_EQ(v["second_status"], "0");
    EXPECT_EQ(v["after"], "1");
    EXPECT_THAT(r.log_messages(), IsEmpty());
}

TEST_F(BootDev, HolderThatEndsWithoutReleasingGivesTheDeviceBack)
{
    SANDBOX_REQUIRE();

    sandbox::Result r = dev_.run(
        [] {
            pid_t pid = fork();
            if (pid == 0)
                _exit(VEXABootLock() == 1 ? 0 : 1);
            int status = 0;
            waitpid(pid, &status, 0);
            Say("holder_status", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            Say("after_holder", SemValue());
            Say("lock", VEXABootLock());
            Say("held", SemValue());
            Say("unlock", VEXABootUnlock());
            Say("after", SemValue());
            return 0;
        },
        Briefly());

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["holder_status"], "0");
    EXPECT_EQ(v["after_holder"], "1");
    EXPECT_EQ(v["lock"], "1");
    EXPECT_EQ(v["held"], "0");
    EXPECT_EQ(v["unlock"], "1");
    EXPECT_EQ(v["after"], "1");
}

TEST_F(BootDev, AlreadyMountedPartitionFailsAtOnceAndIsReleased)
{
    SANDBOX_REQUIRE_LOOP();
    Partition("/dev/vexaboot2", "ext2");

    sandbox::Result r = dev_.run([] {
        mkdir(VEXA_BOOT_MOUNT_POINT, 0755);
        if (mount("/dev/vexaboot2", VEXA_BOOT_MOUNT_POINT, "ext2", 0, nullptr) != 0)
            return 2;
        return WatchedPartitionMount();
    });

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["mount"], "-1");
    // One attempt, as "ext2": a busy device is not tried as "vfat".
    EXPECT_EQ(v["call"], "/dev/vexaboot2 /tmp/bootmnt ext2 0x8000");
    EXPECT_EQ(v["after"], "1");
    EXPECT_THAT(r.log_messages(), IsEmpty());
}

TEST_F(BootDev, PartitionThatIsNotExt2IsTriedAsVfat)
{
    SANDBOX_REQUIRE_LOOP();
    Partition("/dev/vexaboot1", "ext4"); // not mountable as ext2

    for (bool vfat : {true, false}) {
        SCOPED_TRACE(vfat ? "mounts as vfat" : "neither file system");
        sandbox::Result r = dev_.run([vfat] {
            g_watching = true;
            g_vfat_is_ext4 = vfat;
            Say("mount", VEXABootEfiMount(1));
            g_watching = false;
            Say("mounted", Mounted(VEXA_BOOT_EFI_MOUNT_POINT));
            Say("held", SemValue());
            if (vfat) {
                Say("unmount", VEXABootEfiMount(0));
                Say("mounted_after", Mounted(VEXA_BOOT_EFI_MOUNT_POINT));
                Say("after", SemValue());
            }
            return 0;
        });

        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["call"], "/dev/vexaboot1 /boot/efi ext2 0x8000|/dev/vexaboot1 /boot/efi vfat 0x8000");
        EXPECT_EQ(v["mount"], vfat ? "0" : "-1");
        EXPECT_EQ(v["mounted"], vfat ? "1" : "0");
        EXPECT_EQ(v["held"], vfat ? "0" : "1"); // a failed mount gives the device back
        if (vfat) {
            EXPECT_EQ(v["unmount"], "0");
            EXPECT_EQ(v["mounted_after"], "0");
            EXPECT_EQ(v["after"], "1");
            EXPECT_THAT(r.log_messages(), IsEmpty());
        } else {
            EXPECT_THAT(r.log_messages(),
                        ElementsAre(testing::MatchesRegex("boot_lock\\.cpp\\([0-9]+\\): failed to mount boot "
                                                          "device /dev/vexaboot1 /boot/efi \\(errno:19\\)")));
        }
    }
}

TEST_F(BootDev, FailingMkdirGivesMinusOneBeforeAnyMount)
{
    SANDBOX_REQUIRE();
    dev_.file(VEXA_BOOT_MOUNT_POINT, "a file where the mount point should be");

    sandbox::Result r = dev_.run(WatchedPartitionMount);

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["mount"], "-1");
    EXPECT_EQ(v.count("call"), 0u);
    EXPECT_EQ(v["after"], "1");
    EXPECT_THAT(r.log_messages(),
                ElementsAre(testing::MatchesRegex("boot_lock\\.cpp\\([0-9]+\\): failed to mkdir\\.")));
}

// The mount point is made so that only root may write it whatever the umask the caller has, so
// the check that refuses one others may write does not refuse the partition's own.
TEST_F(BootDev, MountPointMadeUnderAnyUmaskIsUsed)
{
    SANDBOX_REQUIRE();
    Partition("/dev/vexaboot2", "ext2");
    Partition("/dev/vexaboot1", "ext2");

    sandbox::Result r = dev_.run([] {
        umask(0);
        Say("mount", VEXABootPartitionMount());
        Say("mounted", Mounted(VEXA_BOOT_MOUNT_POINT));
        Say("unmount", VEXABootPartitionUnmount());
        struct stat after {};
        Say("mode_after",
            lstat(VEXA_BOOT_MOUNT_POINT, &after) == 0 ? static_cast<int>(after.st_mode & 07777) : -1);
        return 0;
    });

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["mount"], "0");
    EXPECT_EQ(v["mounted"], "1");
    EXPECT_EQ(v["unmount"], "0");
    EXPECT_EQ(v["mode_after"], std::to_string(0755));
}

// Stands for a signal that ends a wait in semop (which the kernel never restarts).
void Interrupted(int) {}

TEST_F(BootDev, AProcessGivesBackOnlyWhatItHolds)
{
    SANDBOX_REQUIRE();

    sandbox::Result r = dev_.run(
        [] {
            Say("lock", VEXABootLock());
            // A second process whose wait for the device is cut short mounts nothing (there is no
            // partition here) and must not give back the hold it never got.
            pid_t pid = fork();
            if (pid == 0) {
                struct sigaction sa {};
                sa.sa_handler = Interrupted;
                sigaction(SIGALRM, &sa, nullptr);
                alarm(1);
                Say("interrupted_mount", VEXABootPartitionMount());
                Say("after_interrupted", SemValue());
                _exit(0);
            }
            waitpid(pid, nullptr, 0);
            // A stray unmount by a process that never took the device.
            pid = fork();
            if (pid == 0) {
                Say("stray_unmount", VEXABootPartitionUnmount());
                Say("after_stray", SemValue());
                _exit(0);
            }
            waitpid(pid, nullptr, 0);
            Say("held", SemValue());
            Say("unlock", VEXABootUnlock());
            Say("after", SemValue());
            // Given back once: a second release finds nothing of this process to give.
            Say("second_unlock", VEXABootUnlock());
            Say("after_second", SemValue());
            return 0;
        },
        Briefly());

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["lock"], "1");
    EXPECT_EQ(v["interrupted_mount"], "-1");
    EXPECT_EQ(v["after_interrupted"], "0");
    EXPECT_EQ(v["stray_unmount"], "-1"); // nothing was mounted
    EXPECT_EQ(v["after_stray"], "0");
    EXPECT_EQ(v["held"], "0");
    EXPECT_EQ(v["unlock"], "1");
    EXPECT_EQ(v["after"], "1");
    EXPECT_EQ(v["second_unlock"], "1");
    EXPECT_EQ(v["after_second"], "1");
    EXPECT_THAT(r.log_messages(), testing::Contains("Wait fail"));
}

TEST_F(BootDev, FailedUnmountAnswersMinusOneAndStillReleases)
{
    SANDBOX_REQUIRE_LOOP();
    Partition("/dev/vexaboot2", "ext2");

    sandbox::Result r = dev_.run([] {
        Say("mount", VEXABootPartitionMount());
        // Someone else unmounted it in the meantime.
        Say("gone", umount(VEXA_BOOT_MOUNT_POINT));
        Say("unmount", VEXABootPartitionUnmount());
        Say("after", SemValue());
        return 0;
    });

    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    auto v = Values(r.out);
    EXPECT_EQ(v["mount"], "0");
    EXPECT_EQ(v["gone"], "0");
    EXPECT_EQ(v["unmount"], "-1");
    EXPECT_EQ(v["after"], "1");
}

TEST_F(BootDev, MountPointThatIsNotARootDirectoryIsRefused)
{
    SANDBOX_REQUIRE_LOOP();
    struct Case {
        const char *what;
        const char *mountPoint;
        bool link;   // a link to "/srv/elsewhere" in place of the mount point
        uid_t owner; // else a directory of this owner
        const char *why;
    } const cases[] = {
        {"a link at the boot mount point", VEXA_BOOT_MOUNT_POINT, true, 0, "it is a symbolic link"},
        {"another user's directory at the boot mount point", VEXA_BOOT_MOUNT_POINT, false, 1000,
         "it is owned by uid 1000"},
        {"a link at the EFI mount point", VEXA_BOOT_EFI_MOUNT_POINT, true, 0, "it is a symbolic link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Device dev;
        dev.block_device("/dev/vexaboot2", dev.make_fs_image("ext2", 4, {{kImageFile, kImageText}}));
        dev.block_device("/dev/vexaboot1", dev.make_fs_image("ext2", 4, {{kImageFile, kImageText}}));
        dev.dir("/srv/elsewhere");
        if (c.link) {
            dev.symlink(c.mountPoint, "/srv/elsewhere");
        } else {
            dev.dir(c.mountPoint);
        }
        const bool efi = std::string(c.mountPoint) == VEXA_BOOT_EFI_MOUNT_POINT;
        sandbox::Result r = dev.run([&c, efi] {
            if (!c.link && chown(c.mountPoint, c.owner, c.owner) != 0)
                return 2;
            g_watching = true;
            Say("mount", efi ? VEXABootEfiMount(1) : VEXABootPartitionMount());
            g_watching = false;
            Say("elsewhere", Mounted("/srv/elsewhere"));
            Say("after", SemValue());
            return 0;
        });

        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        auto v = Values(r.out);
        EXPECT_EQ(v["mount"], "-1");
        EXPECT_EQ(v.count("call"), 0u);
        EXPECT_EQ(v["elsewhere"], "0");
        EXPECT_EQ(v["after"], "1"); // the device is given back
        EXPECT_THAT(r.log_messages(),
                    ElementsAre(testing::MatchesRegex(
                        std::string("boot_lock\\.cpp\\([0-9]+\\): mount point ") + c.mountPoint +
                        " is not a directory owned by root that only root may write \\(" + c.why + "\\)")));
    }
}

} // namespace
