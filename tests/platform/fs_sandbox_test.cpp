/*
 * Runs FSInfoGetAll, FSInfoGet and FSPathEnum inside sandbox devices. PrintRecords and PrintPaths
 * run inside dev.run and print the results as text. Lines and Parse turn that text back into
 * records, and a missing record prints as "-". Mounts come from real tmpfs volumes, loop-backed
 * images, or a fixture "/proc/mounts" written into a tmpfs mounted over /proc. The fixture lets a
 * test list entries the kernel would not produce, such as corrupt flags, stacked aufs mounts or
 * paths that do not exist.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"

namespace {
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Inside a run: prints one line per list item ("-" for an empty slot) after the count.
int PrintRecords(const std::vector<std::string> &items)
{
    VLIBSzList *pList = VLIBCSzListAlloc(0);
    for (const std::string &item : items) {
        // Append takes the list by pointer to pointer, so the list it points to can be replaced as
        // it grows.
        VLIBCSzListAppend(&pList, item.c_str());
    }
    FS_INFO **rgpInfo = nullptr;
    // The count is the number of records described, not the list length. The array runs parallel
    // to the list, with a null slot for each path that was not described.
    const int32_t count = FSInfoGetAll(pList, &rgpInfo);
    std::printf("count=%d\n", count);
    // The loop is bounded by the item count because the array has one slot per list item. A null
    // array after a failure prints nothing.
    for (size_t i = 0; rgpInfo != nullptr && i < items.size(); ++i) {
        const FS_INFO *p = rgpInfo[i];
        if (p == nullptr) {
            std::printf("-\n");
            continue;
        }
        std::printf("%s|%s|%llu|%llu|%u|%u|%llu|%llu\n", p->szMountPoint, p->szDevice,
                    static_cast<unsigned long long>(p->cbAvail), static_cast<unsigned long long>(p->cbTotal),
                    p->status, p->fsType, static_cast<unsigned long long>(p->nFreeInodes),
                    static_cast<unsigned long long>(p->nTotalInodes));
        // Each record is freed with FSInfoFree, then the array itself with free.
        FSInfoFree(rgpInfo[i]);
    }
    std::free(rgpInfo);
    VLIBCSzListFree(pList);
    // Flushing writes the buffered lines out before the function returns.
    std::fflush(stdout);
    return 0;
}

// Inside a run: prints the mount points FSPathEnum gives for the filter, one per line.
void PrintPaths(const FS_PATH_FILTER *pFilter)
{
    VLIBSzList *pList = VLIBCSzListAlloc(0);
    std::printf("enum=%d\n", FSPathEnum(pFilter, &pList));
    // nItem is the number of mount points FSPathEnum appended to the list.
    for (int32_t i = 0; i < pList->nItem; ++i) {
        std::printf("%s\n", VLIBCSzListGet(pList, i));
    }
    VLIBCSzListFree(pList);
    std::fflush(stdout);
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The fields of one printed record.
struct Rec {
    // The fields are in the order PrintRecords writes them: mount point, device, available and
    // total bytes, status, type code, free and total inodes.
    std::string mp, dev;
    unsigned long long avail = 0, total = 0;
    unsigned status = 0, type = 0;
    unsigned long long ffree = 0, files = 0;
};

Rec Parse(const std::string &line)
{
    Rec r;
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, '|');) {
        f.push_back(part);
    }
    // A line without exactly eight '|' fields is reported as a failure, and an empty record is
    // returned.
    if (f.size() != 8) {
        ADD_FAILURE() << "not a record: " << line;
        return r;
    }
    r.mp = f[0];
    r.dev = f[1];
    r.avail = std::stoull(f[2]);
    r.total = std::stoull(f[3]);
    r.status = static_cast<unsigned>(std::stoul(f[4]));
    r.type = static_cast<unsigned>(std::stoul(f[5]));
    r.ffree = std::stoull(f[6]);
    r.files = std::stoull(f[7]);
    return r;
}

// A fixture "/proc/mounts" for the entries the kernel cannot make: a tmpfs over /proc holds it.
int UseFixtureMounts(const std::string &text)
{
    // The tmpfs hides the real procfs, so the file written next is the mount table the library
    // opens.
    if (mount("none", "/proc", "tmpfs", 0, "size=64k") != 0) {
        std::perror("mount /proc");
        return 1;
    }
    // The temporary stream writes the text and closes the file at the end of the statement.
    std::ofstream("/proc/mounts") << text;
    return 0;
}

TEST(FSInfoSandbox, SizedVolumesAndAnUnmountedPathInTheMiddle)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // A 64 MiB volume and a 32 MiB volume are set up, plus a plain directory /volume3 that is
    // never mounted.
    dev.volume("/volume1", 64ull << 20).volume("/volume2", 32ull << 20).dir("/volume3");
    dev.file("/volume1/data", std::string(4u << 20, 'x'));
    const sandbox::Result r = dev.run([] {
        return PrintRecords({"/volume1", "/volume3", "/volume2", "/volume2/"});
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "count=2");
    const Rec v1 = Parse(lines[1]);
    EXPECT_EQ(v1.mp, "/volume1");
    EXPECT_EQ(v1.total, 64ull << 20);
    // The 4 MiB file is counted as used, and up to one more MiB is allowed for filesystem
    // overhead. Available space must therefore fall between 59 and 60 MiB.
    EXPECT_LE(v1.avail, (64ull - 4) << 20);
    EXPECT_GE(v1.avail, (64ull - 5) << 20);
    EXPECT_EQ(v1.status, 1u);
    EXPECT_EQ(v1.type, 1u) << "tmpfs is counted as ext3 by its magic";
    EXPECT_GT(v1.files, 0u);
    EXPECT_LT(v1.ffree, v1.files);
    EXPECT_EQ(lines[2], "-");
    EXPECT_EQ(Parse(lines[3]).total, 32ull << 20);
    EXPECT_EQ(lines[4], "-") << "a trailing slash does not name the mount point";
}

// An ext4 image on md0 and a read-only ext2 image on sda4 are mounted next to a ramfs. The table
// is printed, then ext4 is remounted read-only and printed again.
TEST(FSInfoSandbox, LoopImagesGiveTheirTypesAndReadOnlyGivesStatus2)
{
    SANDBOX_REQUIRE_LOOP();
    sandbox::Device dev;
    dev.block_device("/dev/md0", dev.make_fs_image("ext4", 16, {}));
    dev.block_device("/dev/sda4", dev.make_fs_image("ext2", 8, {}));
    dev.dir("/mnt/e4").dir("/mnt/e2").dir("/mnt/ram");
    const sandbox::Result r = dev.run([] {
        if (mount("/dev/md0", "/mnt/e4", "ext4", 0, nullptr) != 0 ||
            mount("/dev/sda4", "/mnt/e2", "ext2", MS_RDONLY, nullptr) != 0 ||
            mount("none", "/mnt/ram", "ramfs", 0, nullptr) != 0) {
            std::perror("mount");
            return 1;
        }
        PrintRecords({"/mnt/e4", "/mnt/e2", "/mnt/ram"});
        // After the read-only remount, the ext4 record's status changes from 1 to 2.
        if (mount(nullptr, "/mnt/e4", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            std::perror("remount");
            return 1;
        }
        return PrintRecords({"/mnt/e4"});
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "count=2") << "ramfs has a magic number without a code";
    const Rec e4 = Parse(lines[1]);
    EXPECT_EQ(e4.dev, "/dev/md0");
    EXPECT_EQ(e4.type, 2u);
    EXPECT_EQ(e4.status, 1u);
    EXPECT_GT(e4.total, 10ull << 20);
    const Rec e2 = Parse(lines[2]);
    EXPECT_EQ(e2.dev, "/dev/sda4");
    EXPECT_EQ(e2.type, 1u) << "ext2 shares the ext3 magic";
    EXPECT_EQ(e2.status, 2u);
    EXPECT_EQ(lines[3], "-");
    EXPECT_EQ(lines[4], "count=1");
    EXPECT_EQ(Parse(lines[5]).status, 2u);
}

// An ext4 image is mounted read-only on top of the 8 MiB volume. FSInfoGet returns 1 and describes
// the upper mount: device md0, type 2, status 2, and a total above 8 MiB.
TEST(FSInfoSandbox, SecondMountOnAMountPointIsTheOneDescribed)
{
    SANDBOX_REQUIRE_LOOP();
    sandbox::Device dev;
    dev.block_device("/dev/md0", dev.make_fs_image("ext4", 16, {}));
    dev.volume("/volume1", 8ull << 20);
    const sandbox::Result r = dev.run([] {
        if (mount("/dev/md0", "/volume1", "ext4", MS_RDONLY, nullptr) != 0) {
            std::perror("mount");
            return 1;
        }
        FS_INFO *pInfo = nullptr;
        std::printf("get=%d\n", FSInfoGet("/volume1", &pInfo));
        if (pInfo != nullptr) {
            std::printf("%s %u %u %d\n", pInfo->szDevice, pInfo->fsType, pInfo->status,
                        pInfo->cbTotal > (8ull << 20) ? 1 : 0);
        }
        FSInfoFree(pInfo);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Lines(r.out), ElementsAre("get=1", "/dev/md0 2 2 1"));
}

// Each line serves one case. "\\040" is the mount table's octal escape for a space, so /mnt/a b is
// read back with a space. /missing has no directory, so statfs fails on it. The /mnt/odd options
// hold neither rw nor ro.
const char kFixture[] = "tmpfs /volume1 tmpfs rw,relatime 0 0\n"
                        "aufs /volume2 aufs rw 0 0\n"
                        "/dev/sdq1 /volume3 ext4 rw,relatime,corrupt 0 0\n"
                        "/dev/old /volume4 ext4 rw 0 0\n"
                        "/dev/new /volume4 tmpfs ro,relatime 0 0\n"
                        "gvfsd-fuse /mnt/a\\040b fuse.gvfsd-fuse rw 0 0\n"
                        "gl /volumeUSB1 fuse.glusterfs rw 0 0\n"
                        "hb /volumeSATA1 fuse.vexahbkpvfs ro 0 0\n"
                        "nt /mnt/ntfs fuseblk.ntfs rw 0 0\n"
                        "/dev/gone /missing ext4 rw 0 0\n"
                        "/dev/y /volume5 ext4 rw 0 0\n"
                        "aufs /volume5 aufs rw 0 0\n"
                        "odd /mnt/odd tmpfs nosuid 0 0\n";

TEST(FSInfoSandbox, FixtureEntriesTheKernelCannotMake)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // The directories give statfs something to reach. /missing is left out on purpose, and
    // /mnt/odd is not queried.
    for (const char *d : {"/volume1", "/volume2", "/volume3", "/volume4", "/mnt/a b", "/volumeUSB1",
                          "/volumeSATA1", "/mnt/ntfs", "/volume5"}) {
        dev.dir(d);
    }
    const sandbox::Result r = dev.run([] {
        if (UseFixtureMounts(kFixture) != 0) {
            return 1;
        }
        return PrintRecords({"/volume1", "/volume2", "/volume3", "/volume4", "/mnt/a b", "/volumeUSB1",
                             "/volumeSATA1", "/mnt/ntfs", "/missing", "/volume5"});
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 11u) << r.out;
    // Seven of the ten paths are described: every one except /volume2, /missing and /volume5.
    EXPECT_EQ(lines[0], "count=7");
    const Rec v1 = Parse(lines[1]);
    EXPECT_EQ(v1.dev, "tmpfs");
    EXPECT_EQ(v1.type, 1u);
    EXPECT_EQ(lines[2], "-") << "aufs entries are never described";
    const Rec v3 = Parse(lines[3]);
    EXPECT_EQ(v3.type, 2u) << "the mount type ext4 decides before the magic";
    EXPECT_EQ(v3.status, 2u) << "corrupt";
    const Rec v4 = Parse(lines[4]);
    EXPECT_EQ(v4.dev, "/dev/new") << "the last mount is the visible one";
    EXPECT_EQ(v4.type, 1u);
    EXPECT_EQ(v4.status, 2u);
    const Rec gv = Parse(lines[5]);
    EXPECT_EQ(gv.mp, "/mnt/a b");
    EXPECT_EQ(gv.type, 12u);
    EXPECT_EQ(Parse(lines[6]).type, 10u);
    const Rec hb = Parse(lines[7]);
    EXPECT_EQ(hb.type, 20u);
    EXPECT_EQ(hb.status, 2u);
    EXPECT_EQ(Parse(lines[8]).type, 5u);
    EXPECT_EQ(lines[9], "-") << "statfs fails";
    EXPECT_EQ(lines[10], "-") << "an aufs mount on top hides the one below";
    bool logged = false;
    // The loop keeps the last matching line, and requires LOG_ERR and a message starting with the
    // source file name.
    for (const auto &line : r.log) {
        if (line.message.find("Failed to statfs /missing") != std::string::npos) {
            logged = line.severity == LOG_ERR && line.message.rfind("fs_info_get.cpp:", 0) == 0;
        }
    }
    EXPECT_TRUE(logged) << ::testing::PrintToString(r.log_messages());
}

TEST(FSInfoSandbox, PathEnumFilters)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    const sandbox::Result r = dev.run([] {
        if (UseFixtureMounts(kFixture) != 0) {
            return 1;
        }
        // The first filter keeps rw mounts whose path starts with "/volume". The second accepts rw
        // or ro on any path. A null filter also lets through /mnt/odd, which has neither.
        const FS_PATH_FILTER rwVolumes{"/volume", FS_PATH_FILTER_RW};
        const FS_PATH_FILTER anyMode{nullptr, FS_PATH_FILTER_RW | FS_PATH_FILTER_RO};
        PrintPaths(&rwVolumes);
        PrintPaths(&anyMode);
        PrintPaths(nullptr);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // aufs entries are left out everywhere. Both /volume4 entries appear when both pass the mode
    // filter, but only the rw one under the first filter. /volume5 appears once because its aufs
    // line is dropped.
    EXPECT_THAT(Lines(r.out),
                ElementsAre("enum=0", "/volume1", "/volume3", "/volume4", "/volumeUSB1", "/volume5",
                            //
                            "enum=0", "/volume1", "/volume3", "/volume4", "/volume4", "/mnt/a b",
                            "/volumeUSB1", "/volumeSATA1", "/mnt/ntfs", "/missing", "/volume5",
                            //
                            "enum=0", "/volume1", "/volume3", "/volume4", "/volume4", "/mnt/a b",
                            "/volumeUSB1", "/volumeSATA1", "/mnt/ntfs", "/missing", "/volume5", "/mnt/odd"));
}

TEST(FSInfoSandbox, UnreadableMountTableFails)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    const sandbox::Result r = dev.run([] {
        // This empty tmpfs over /proc holds no mounts file, so opening the table fails.
        if (mount("none", "/proc", "tmpfs", 0, "size=64k") != 0) {
            return 1;
        }
        VLIBSzList *pList = VLIBCSzListAlloc(0);
        VLIBCSzListAppend(&pList, "/");
        // The array pointer starts non-null, so the test can see that the failing call resets it
        // to null.
        FS_INFO **rgpInfo = reinterpret_cast<FS_INFO **>(&pList);
        {
            const int32_t ret = FSInfoGetAll(pList, &rgpInfo);
            std::printf("%d %d\n", ret, rgpInfo == nullptr ? 1 : 0);
        }
        std::printf("%d\n", FSPathEnum(nullptr, &pList));
        FS_INFO *pInfo = nullptr;
        {
            const int32_t ret = FSInfoGet("/", &pInfo);
            std::printf("%d %d\n", ret, pInfo == nullptr ? 1 : 0);
        }
        VLIBCSzListFree(pList);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Lines(r.out), ElementsAre("-1 1", "-1", "-1 1"));
    std::vector<int> severities;
    for (const auto &line : r.log) {
        if (line.message.find("Failed to open /proc/mounts, errno=") != std::string::npos) {
            severities.push_back(line.severity);
        }
    }
    // The three failures log in call order: FSInfoGetAll and FSInfoGet at LOG_ERR, and FSPathEnum
    // at LOG_DEBUG.
    EXPECT_THAT(severities, ElementsAre(LOG_ERR, LOG_DEBUG, LOG_ERR));
    EXPECT_THAT(r.log_messages(), ::testing::Contains(HasSubstr("FSInfoGetAll(): rgpFSInfo is NULL")));
}
} // namespace
