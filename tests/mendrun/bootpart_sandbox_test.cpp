// The embedded-disk boot partition back-end, called directly in the device-root sandbox with the
// partition as a directory (or a mounted ext4 image) at "/tmp/bootmnt".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../e2e/boot_room.h"
#include "../e2e/host_file.h"
#include "../platform/fake_cksum.h"
#include "boot_partition.h"
#include "core.h"
#include "planted.h"
#include "platform.h"
#include "sandbox.h"
#include "settings.h"

namespace {
using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr char kPatch[] = "/volume1/upd@te";
constexpr char kMnt[] = "/tmp/bootmnt";
// The install's private list, as its log lines name it.
constexpr char kListRegex[] = "/tmp/checksum\\.vexa\\.tmp\\.[A-Za-z0-9]{6}";

const std::string kNewZImage = "new kernel image, version 2";
const std::string kNewRdBin = "new ramdisk wrapped for the loader";
const std::string kNewVendor = "new vendor blob";
const std::string kOldZImage = "old kernel image";
const std::string kRdGz = "ramdisk as the partition keeps it";
const std::string kOldVendor = "old vendor blob";

// The patch's list: lines of its own files, the partition's ramdisk line under "rd.gz", and
// lines whose names only contain a partition name (a pattern match would pick them too).
std::string PatchList()
{
    return ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
           ChecksumListLine(kRdGz, "rd.gz") + ChecksumListLine("x", "zImage.sig") +
           ChecksumListLine("y", "rdXgz") + ChecksumListLine("z", "old-rd.gz") +
           ChecksumListLine(kNewVendor, "vendor") + ChecksumListLine("v", "vendor.txt");
}

// A model with its records, the device's cksum, a volume with the patch, and the partition's files:
// a directory, or a mounted ext4 image (without the room to copy an image beside its target: then
// the images are overwritten in place).
void Device(sandbox::Device &dev, bool mountImage = false, bool noRoom = false)
{
    InstallFakeCksum(dev);
    const std::string patch = kPatch;
    dev.file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupport_emmc_boot=\"yes\"\n")
        .file("/etc.defaults/VERSION",
              "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"42000\"\n")
        .volume("/volume1", 8 << 20)
        .file(patch + "/VERSION",
              "unique=\"vexa_x\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
              "buildnumber=\"43000\"\nextractsize=\"1\"\npackageextractsize=\"0\"\n"
              "indexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n")
        .file(patch + "/zImage", kNewZImage)
        .file(patch + "/rd.bin", kNewRdBin)
        .file(patch + "/vendor", kNewVendor)
        .file(patch + "/checksum.vexa", PatchList());
    const std::string oldList = ChecksumListLine(kOldZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
                                ChecksumListLine(kOldVendor, "vendor");
    if (mountImage) {
        const std::vector<sandbox::ImageFile> files = {
            {"zImage", kOldZImage}, {"rd.gz", kRdGz}, {"vendor", kOldVendor}, {"checksum.vexa", oldList}};
        dev.mount_image(kMnt,
                        noRoom ? e2e::ImageWithoutRoom(dev, files) : dev.make_fs_image("ext4", 8, files));
    } else {
        const std::string mnt = kMnt;
        dev.file(mnt + "/zImage", kOldZImage)
            .file(mnt + "/rd.gz", kRdGz)
            .file(mnt + "/vendor", kOldVendor)
            .file(mnt + "/checksum.vexa", oldList);
    }
}

std::string OldList()
{
    return ChecksumListLine(kOldZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
           ChecksumListLine(kOldVendor, "vendor");
}

// The run's rows, volume and patch directory.
struct Rows {
    PATCH_INFO rows[kcUpdtEmmcRows];
    Rows(const char *szVolume = "/volume1")
    {
        for (int32_t i = 0; i < kcUpdtEmmcRows; ++i) {
            rows[i] = gkUpdtEmmcPatchRows[i];
        }
        std::snprintf(gszUpdtVolume, sizeof gszUpdtVolume, "%s", szVolume);
    }
};

sandbox::RunOptions InPatch()
{
    sandbox::RunOptions opt;
    opt.cwd = kPatch;
    return opt;
}

// The allocated size of a file as the back-end counts it.
uint32_t Allocated(const char *szPath)
{
    struct stat st {};
    return stat(szPath, &st) == 0 ? static_cast<uint32_t>(st.st_blocks * 512) : 0xFFFFFFFFu;
}

void PrintRows(const Rows &t)
{
    for (const PATCH_INFO &row : t.rows) {
        std::printf("%s:%d:%u ", row.szPartName, row.fNeedUpdate, row.ulImgLen);
    }
    std::printf("\n");
}

void FullUpdate(bool mountImage)
{
    sandbox::Device dev;
    Device(dev, mountImage);
    // A link planted at the temporary list's former fixed name must not redirect the list.
    dev.file("/etc/victim", "keep").symlink("/tmp/checksum.vexa.tmp", "/etc/victim");
    sandbox::Result r = dev.run(
        [] {
            Rows t;
            int init = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            const bool sizes = t.rows[0].ulImgLen == Allocated("zImage") &&
                               t.rows[1].ulImgLen == Allocated("rd.bin") &&
                               t.rows[2].ulImgLen == Allocated("vendor") && t.rows[0].ulImgLen > 0;
            // The steps in the run's order (arguments of one call would run in any order).
            const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
            const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
            const int verify = VEXABootVerifyPatch(kMnt);
            const int restore = VEXABootRestorePatch(t.rows, kcUpdtEmmcRows);
            std::printf("%d %d %d %d %d sizes=%d\n", init, backup, install, verify, restore, sizes);
            PrintRows(t);
            return 0;
        },
        InPatch());
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0 0 0 0 sizes=1\nzImage:1:" + r.out.substr(r.out.find("zImage:1:") + 9));
    EXPECT_THAT(r.out, HasSubstr("rd.gz:1:"));
    EXPECT_THAT(r.out, HasSubstr("vendor:1:"));

    // The backups are the partition's files, named by partition.
    EXPECT_EQ(dev.read("/volume1/vexab@ckup/zImage"), kOldZImage);
    EXPECT_EQ(dev.read("/volume1/vexab@ckup/rd.gz"), kRdGz);
    EXPECT_EQ(dev.read("/volume1/vexab@ckup/vendor"), kOldVendor);
    EXPECT_FALSE(dev.exists("/volume1/vexab@ckup/rd.bin"));
    EXPECT_EQ(dev.read("/volume1/vexab@ckup/checksum.vexa"), OldList());
    // The temporary list was private and is gone; the link is left as it was. The verification
    // leaves its checksum reference for later comparisons.
    EXPECT_EQ(dev.read("/etc/victim"), "keep");
    EXPECT_TRUE(S_ISLNK(dev.mode("/tmp/checksum.vexa.tmp")));
    EXPECT_THAT(dev.names("/tmp"), ElementsAre("bootmnt", "checksum.vexa.tmp", "cksum.tmp"));
    // The restore put the partition's files back; the ramdisk was installed as "rd.bin", which
    // the partition did not hold before, so it is gone again, and the old list is back.
    EXPECT_EQ(dev.read("/tmp/bootmnt/zImage"), kOldZImage);
    EXPECT_EQ(dev.read("/tmp/bootmnt/rd.gz"), kRdGz);
    EXPECT_EQ(dev.read("/tmp/bootmnt/vendor"), kOldVendor);
    EXPECT_FALSE(dev.exists("/tmp/bootmnt/rd.bin"));
    EXPECT_EQ(dev.read("/tmp/bootmnt/checksum.vexa"), OldList());

    const std::vector<std::string> log = r.log_messages();
    const std::vector<testing::Matcher<std::string>> logged = {
        ContainsRegex(" checksum generated by \\[/bin/grep -i zImage checksum\\.vexa >> " +
                      std::string(kListRegex) + "\\]$"),
        ContainsRegex(" checksum generated by \\[/bin/grep -i rd\\.gz checksum\\.vexa >> " +
                      std::string(kListRegex) + "\\]$"),
        HasSubstr(" file [rd.bin] is being copied to [/tmp/bootmnt]"),
        HasSubstr(" file [/tmp/bootmnt/rd.bin] process done."),
        ContainsRegex(" checksum file updated by \\[/bin/cp -f " + std::string(kListRegex) +
                      " /tmp/bootmnt/checksum\\.vexa\\]$"),
        HasSubstr(" Restoring [rd.gz]"),
        HasSubstr(" Copying file [/volume1/vexab@ckup/zImage] as [/tmp/bootmnt/zImage], result[0]"),
    };
    EXPECT_THAT(log, IsSupersetOf(logged));
}

TEST(BootPartition, FullUpdateOnADirectory)
{
    SANDBOX_REQUIRE();
    FullUpdate(false);
}

TEST(BootPartition, FullUpdateOnAnExt4Partition)
{
    SANDBOX_REQUIRE_LOOP();
    FullUpdate(true);
}

// ---- Where a file is written beside its target, and where in place ----

// Bytes that differ from seed to seed, of a size that counts against the partition's room.
std::string Bytes(size_t cb, uint32_t seed)
{
    std::string s(cb, '\0');
    uint32_t x = seed * 2654435761u + 1u;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// The kernel grows from 100 to 200 KiB, the ramdisk of 20 KiB takes a new name ("rd.bin" beside
// "rd.gz") and the vendor blob of 200 KiB is replaced by one of the same size.
const std::string kBigOldZImage = Bytes(100 << 10, 1);
const std::string kBigNewZImage = Bytes(200 << 10, 2);
const std::string kBigNewRdBin = Bytes(20 << 10, 3);
const std::string kBigOldVendor = Bytes(200 << 10, 4);
const std::string kBigNewVendor = Bytes(200 << 10, 5);

enum class Room {
    kAll,          // room for every copy beside its target
    kOneInode,     // blocks for every copy, one free inode
    kLargestOnly,  // room for the largest copy, not for the copies one after another
    kOneAtATime,   // room for each copy alone while the replaced kernel's blocks are kept
    kNoInodeCount, // a file system that reports no inode count, as vfat (a tmpfs without a limit)
};

// What else leads to the kernel's bytes: the boot loader or another tool reads them there.
enum class KernelName {
    kOne,
    kSecondName, // a hard link "zImage-6.1"
    kLink,       // "zImage" is a link to "zImage-6.1"
};

struct RoomCase {
    const char *name;
    Room room;
    KernelName kernel;
    bool beside; // the install writes beside the targets, else in place
};

// What the partition's files hold, as "name=contents" in name order ("link" before a link's
// contents), the run's own files only.
std::string Holding()
{
    std::string text;
    for (const char *name : {"checksum.vexa", "rd.bin", "rd.gz", "vendor", "zImage", "zImage-6.1"}) {
        const std::string path = std::string(kMnt) + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        const std::string bytes = e2e::ReadHostFile(path.c_str());
        const char *what = bytes == kBigOldZImage   ? "old kernel"
                           : bytes == kBigNewZImage ? "new kernel"
                           : bytes == kBigNewRdBin  ? "new ramdisk"
                           : bytes == kRdGz         ? "ramdisk"
                           : bytes == kBigOldVendor ? "old vendor"
                           : bytes == kBigNewVendor ? "new vendor"
                                                    : "list";
        text += std::string(name) + "=" + (S_ISLNK(st.st_mode) ? "link " : "") + what + " ";
    }
    return text;
}

// Every other name in the partition (a copy a cut or a failure left beside its target).
std::string OtherNames()
{
    std::string text;
    VLIBDir pDir(opendir(kMnt));
    const struct dirent *pEnt;
    while (pDir && (pEnt = readdir(pDir.get())) != nullptr) {
        const std::string name = pEnt->d_name;
        if (name != "." && name != ".." && name != "lost+found" && name != "filler" && name != "filler.d" &&
            name != "checksum.vexa" && name != "rd.bin" && name != "rd.gz" && name != "vendor" &&
            name != "zImage" && name != "zImage-6.1") {
            text += name + " ";
        }
    }
    return text;
}

// A copy beside its target only where it cannot refuse what a copy in place did: each needs its
// blocks and an inode while the file it replaces stands, a replaced file gives its blocks back only
// when no other name keeps them, and a kernel that a link or a second name leads to is written
// through it. Everywhere the install completes, and the restore puts the old images back, through
// the same names.
TEST(BootPartition, CopiesBesideTheirTargetsOnlyWhereTheyCannotFail)
{
    SANDBOX_REQUIRE_LOOP();
    const RoomCase cases[] = {
        {"room for every copy", Room::kAll, KernelName::kOne, true},
        {"one free inode", Room::kOneInode, KernelName::kOne, false},
        {"room for the largest copy, not for all", Room::kLargestOnly, KernelName::kOne, false},
        {"no inode count", Room::kNoInodeCount, KernelName::kOne, true},
        {"a kernel with a second name, room for every copy", Room::kAll, KernelName::kSecondName, true},
        {"a kernel with a second name, room for one copy at a time", Room::kOneAtATime,
         KernelName::kSecondName, false},
        {"a kernel at a link, room for every copy", Room::kAll, KernelName::kLink, true},
        {"a kernel at a link, room for one copy at a time", Room::kOneAtATime, KernelName::kLink, false},
    };
    for (const RoomCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Device(dev);
        const std::string patch = kPatch;
        dev.file(patch + "/zImage", kBigNewZImage)
            .file(patch + "/rd.bin", kBigNewRdBin)
            .file(patch + "/vendor", kBigNewVendor)
            .file(patch + "/checksum.vexa", ChecksumListLine(kBigNewZImage, "zImage") +
                                                ChecksumListLine(kRdGz, "rd.gz") +
                                                ChecksumListLine(kBigNewVendor, "vendor"));
        const std::string oldList = ChecksumListLine(kBigOldZImage, "zImage") +
                                    ChecksumListLine(kRdGz, "rd.gz") +
                                    ChecksumListLine(kBigOldVendor, "vendor");
        const std::vector<sandbox::ImageFile> files = {
            {c.kernel == KernelName::kLink ? "zImage-6.1" : "zImage", kBigOldZImage},
            {"rd.gz", kRdGz},
            {"vendor", kBigOldVendor},
            {"checksum.vexa", oldList}};
        // 202 blocks for a copy of 200 KiB, 22 for one of 20 KiB; the old kernel gives back 100.
        switch (c.room) {
        case Room::kAll:
            dev.mount_image(kMnt, dev.make_fs_image("ext4", 8, files));
            break;
        case Room::kOneInode:
            dev.mount_image(kMnt, e2e::ImageWithOneFreeInode(dev, files));
            break;
        case Room::kLargestOnly:
            // The kernel leaves 148, the ramdisk 126: not the vendor blob's 202.
            dev.mount_image(kMnt, e2e::ImageWithFreeBlocks(dev, files, 250));
            break;
        case Room::kOneAtATime:
            // The kernel leaves 178 while its old blocks are kept: not the ramdisk's and the vendor
            // blob's 224. Were they given back, 278 would take them.
            dev.mount_image(kMnt, e2e::ImageWithFreeBlocks(dev, files, 380));
            break;
        case Room::kNoInodeCount:
            break;
        }
        const Room room = c.room;
        const KernelName kernel = c.kernel;
        sandbox::Result r = dev.run(
            [room, kernel, files] {
                if (room == Room::kNoInodeCount) {
                    if (mount("tmpfs", kMnt, "tmpfs", 0, "size=2m,nr_inodes=0") != 0) {
                        return 2;
                    }
                    for (const sandbox::ImageFile &f : files) {
                        FILE *fp = std::fopen((std::string(kMnt) + "/" + f.path).c_str(), "w");
                        std::fwrite(f.contents.data(), 1, f.contents.size(), fp);
                        std::fclose(fp);
                    }
                }
                const std::string mnt = kMnt;
                if ((kernel == KernelName::kSecondName &&
                     link((mnt + "/zImage").c_str(), (mnt + "/zImage-6.1").c_str()) != 0) ||
                    (kernel == KernelName::kLink && symlink("zImage-6.1", (mnt + "/zImage").c_str()) != 0)) {
                    return 3;
                }
                struct statvfs vfs {};
                statvfs(kMnt, &vfs);
                std::printf("free %llu KiB, %llu of %llu inodes\n",
                            static_cast<unsigned long long>(vfs.f_bavail * vfs.f_frsize >> 10),
                            static_cast<unsigned long long>(vfs.f_favail),
                            static_cast<unsigned long long>(vfs.f_files));
                Rows t;
                const int init = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
                const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
                const int verify = VEXABootVerifyPatch(kMnt);
                std::printf("%d %d %d %d\n%s\n", init, backup, install, verify, Holding().c_str());
                const int restore = VEXABootRestorePatch(t.rows, kcUpdtEmmcRows);
                std::printf("%d\n%s\n", restore, Holding().c_str());
                std::printf("others: %s\n", OtherNames().c_str());
                return 0;
            },
            InPatch());
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        const std::string second = c.kernel == KernelName::kOne    ? ""
                                   : c.kernel == KernelName::kLink ? "zImage=link "
                                                                   : "zImage=";
        const auto kernels = [&](const char *what) {
            return c.kernel == KernelName::kOne ? std::string("zImage=") + what + " "
                                                : second + what + " zImage-6.1=" + what + " ";
        };
        const std::string out = r.out.substr(r.out.find('\n') + 1);
        // A list pins a link by the link itself, not what it leads to: a partition whose kernel is
        // a link never verifies, and the run puts the old kernel back through it.
        const std::string verify = c.kernel == KernelName::kLink ? "-1" : "0";
        EXPECT_EQ(out, "0 0 0 " + verify +
                           "\nchecksum.vexa=list rd.bin=new ramdisk rd.gz=ramdisk vendor=new vendor " +
                           kernels("new kernel") +
                           "\n0\nchecksum.vexa=list rd.gz=ramdisk vendor=old vendor " +
                           kernels("old kernel") + "\nothers: \n")
            << r.out << testing::PrintToString(r.log_messages());
        EXPECT_THAT(r.log_messages(),
                    Contains(HasSubstr(c.beside ? "/tmp/bootmnt: images are written beside their targets"
                                                : "/tmp/bootmnt: images are overwritten in place")));
        const auto throughItsNames = Contains(HasSubstr(" /tmp/bootmnt/zImage is overwritten in place"));
        if (c.beside && c.kernel != KernelName::kOne) {
            EXPECT_THAT(r.log_messages(), throughItsNames);
        } else {
            EXPECT_THAT(r.log_messages(), Not(throughItsNames));
        }
    }
}

TEST(BootPartition, InstalledListVerifiesAndATamperedFileDoesNot)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Device(dev);
    sandbox::Result r = dev.run(
        [] {
            Rows t;
            int a = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            int b = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
            int c = VEXABootVerifyPatch(kMnt);
            FILE *fp = std::fopen("/tmp/bootmnt/vendor", "a");
            std::fputs("!", fp);
            std::fclose(fp);
            std::printf("%d %d %d %d\n", a, b, c, VEXABootVerifyPatch(kMnt));
            return 0;
        },
        InPatch());
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0 0 -1\n");
    EXPECT_EQ(dev.read("/tmp/bootmnt/zImage"), kNewZImage);
    EXPECT_EQ(dev.read("/tmp/bootmnt/rd.bin"), kNewRdBin);
    EXPECT_EQ(dev.read("/tmp/bootmnt/rd.gz"), kRdGz);
    EXPECT_EQ(dev.read("/tmp/bootmnt/checksum.vexa"), ChecksumListLine(kNewZImage, "zImage") +
                                                          ChecksumListLine(kRdGz, "rd.gz") +
                                                          ChecksumListLine(kNewVendor, "vendor"));
    EXPECT_THAT(r.log_messages(),
                Contains(testing::MatchesRegex("VEXABootVerifyPatch\\([0-9]+\\): fail to copy "
                                               "checksum file\\.")));
}

// The list is gathered under a private name: whatever another user made at its former fixed name
// "/tmp/checksum.vexa.tmp" neither stops the install nor is touched by it, and no list stays
// behind in /tmp. A partition without a list gets one that all may read, as ever.
TEST(BootPartition, InstallWhateverStandsAtTheOldListName)
{
    SANDBOX_REQUIRE();
    const std::string planted = "/tmp/checksum.vexa.tmp";
    for (const sandbox::Planted kind : sandbox::kPlantedKinds) {
        SCOPED_TRACE(sandbox::planted_name(kind));
        sandbox::Device dev;
        Device(dev);
        dev.remove(std::string(kMnt) + "/checksum.vexa");
        ASSERT_TRUE(sandbox::plant(dev, planted, kind));
        sandbox::Result r = dev.run(
            [] {
                Rows t;
                const int init = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
                std::printf("%d %d %d\n", init, install, VEXABootVerifyPatch(kMnt));
                return 0;
            },
            InPatch());
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0 0 0\n");
        const std::string list = std::string(kMnt) + "/checksum.vexa";
        EXPECT_EQ(dev.exists(list) ? dev.read(list) : "<none>", ChecksumListLine(kNewZImage, "zImage") +
                                                                    ChecksumListLine(kRdGz, "rd.gz") +
                                                                    ChecksumListLine(kNewVendor, "vendor"));
        EXPECT_EQ(dev.exists(list) ? dev.mode(list) & 0777 : 0u, 0644u);
        EXPECT_EQ(sandbox::planted_changes(dev, planted, kind), "");
        // Beside it only the checksum reference the verification leaves.
        EXPECT_THAT(dev.names("/tmp"), ElementsAre("bootmnt", "checksum.vexa.tmp", "cksum.tmp"));
    }
}

TEST(BootPartition, PatchWithoutVendorMeasuresTheInstalledOne)
{
    SANDBOX_REQUIRE();
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "vendor installed" : "no vendor installed");
        sandbox::Device dev;
        Device(dev);
        dev.remove(std::string(kPatch) + "/vendor");
        if (!installed) {
            dev.remove("/tmp/bootmnt/vendor");
        }
        sandbox::Result r = dev.run(
            [] {
                Rows t;
                std::printf("%d ", VEXABootInitPatch(t.rows, kcUpdtEmmcRows));
                const uint32_t expected =
                    access("/tmp/bootmnt/vendor", F_OK) == 0 ? Allocated("/tmp/bootmnt/vendor") : 0;
                const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
                const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
                // The list as installed, kept for the test before the restore puts the old one back.
                std::rename("/tmp/bootmnt/checksum.vexa", "/tmp/bootmnt/installed.list");
                std::printf("%d %d %d %d ", t.rows[2].fNeedUpdate, t.rows[2].ulImgLen == expected, backup,
                            install);
                std::printf("%d\n", VEXABootRestorePatch(t.rows, kcUpdtEmmcRows));
                return 0;
            },
            InPatch());
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0 0 1 0 0 0\n");
        EXPECT_FALSE(dev.exists("/volume1/vexab@ckup/vendor"));
        EXPECT_EQ(dev.exists("/tmp/bootmnt/vendor"), installed);
        EXPECT_EQ(dev.read("/tmp/bootmnt/installed.list"),
                  ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz"));
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr(" Skip restoring [vendor]")));
        EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("grep -i vendor"))));
    }
}

TEST(BootPartition, PatchWithoutARequiredImageFailsInit)
{
    SANDBOX_REQUIRE();
    for (const char *missing : {"zImage", "rd.bin"}) {
        SCOPED_TRACE(missing);
        sandbox::Device dev;
        Device(dev);
        dev.remove(std::string(kPatch) + "/" + missing);
        sandbox::Result r = dev.run(
            [] {
                Rows t;
                return VEXABootInitPatch(t.rows, kcUpdtEmmcRows) == -1 ? 0 : 1;
            },
            InPatch());
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_THAT(r.log_messages(),
                    Contains(testing::EndsWith(std::string(" Lake of ") + missing + " for upgrade")));
    }
}

TEST(BootPartition, BackupFailsOnlyForRequiredRows)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *absent; // partition file missing, so its copy fails
        int result;
    };
    for (const Case &c : {Case{"zImage", -1}, Case{"vendor", 0}}) {
        SCOPED_TRACE(c.absent);
        sandbox::Device dev;
        Device(dev);
        dev.remove(std::string(kMnt) + "/" + c.absent);
        sandbox::Result r = dev.run(
            [] {
                // A volume path with blanks and shell signs reaches the tools unchanged.
                Rows t("/volume1/a b;c");
                VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                return VEXABootBackupPatch(t.rows, kcUpdtEmmcRows) & 0xFF;
            },
            InPatch());
        EXPECT_TRUE(r.exited_with(c.result & 0xFF)) << r.describe();
        // A failure stops before the later rows.
        EXPECT_EQ(dev.exists("/volume1/a b;c/vexab@ckup/rd.gz"), c.result == 0);
        if (c.result != 0) {
            EXPECT_THAT(r.log_messages(),
                        Contains(HasSubstr(" fail to backup images. cp -f /tmp/bootmnt/zImage /volume1/a b;c/"
                                           "vexab@ckup")));
        } else {
            EXPECT_EQ(dev.read("/volume1/a b;c/vexab@ckup/zImage"), kOldZImage);
        }
    }
}

TEST(BootPartition, BackupDirectoryThatCannotBeMade)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Device(dev);
    dev.file("/volume1/vexab@ckup", "a file in the way");
    sandbox::Result r = dev.run(
        [] {
            Rows t;
            VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            return VEXABootBackupPatch(t.rows, kcUpdtEmmcRows) & 0xFF;
        },
        InPatch());
    EXPECT_TRUE(r.exited_with(0xFF)) << r.describe();
    EXPECT_THAT(r.log_messages(), Contains(testing::EndsWith(" fail to create vexab@ckup.")));
}

// After a success or a whole restore the backup's list goes, from root's own "vexab@ckup" alone:
// on a volume others may write, a "vexab@ckup" another user made (or a link to his directory) is
// not this system's, and nothing in it is removed.
TEST(BootPartition, TheBackupsListGoesOnlyFromRootsOwnDirectory)
{
    SANDBOX_REQUIRE();
    enum class Dir { kRoots, kAnotherUsers, kLinkToAnotherUsers };
    struct Case {
        const char *name;
        mode_t volume;
        Dir dir;
        bool removed;
    } const cases[] = {
        {"root's own, on a volume only root may write", 0755, Dir::kRoots, true},
        {"root's own, on a volume all may write", 01777, Dir::kRoots, true},
        {"another user's, on a volume all may write", 01777, Dir::kAnotherUsers, false},
        {"a link to another user's, on a volume all may write", 01777, Dir::kLinkToAnotherUsers, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Device(dev);
        dev.dir("/volume1", c.volume);
        const std::string real =
            c.dir == Dir::kLinkToAnotherUsers ? "/volume1/theirs" : "/volume1/vexab@ckup";
        dev.file(real + "/backup.list", "patch 0123\n");
        if (c.dir == Dir::kRoots) {
            dev.dir(real, 0700);
        } else {
            for (const std::string &path : {real, real + "/backup.list"}) {
                ASSERT_EQ(chown(dev.host_path(path).c_str(), 1000, 1000), 0);
            }
        }
        if (c.dir == Dir::kLinkToAnotherUsers) {
            dev.symlink("/volume1/vexab@ckup", real);
        }
        const sandbox::Result r = dev.run(
            [] {
                Rows t;
                std::printf("%d", VEXABootBackupListRemove());
                return 0;
            },
            InPatch());
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0");
        EXPECT_EQ(dev.exists(real + "/backup.list"), !c.removed);
    }
}

// The restore copies the backups into the boot partition: whatever umask the run was started
// with, nobody but root may write the directory that holds them, whether this run makes it or an
// earlier run made it with a wider mode.
TEST(BootPartition, BackupDirectoryIsWritableByRootAloneWhateverTheUmask)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        mode_t before; // the mode of the directory an earlier run left; 0: none
        mode_t after;
        const char *narrowed; // the line saying it was narrowed, or nullptr
    } const cases[] = {
        {"made by the run", 0, 0700, nullptr},
        {"an earlier one everyone may write", 0777, 0700,
         "could be written by others (mode 0777): now mode 0700"},
        {"an earlier one the group may write", 0770, 0700,
         "could be written by others (mode 0770): now mode 0700"},
        {"an earlier one only root may write", 0755, 0755, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Device(dev);
        if (c.before != 0) {
            // What another user may have put there while others could write it.
            dev.file("/volume1/vexab@ckup/zImage", "their kernel", 0666).dir("/volume1/vexab@ckup", c.before);
            ASSERT_EQ(chown(dev.host_path("/volume1/vexab@ckup/zImage").c_str(), 1000, 1000), 0);
            ASSERT_EQ(chmod(dev.host_path("/volume1/vexab@ckup").c_str(), c.before), 0);
        }
        sandbox::Result r = dev.run(
            [] {
                umask(0);
                Rows t;
                VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                return VEXABootBackupPatch(t.rows, kcUpdtEmmcRows) & 0xFF;
            },
            InPatch());
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(dev.mode("/volume1/vexab@ckup") & 07777, c.after);
        EXPECT_EQ(dev.read("/volume1/vexab@ckup/zImage"), kOldZImage);
        struct stat st {};
        ASSERT_EQ(lstat(dev.host_path("/volume1/vexab@ckup/zImage").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        if (c.narrowed) {
            EXPECT_THAT(r.log_messages(),
                        Contains(HasSubstr(std::string("/volume1/vexab@ckup ") + c.narrowed)));
        } else {
            EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("could be written by others"))));
        }
    }
}

// The saved copies take the partition files' modes under the run's umask: a vfat partition shows
// every file 0777, and a run under umask 0 copies them so; under umask 002 group-writable files
// stay so. Whatever the umask, the backup is made, its copies are root's alone to write, and a
// retry after a cut that tore the partition keeps it.
TEST(BootPartition, TheBackupIsMadeAndKeptWhateverTheUmask)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        mode_t umask;
        mode_t files; // the mode of every file of the partition
        mode_t saved; // the mode of the saved copies
    } const cases[] = {
        {"umask 0, every file 0777 (vfat)", 0, 0777, 0755},
        {"umask 002, group-writable files", 002, 0664, 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Device(dev);
        for (const char *name : {"zImage", "rd.gz", "vendor", "checksum.vexa"}) {
            const std::string path = std::string(kMnt) + "/" + name;
            dev.file(path, dev.read(path), c.files);
        }
        const mode_t mask = c.umask;
        const auto backup = [mask] {
            umask(mask);
            Rows t;
            VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            return VEXABootBackupPatch(t.rows, kcUpdtEmmcRows) & 0xFF;
        };
        const sandbox::Result made = dev.run(backup, InPatch());
        EXPECT_TRUE(made.exited_with(0)) << made.describe();
        const std::string saved = "/volume1/vexab@ckup/";
        EXPECT_THAT(dev.names(saved),
                    ElementsAre("backup.list", "checksum.vexa", "rd.gz", "vendor", "zImage"));
        for (const char *name : {"zImage", "rd.gz", "vendor", "checksum.vexa"}) {
            EXPECT_EQ(dev.mode(saved + name) & 07777, c.saved) << name;
        }

        // A cut tore the kernel: the retry keeps the whole old one.
        dev.file(std::string(kMnt) + "/zImage", "new kern", c.files);
        const sandbox::Result retry = dev.run(backup, InPatch());
        EXPECT_TRUE(retry.exited_with(0)) << retry.describe();
        EXPECT_THAT(retry.log_messages(), Contains(HasSubstr(" keep the backup in /volume1/vexab@ckup")));
        EXPECT_EQ(dev.read(saved + "zImage"), kOldZImage);
    }
}

// An earlier run's backup that cannot be removed would stand in for this run's: the backup fails
// rather than leave it for the restore. Each name the install writes is one case.
TEST(BootPartition, BackupFailsWhenAnOldBackupCannotBeRemoved)
{
    SANDBOX_REQUIRE();
    for (const char *name : {"vendor", "rd.bin", "checksum.vexa"}) {
        SCOPED_TRACE(name);
        sandbox::Device dev;
        Device(dev);
        const std::string old = std::string("/volume1/vexab@ckup/") + name;
        dev.file(old + "/in the way", "");
        sandbox::Result r = dev.run(
            [] {
                Rows t;
                VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                return VEXABootBackupPatch(t.rows, kcUpdtEmmcRows) & 0xFF;
            },
            InPatch());
        EXPECT_TRUE(r.exited_with(0xFF)) << r.describe();
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr(" fail to remove old backup [" + old + "]")));
    }
}

// A run of this patch that did not finish left the only whole copy of the old images in the
// backup: the retry keeps it rather than saving the partition over it, whether the cut tore the
// partition or left it new and verifying (a cut during the raw flash or the post-actions). Only
// that backup is kept: it must match its own list, made for this patch, byte for byte.
TEST(BootPartition, ARetryKeepsTheBackupOfACutRunOfThisPatch)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::string zImage; // the partition's kernel before the retry
        std::string list;   // the partition's list before the retry, empty: as it was
        const char *change; // what else changed since the cut run's backup, or nullptr
        bool kept;
    };
    const std::string other = "another whole kernel";
    const Case cases[] = {
        {"torn kernel", "new kern", "", nullptr, true},
        {"the partition verifies", other,
         ChecksumListLine(other, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
             ChecksumListLine(kOldVendor, "vendor"),
         nullptr, true},
        {"torn kernel, the backup of another patch", "new kern", "", "patch", false},
        {"torn kernel, a saved file changed", "new kern", "", "saved", false},
        {"torn kernel, the saved kernel's first byte changed", "new kern", "", "first byte", false},
        {"torn kernel, the saved kernel's last byte changed", "new kern", "", "last byte", false},
        {"torn kernel, a saved file gone", "new kern", "", "gone", false},
        {"torn kernel, a backup without its list", "new kern", "", "list", false},
        // The right bytes are not enough: only root's own files, that only root may write, with one
        // name and no link in between, are believed, the list as each saved file.
        {"torn kernel, a saved kernel of another owner", "new kern", "", "saved owner", false},
        {"torn kernel, a saved kernel with a second name", "new kern", "", "saved second name", false},
        {"torn kernel, a link at the saved kernel", "new kern", "", "saved link", false},
        {"torn kernel, a list of another owner", "new kern", "", "list owner", false},
        {"torn kernel, a list its group may write", "new kern", "", "list group", false},
        {"torn kernel, a list with a second name", "new kern", "", "list second name", false},
        {"torn kernel, a link at the list", "new kern", "", "list link", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Device(dev);
        const auto backup = [] {
            Rows t;
            VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            return VEXABootBackupPatch(t.rows, kcUpdtEmmcRows) & 0xFF;
        };
        ASSERT_TRUE(dev.run(backup, InPatch()).exited_with(0));
        const std::string saved = "/volume1/vexab@ckup/";
        EXPECT_THAT(dev.names(saved),
                    ElementsAre("backup.list", "checksum.vexa", "rd.gz", "vendor", "zImage"));
        dev.file("/tmp/bootmnt/zImage", c.zImage);
        if (!c.list.empty()) {
            dev.file("/tmp/bootmnt/checksum.vexa", c.list);
        }
        const std::string change = c.change != nullptr ? c.change : "";
        if (change == "patch") {
            dev.file(std::string(kPatch) + "/checksum.vexa", PatchList() + ChecksumListLine("w", "whatsnew"));
        } else if (change == "saved") {
            dev.file(saved + "vendor", "another vendor blob");
        } else if (change == "first byte" || change == "last byte") {
            // The same size: only the bytes tell.
            std::string kernel = kOldZImage;
            kernel[change == "first byte" ? 0 : kernel.size() - 1] ^= 0x20;
            dev.file(saved + "zImage", kernel);
        } else if (change == "gone") {
            dev.remove(saved + "vendor");
        } else if (change == "list") {
            dev.remove(saved + "backup.list");
        } else if (change == "saved owner" || change == "list owner") {
            const std::string path = saved + (change == "saved owner" ? "zImage" : "backup.list");
            ASSERT_EQ(chown(dev.host_path(path).c_str(), 1000, 1000), 0);
        } else if (change == "list group") {
            ASSERT_EQ(chmod(dev.host_path(saved + "backup.list").c_str(), 0664), 0);
        } else if (change == "saved second name" || change == "list second name") {
            const std::string path = saved + (change == "saved second name" ? "zImage" : "backup.list");
            ASSERT_EQ(link(dev.host_path(path).c_str(), dev.host_path("/volume1/second name").c_str()), 0);
        } else if (change == "saved link" || change == "list link") {
            // A file of root's with the same bytes, reached through a link.
            const std::string path = saved + (change == "saved link" ? "zImage" : "backup.list");
            dev.file("/volume1/elsewhere", dev.read(path)).remove(path).symlink(path, "/volume1/elsewhere");
        }
        sandbox::Result r = dev.run(backup, InPatch());
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(dev.read(saved + "zImage"), c.kept ? kOldZImage : c.zImage);
        EXPECT_EQ(dev.read(saved + "checksum.vexa"), c.kept || c.list.empty() ? OldList() : c.list);
        const auto logged = Contains(
            HasSubstr(" keep the backup in /volume1/vexab@ckup, made by an unfinished update of this patch"));
        if (c.kept) {
            EXPECT_THAT(r.log_messages(), logged);
        } else {
            EXPECT_THAT(r.log_messages(), Not(logged));
            EXPECT_EQ(dev.read(saved + "vendor"), kOldVendor);
        }
        EXPECT_THAT(dev.names(saved),
                    ElementsAre("backup.list", "checksum.vexa", "rd.gz", "vendor", "zImage"));
    }
}

TEST(BootPartition, SmallUpdateKeepsThePartitionsList)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Device(dev);
    // Without the patch list's lines a full install would fail; a small update does not need them.
    dev.file(std::string(kPatch) + "/checksum.vexa", "").file("/tmp/checksum.vexa.tmp", "stale");
    sandbox::Result r = dev.run(
        [] {
            Rows t;
            VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            return VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 1) & 0xFF;
        },
        InPatch());
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev.read("/tmp/bootmnt/zImage"), kNewZImage);
    EXPECT_EQ(dev.read("/tmp/bootmnt/rd.bin"), kNewRdBin);
    EXPECT_EQ(dev.read("/tmp/bootmnt/vendor"), kNewVendor);
    EXPECT_EQ(dev.read("/tmp/bootmnt/checksum.vexa"), OldList());
    // The file at the list's former fixed name is not the run's: it is left alone.
    EXPECT_EQ(dev.read("/tmp/checksum.vexa.tmp"), "stale");
    EXPECT_THAT(dev.names("/tmp"), ElementsAre("bootmnt", "checksum.vexa.tmp"));
}

TEST(BootPartition, NoListLineFailsBeforeTheCopy)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *what;
        std::string list;
        const char *failing; // partition name of the failing row
        const char *regex;   // the name as a regular expression
    };
    const std::vector<Case> cases = {
        // Names that only contain "vendor" are no line of it.
        {"vendor only inside other names",
         ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kRdGz, "rd.gz") +
             ChecksumListLine("v", "vendor.txt") + ChecksumListLine("v", "myvendor"),
         "vendor", "vendor"},
        // "rd.bin" is the file's line in the patch, but the partition's row is "rd.gz".
        {"rd.gz only as a pattern",
         ChecksumListLine(kNewZImage, "zImage") + ChecksumListLine(kNewRdBin, "rd.bin") +
             ChecksumListLine("y", "rdXgz"),
         "rd.gz", "rd\\.gz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Device dev;
        Device(dev);
        dev.file(std::string(kPatch) + "/checksum.vexa", c.list);
        sandbox::Result r = dev.run(
            [] {
                Rows t;
                VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                return VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0) & 0xFF;
            },
            InPatch());
        EXPECT_TRUE(r.exited_with(0xFF)) << r.describe();
        EXPECT_THAT(r.log_messages(),
                    Contains(ContainsRegex(std::string(" Fail to get checksum\\. \\[/bin/grep -i ") +
                                           c.regex + " checksum\\.vexa >> " + kListRegex + "\\]$")));
        EXPECT_THAT(dev.names("/tmp"), ElementsAre("bootmnt"));
        EXPECT_EQ(dev.read("/tmp/bootmnt/zImage"), kNewZImage); // rows before it were installed
        EXPECT_EQ(dev.read("/tmp/bootmnt/vendor"), kOldVendor); // the failing row's image was not
        if (std::string(c.failing) == "rd.gz") {
            EXPECT_FALSE(dev.exists("/tmp/bootmnt/rd.bin"));
        }
        EXPECT_EQ(dev.read("/tmp/bootmnt/checksum.vexa"), OldList());
    }
}

TEST(BootPartition, ListLinesMatchTheNameInAnyCase)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Device(dev);
    const std::string list = "  " + ChecksumListLine(kNewZImage, "ZIMAGE") +
                             ChecksumListLine(kRdGz, "Rd.Gz") + "#Vexacksum 1 2 3\n" +
                             ChecksumListLine(kNewVendor, "vendor") + ChecksumListLine(kNewVendor, "VENDOR");
    dev.file(std::string(kPatch) + "/checksum.vexa", list);
    sandbox::Result r = dev.run(
        [] {
            Rows t;
            VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            return VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0) & 0xFF;
        },
        InPatch());
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev.read("/tmp/bootmnt/checksum.vexa"),
              "  " + ChecksumListLine(kNewZImage, "ZIMAGE") + ChecksumListLine(kRdGz, "Rd.Gz") +
                  ChecksumListLine(kNewVendor, "vendor") + ChecksumListLine(kNewVendor, "VENDOR"));
}

TEST(BootPartition, VersionRecordsGateTheInstall)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *what;
        const char *removed;
        int code;
        const char *message;
    };
    const std::string patchVersion = std::string(kPatch) + "/VERSION";
    const std::vector<Case> cases = {
        {"no system version", "/etc.defaults/VERSION", 6, " Failed to get sys (/) info"},
        {"no model record", "/etc.defaults/vexainfo.conf", 8, " Failed to get sys (/) info"},
        {"no patch version", patchVersion.c_str(), 7, " Failed to get patch (/volume1/upd@te) info"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Device dev;
        Device(dev);
        dev.remove(c.removed).file("/tmp/checksum.vexa.tmp", "stale");
        sandbox::Result r = dev.run(
            [] {
                Rows t;
                VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
                return VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0) & 0xFF;
            },
            InPatch());
        EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        EXPECT_THAT(r.log_messages(), Contains(testing::EndsWith(c.message)));
        EXPECT_EQ(dev.read("/tmp/bootmnt/zImage"), kOldZImage);
        EXPECT_EQ(dev.read("/tmp/checksum.vexa.tmp"), "stale");
    }
    // A patch record without its identity is the patch's unique code.
    sandbox::Device dev;
    Device(dev);
    dev.file(patchVersion, "majorversion=\"7\"\n");
    sandbox::Result r = dev.run(
        [] {
            Rows t;
            return VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0) & 0xFF;
        },
        InPatch());
    EXPECT_TRUE(r.exited_with(9)) << r.describe();
}

TEST(BootPartition, RestoreRemovesAnInstalledFileWithoutBackup)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    Device(dev);
    sandbox::Result r = dev.run(
        [] {
            Rows t;
            VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
            VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
            unlink("/volume1/vexab@ckup/vendor");
            int first = VEXABootRestorePatch(t.rows, kcUpdtEmmcRows);
            // Again: the vendor file is gone now, so its removal fails, but the other rows are
            // still restored.
            unlink("/tmp/bootmnt/zImage");
            std::printf("%d %d\n", first, VEXABootRestorePatch(t.rows, kcUpdtEmmcRows));
            return 0;
        },
        InPatch());
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 -1\n");
    EXPECT_FALSE(dev.exists("/tmp/bootmnt/vendor"));
    EXPECT_EQ(dev.read("/tmp/bootmnt/zImage"), kOldZImage);
    EXPECT_EQ(dev.read("/tmp/bootmnt/rd.gz"), kRdGz);
    const std::vector<std::string> log = r.log_messages();
    EXPECT_THAT(log, Contains(testing::EndsWith(" Removing file [/tmp/bootmnt/vendor], result[0]")));
    EXPECT_THAT(log, Contains(testing::EndsWith(" Removing file [/tmp/bootmnt/vendor], result[-1]")));
    EXPECT_THAT(log, Contains(testing::EndsWith(" Restore [vendor] fail, remove it from vexaboot")));
}

// The copies into the partition (the install's images and list, the restore's files) run under
// the update's hold of the stop signals with those signals ignored, so that a shutdown's SIGTERM
// to every process cannot cut a kernel in half: each one sends itself the four and goes on. A
// partition without the room for copies beside their targets has its files copied in place by
// the tool.
TEST(BootPartition, CopiesIntoThePartitionIgnoreTheStopSignals)
{
    SANDBOX_REQUIRE_LOOP();
    sandbox::Device dev;
    Device(dev, true, true);
    dev.file("/usr/local/libexec/real-cp", e2e::ReadHostFile("/usr/bin/cp"), 0755);
    sandbox::FakeTool cp("/bin/cp");
    cp.script = "for last; do :; done\n"
                "case \"$last\" in /tmp/bootmnt*)\n"
                "    for s in INT TERM HUP QUIT; do kill -s $s $$; done\n"
                "    echo \"$last\" >> /tmp/survived ;;\n"
                "esac\n"
                "exec /usr/local/libexec/real-cp \"$@\"\n";
    dev.tool(cp);
    sandbox::Result r = dev.run(
        [] {
            Rows t;
            const int init = VEXABootInitPatch(t.rows, kcUpdtEmmcRows);
            const int backup = VEXABootBackupPatch(t.rows, kcUpdtEmmcRows);
            const int install = VEXABootInstallPatch(t.rows, kcUpdtEmmcRows, 0);
            const std::string installed = e2e::ReadHostFile("/tmp/bootmnt/zImage");
            const int restore = VEXABootRestorePatch(t.rows, kcUpdtEmmcRows);
            std::printf("%d %d %d %d %d\n", init, backup, install, installed == kNewZImage, restore);
            return 0;
        },
        InPatch());
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0 0 1 0\n");
    EXPECT_EQ(dev.read("/tmp/survived"),
              "/tmp/bootmnt\n/tmp/bootmnt\n/tmp/bootmnt\n/tmp/bootmnt/checksum.vexa\n"
              "/tmp/bootmnt/zImage\n/tmp/bootmnt/rd.gz\n/tmp/bootmnt/vendor\n"
              "/tmp/bootmnt/checksum.vexa\n");
    EXPECT_EQ(dev.read("/tmp/bootmnt/zImage"), kOldZImage);
    EXPECT_EQ(dev.read("/tmp/bootmnt/checksum.vexa"), OldList());
}

} // namespace
