// The volume table "/run/vexastorage/volumetab" and the volume records built from it, on a device
// with volumes as size-limited tmpfs mounts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <syslog.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"

namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;

// The table every test writes into the device; when it is absent or is a directory, both
// enumeration and listing report no volumes and no failure.
constexpr char kVolumeTab[] = "/run/vexastorage/volumetab";
// The tests vary the role value here together with join_kxr_cms in /etc/vexainfo.conf to decide
// whether bricks are looked for.
constexpr char kGlusterConf[] = "/var/packages/Brickfarm/etc/vexagluster.conf";
// 8 << 20 = 8388608, the total byte count every mounted record is expected to show.
constexpr uint64_t kVolumeBytes = 8ull << 20;

// Prints the rows, one per line, then the failure record's code.
void PrintRows(int32_t ret, const VOLUME_TABLE_ROW *pRows)
{
    // The return value is printed first so that a failed call still shows something before the row
    // list, which may be empty.
    printf("ret=%d\n", ret);
    for (const VOLUME_TABLE_ROW *p = pRows; p != nullptr; p = p->pNext)
        printf("%s|%s|%d|%d|%d|%d\n", p->szDevice, p->szMountPoint, p->status, p->task, p->container,
               p->location);
    // VLIBCErrGet is read after the rows so the printed code shows what the call left in the
    // failure record.
    printf("code=0x%04X\n", VLIBCErrGet());
}

// Prints the records, one per line: number, path type, container, filesystem type, device, record
// flag, mount point, total bytes, whether bytes are available, writable.
void PrintVolumes(const VOLUME_INFO *pList)
{
    // Free bytes vary between runs, so only whether cbAvail is above zero is printed; the other
    // fields are printed as they are.
    for (const VOLUME_INFO *p = pList; p != nullptr; p = p->pNext)
        printf("%d %d %d %d %s %d %s %" PRIu64 " %d %d\n", p->number, p->pathType, p->container, p->fsType,
               p->szDevice, p->hasFSInfo, p->szMountPoint, p->cbTotal, p->cbAvail > 0, p->writable);
    printf("code=0x%04X\n", VLIBCErrGet());
}

// Accepts every row, so enumeration returns the whole table.
int32_t KeepAll(const VOLUME_TABLE_ROW *, void *)
{
    return VOLUME_FILTER_KEEP;
}

// Gives the verdict in the int32_t array behind pArg for each row in turn.
int32_t Scripted(const VOLUME_TABLE_ROW *, void *pArg)
{
    // pArg points at a cursor into the verdict array, not at the array itself, so each call reads
    // the current verdict and advances the cursor. The array needs one entry for every row the
    // enumerator asks about.
    auto *pVerdicts = static_cast<const int32_t **>(pArg);
    return *(*pVerdicts)++;
}

// Runs in the device; the failure record is cleared first, so the code that PrintRows shows comes
// from this enumeration alone.
sandbox::Result EnumAll(sandbox::Device &dev)
{
    return dev.run([] {
        VLIBCErrSet(0, "", 0);
        VOLUME_TABLE_ROW *pRows = nullptr;
        int32_t ret = VolumeTableEnum(&pRows, {KeepAll, nullptr});
        PrintRows(ret, pRows);
        // The list is freed only after printing, since PrintRows walks it through pNext.
        VolumeTableRowListFree(pRows);
        return 0;
    });
}

TEST(VolumeTableSandbox, RowsComeLastLineFirstWithTheirCodes)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // 145 characters in all, so the expected output shows that only the first 127 bytes of a
    // device path are kept in a row.
    const std::string longDevice = "/dev/" + std::string(140, 'v');
    // The table mixes tabs, runs of spaces, leading and trailing blanks, capitalised status and
    // task words, an upper-case container word, a blank line and a last line with no newline;
    // every line but the blank one is expected to parse.
    dev.file(kVolumeTab, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                         "/dev/vg1/lv\t/volume2\tcrashed\tbuilding\tloc-eunit\tcnr-eunit\n"
                         "  /dev/sdq1   /volumeUSB1/usbshare  Crashed Building loc-usb cnr-other  \n"
                         "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-cross\n"
                         "\n" +
                             longDevice + " /volume3 normal none loc-internal CNR-INTERNAL");
    sandbox::Result r = EnumAll(dev);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Rows are listed last line first. Traced for "/dev/vg1/lv", the status word crashed gives 2,
    // building gives 2, cnr-eunit gives 4 and loc-eunit gives 2. Against that, normal and none
    // give 1 and cnr-internal gives 2. The upper-case CNR-INTERNAL comes out as 8, the same value
    // as cnr-other.
    EXPECT_EQ(r.out, "ret=0\n" + longDevice.substr(0, 127) +
                         "|/volume3|1|1|8|1\n"
                         "/dev/sdr1|/volumeSATA1/satashare|1|1|1|8\n"
                         "/dev/sdq1|/volumeUSB1/usbshare|1|1|8|4\n"
                         "/dev/vg1/lv|/volume2|2|2|4|2\n"
                         "/dev/md2|/volume1|1|1|2|1\n"
                         "code=0x0000\n");
    // The empty line has no fields.
    EXPECT_THAT(r.log_messages(), ElementsAre(HasSubstr("Wrong volume table row format [\n]")));
}

TEST(VolumeTableSandbox, BadLinesAreSkippedAndLogged)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // In order, the lines have five fields, seven fields, an unknown location, a capitalised
    // location and a 1100-byte status field.
    dev.file(kVolumeTab, "/dev/md2 /volume1 normal none loc-internal\n"
                         "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
                         "/dev/md4 /volume4 normal none loc-internal cnr-internal extra\n"
                         "/dev/md5 /volume5 normal none loc-cloud cnr-internal\n"
                         "/dev/md6 /volume6 normal none LOC-INTERNAL cnr-internal\n"
                         "/dev/md7 /volume7 " +
                             std::string(1100, 's') + " none loc-internal cnr-internal\n");
    sandbox::Result r = EnumAll(dev);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // An unknown location word leaves its code, but the call succeeds.
    EXPECT_EQ(r.out, "ret=0\n/dev/md3|/volume2|1|1|2|1\ncode=0xF100\n");
    // One log line for each bad line, in file order. A bad location word logs twice: first the
    // word, then the whole line.
    std::vector<std::string> expected = {
        "volume_table_enum.cpp:\\d+ Wrong volume table row format \\[/dev/md2 /volume1 normal none "
        "loc-internal\n\\]",
        "volume_table_enum.cpp:\\d+ Wrong volume table row format \\[/dev/md4 .* extra\n\\]",
        "volume_table_enum.cpp:\\d+ Invalid location \\[loc-cloud\\] in volumetab column",
        "volume_table_enum.cpp:\\d+ Fail to parse volume table column from \\[/dev/md5 .* cnr-internal\n\\]",
        "volume_table_enum.cpp:\\d+ Invalid location \\[LOC-INTERNAL\\] in volumetab column",
        "volume_table_enum.cpp:\\d+ Fail to parse volume table column from \\[/dev/md6 .* cnr-internal\n\\]",
        // A line longer than 1023 bytes is read in pieces, none of which has six fields.
        "volume_table_enum.cpp:\\d+ Wrong volume table row format \\[/dev/md7 /volume7 s+\\]",
        "volume_table_enum.cpp:\\d+ Wrong volume table row format \\[s+ none loc-internal cnr-internal\n\\]",
    };
    // Sizes are compared first so that the loop below never indexes past the end of r.log.
    ASSERT_EQ(r.log.size(), expected.size()) << testing::PrintToString(r.log_messages());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Every skipped-line message is logged at debug level, and each must match its pattern in
        // full rather than as a substring.
        EXPECT_EQ(r.log[i].severity, LOG_DEBUG);
        EXPECT_TRUE(std::regex_match(r.log[i].message, std::regex(expected[i]))) << r.log[i].message;
    }
}

TEST(VolumeTableSandbox, FilterVerdicts)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(kVolumeTab, "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                         "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
                         "/dev/md3 /volume3 normal none loc-internal cnr-internal\n"
                         "/dev/md4 /volume4 normal none loc-internal cnr-internal\n");
    struct Case {
        const char *name;
        // Scripted reads one verdict per row. Traced: 0 keeps a row, 1 skips it, 2 keeps it and
        // ends enumeration, and 3 makes the call return -1 with *pRows left as given. Other values
        // such as 7 and -1 keep the row. In the stop case the fourth verdict is never read.
        std::vector<int32_t> verdicts; // one per line
        const char *expected;
    };
    const Case cases[] = {
        {"skip", {1, 0, 1, 0}, "ret=0\n/dev/md4|/volume4|1|1|2|1\n/dev/md2|/volume2|1|1|2|1\ncode=0x0000\n"},
        {"stop at the second kept line",
         {1, 0, 2, 0},
         "ret=0\n/dev/md3|/volume3|1|1|2|1\n/dev/md2|/volume2|1|1|2|1\ncode=0x0000\n"},
        {"any other value keeps",
         {7, -1, 1, 1},
         "ret=0\n/dev/md2|/volume2|1|1|2|1\n/dev/md1|/volume1|1|1|2|1\ncode=0x0000\n"},
        {"abort", {0, 0, 0, 3}, "ret=-1\nsentinel\ncode=0x0000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The vector is copied into the lambda so that the run has its own data for the cursor to
        // point at.
        const std::vector<int32_t> verdicts = c.verdicts;
        sandbox::Result r = dev.run([verdicts] {
            VLIBCErrSet(0, "", 0);
            const int32_t *pNext = verdicts.data();
            // A row on the stack is preset as the output so the abort case can show that *pRows
            // was not overwritten.
            VOLUME_TABLE_ROW sentinel{};
            strcpy(sentinel.szDevice, "sentinel");
            VOLUME_TABLE_ROW *pRows = &sentinel;
            int32_t ret = VolumeTableEnum(&pRows, {Scripted, &pNext});
            printf("ret=%d\n", ret);
            // In the abort case the sentinel is on the stack, so nothing is freed.
            if (pRows == &sentinel) {
                printf("sentinel\ncode=0x%04X\n", VLIBCErrGet());
                return 0;
            }
            for (const VOLUME_TABLE_ROW *p = pRows; p != nullptr; p = p->pNext)
                printf("%s|%s|%d|%d|%d|%d\n", p->szDevice, p->szMountPoint, p->status, p->task, p->container,
                       p->location);
            printf("code=0x%04X\n", VLIBCErrGet());
            VolumeTableRowListFree(pRows);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
    }
}

// Both the missing table and a directory at its path must give return 0, an untouched output
// pointer and an empty listing.
TEST(VolumeTableSandbox, NoTableIsNoVolume)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    auto probe = [] {
        VOLUME_TABLE_ROW sentinel{};
        VOLUME_TABLE_ROW *pRows = &sentinel;
        int32_t ret = VolumeTableEnum(&pRows, {KeepAll, nullptr});
        // A read error is set just before listing, so the printed 0x0000 shows that the listing
        // clears the code even when there is no table.
        VLIBCErrSet(VLIB_ERR_READ, "", 0);
        VOLUME_INFO *pList = VolumeMountVolInfoEnum(0, 0);
        printf("%d %d %d 0x%04X", ret, pRows == &sentinel, pList == nullptr, VLIBCErrGet());
        return 0;
    };
    sandbox::Result r = dev.run(probe);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 1 1 0x0000");
    // The table path is replaced by a directory; the same output is expected.
    dev.dir(kVolumeTab);
    r = dev.run(probe);
    EXPECT_EQ(r.out, "0 1 1 0x0000");
}

// A device with volumes: /volume1 and /volume3 internal, /volume2 on an expansion unit, a USB and an
// eSATA share, all mounted; /volume4 is in the table but not mounted.
class VolumeRecordsSandbox : public testing::Test {
  protected:
    // The device is built only after the sandbox check, which may skip the test; dev_ is optional
    // so that a skipped test never constructs it.
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        dev_.emplace();
        // Table order is 3, USB, 1, eSATA, 2, 4. /volume4 is only a directory, so its record has
        // no filesystem data, and /volume2's crashed status makes its record not writable.
        dev_->volume("/volume3", kVolumeBytes)
            .volume("/volume1", kVolumeBytes)
            .volume("/volume2", kVolumeBytes)
            .volume("/volumeUSB1/usbshare", kVolumeBytes)
            .volume("/volumeSATA1/satashare", kVolumeBytes)
            .dir("/volume4")
            .file("/etc/vexainfo.conf", "join_kxr_cms=no\n")
            .file(kVolumeTab, "/dev/md3 /volume3 normal none loc-internal cnr-internal\n"
                              "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-other\n"
                              "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                              "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-other\n"
                              "/dev/md2 /volume2 crashed none loc-eunit cnr-eunit\n"
                              "/dev/md4 /volume4 normal none loc-internal cnr-cross\n");
    }

    // Runs the listing in the device and gives what it printed.
    std::string List(const std::function<VOLUME_INFO *()> &listing)
    {
        // The listing is captured by reference, which holds because run returns before List does.
        sandbox::Result r = dev_->run([&listing] {
            VLIBCErrSet(0, "", 0);
            VOLUME_INFO *pList = listing();
            PrintVolumes(pList);
            VolumeInfoListFree(pList);
            return 0;
        });
        // EXPECT rather than ASSERT, because List returns a value.
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        // The log is kept for the EXPECT_THAT checks that follow a call.
        log_ = r.log_messages();
        return r.out;
    }

    std::optional<sandbox::Device> dev_;
    std::vector<std::string> log_;
};

// tmpfs reports the magic number that reads as type 1.
const std::string kVol1 = "1 1 2 1 /dev/md1 1 /volume1 8388608 1 1\n";
// Container 4 comes from cnr-eunit.
const std::string kVol2 = "2 1 4 1 /dev/md2 1 /volume2 8388608 1 0\n"; // crashed: not writable
const std::string kVol3 = "3 1 2 1 /dev/md3 1 /volume3 8388608 1 1\n";
// Fields in order: fsType -1, hasFSInfo 0 and total 0, because /volume4 is not mounted.
const std::string kVol4 = "4 1 1 -1 /dev/md4 0 /volume4 0 0 0\n"; // not mounted: no record
// External records are numbered from their own share path, so both carry 1. Path type is 4 for USB
// and 8 for eSATA, and container 8 comes from cnr-other.
const std::string kUsb = "1 4 8 1 /dev/sdq1 1 /volumeUSB1/usbshare 8388608 1 1\n";
const std::string kSata = "1 8 8 1 /dev/sdr1 1 /volumeSATA1/satashare 8388608 1 1\n";

// The table lists 3, 1, 2, 4, but the records come out sorted 1, 2, 3, 4.
TEST_F(VolumeRecordsSandbox, InternalVolumesSortedByNumber)
{
    // A successful listing clears the failure record's code.
    EXPECT_EQ(List([] {
                  // Set inside the listing, just before the call, so that only the call itself can
                  // clear it.
                  VLIBCErrSet(VLIB_ERR_READ, "", 0);
                  return VolumeMountVolInfoEnum(0, 0);
              }),
              kVol1 + kVol2 + kVol3 + kVol4 + "code=0x0000\n");
    EXPECT_THAT(log_, IsEmpty());
    // The last qualifying line of the table.
    EXPECT_EQ(List([] { return VolumeMountVolInfoEnum(1, 0); }), kVol4 + "code=0x0000\n");
}

TEST_F(VolumeRecordsSandbox, ListingsByLocationMask)
{
    struct Case {
        int32_t mask;
        std::string expected;
    };
    // The eunit bit gives the same four records as the internal bit, and mask 0 gives them too.
    // USB and eSATA each give only their own share.
    const Case cases[] = {
        {0, kVol1 + kVol2 + kVol3 + kVol4},
        {VOLUME_LOC_INTERNAL, kVol1 + kVol2 + kVol3 + kVol4},
        {VOLUME_LOC_EUNIT, kVol1 + kVol2 + kVol3 + kVol4},
        {VOLUME_LOC_USB, kUsb},
        {VOLUME_LOC_ESATA, kSata},
        // External volumes follow the internal ones, in table order.
        {VOLUME_LOC_INTERNAL | VOLUME_LOC_ESATA | VOLUME_LOC_USB,
         kVol1 + kVol2 + kVol3 + kVol4 + kUsb + kSata},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        const int32_t mask = c.mask;
        // The mask is copied into the lambda because the std::function outlives nothing but this
        // loop pass.
        EXPECT_EQ(List([mask] { return VolumeMountVolAllEnum(0, mask, 0); }), c.expected + "code=0x0000\n");
    }
    // With first-only each part gives its one record.
    EXPECT_EQ(List([] { return VolumeMountVolAllEnum(1, 0xF, 0); }), kVol4 + kSata + "code=0x0000\n");
}

TEST_F(VolumeRecordsSandbox, RecordsFromRowsStandInFileOrder)
{
    // The rows list holds the last line first, yet records come out in file order. With first
    // argument 1 only /volume4 is added, the row that heads the list.
    std::string out = List([] {
        VOLUME_TABLE_ROW *pRows = nullptr;
        // 0xF lets VolumeLocationFilter keep all four location kinds, so all six rows reach
        // VolumeInfoListFromTable.
        int32_t mask = 0xF;
        VolumeTableEnum(&pRows, {VolumeLocationFilter, &mask});
        VOLUME_INFO *pList = nullptr;
        VolumeInfoListFromTable(&pList, pRows, 0, 0);
        // A second call appends after the first one's records.
        VolumeInfoListFromTable(&pList, pRows, 1, 0);
        VolumeTableRowListFree(pRows);
        return pList;
    });
    EXPECT_EQ(out, kVol3 + kUsb + kVol1 + kSata + kVol2 + kVol4 + kVol4 + "code=0x0000\n");
}

TEST_F(VolumeRecordsSandbox, ReadOnlyFilesystemIsNotWritable)
{
    std::string out = List([] {
        // Read-only for this run only: the remount happens in the run's own mount namespace.
        if (mount(nullptr, "/volume1", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return static_cast<VOLUME_INFO *>(nullptr);
        return VolumeMountVolInfoEnum(0, 0);
    });
    // Only the last field of /volume1 changes, from 1 to 0.
    EXPECT_EQ(out, "1 1 2 1 /dev/md1 1 /volume1 8388608 1 0\n" + kVol2 + kVol3 + kVol4 + "code=0x0000\n");
}

TEST_F(VolumeRecordsSandbox, MountPointThatIsNoVolumePathFailsTheListing)
{
    // Replaces the fixture's table. The /mnt/x row passes the internal filter but is not a volume
    // path.
    dev_->dir("/mnt/x").file(kVolumeTab, "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                                         "/dev/md9 /mnt/x normal none loc-internal cnr-internal\n"
                                         "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-other\n");
    std::string out = List([] {
        VOLUME_TABLE_ROW *pRows = nullptr;
        int32_t mask = VOLUME_LOC_INTERNAL;
        VolumeTableEnum(&pRows, {VolumeLocationFilter, &mask});
        VOLUME_INFO *pList = nullptr;
        // -1, and no records are returned, not even /volume1's: one bad row empties the whole list
        // without setting the failure record.
        int32_t ret = VolumeInfoListFromTable(&pList, pRows, 0, 0);
        VolumeTableRowListFree(pRows);
        printf("ret=%d\n", ret);
        return pList;
    });
    EXPECT_EQ(out, "ret=-1\ncode=0x0000\n");
    EXPECT_THAT(
        log_,
        ElementsAre(MatchesRegex("volume_path_parse\\.cpp:[0-9]+ NOT supported volume path: /mnt/x"),
                    MatchesRegex("volume_internal_lib\\.cpp:[0-9]+ Failed to parse volume path: /mnt/x")));
    // Through VolumeMountVolInfoEnum the same table gives no records and code 0x8300.
    EXPECT_EQ(List([] { return VolumeMountVolInfoEnum(0, 0); }), "code=0x8300\n");
    EXPECT_THAT(log_, Contains(MatchesRegex(
                          "volume_mount_vol_info_enum\\.cpp:[0-9]+ Fail to get vol info list by vol "
                          "tab list")));
    // The internal part failed; the external one stands alone.
    EXPECT_EQ(List([] { return VolumeMountVolAllEnum(0, VOLUME_LOC_INTERNAL | VOLUME_LOC_USB, 0); }),
              kUsb + "code=0x8300\n");
}

// A bad USB row drops only the external part. Unlike the internal failure in the previous test,
// the code stays 0.
TEST_F(VolumeRecordsSandbox, FailedExternalPartKeepsTheInternalOne)
{
    dev_->dir("/mnt/usb")
        .file(kVolumeTab, "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                          "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-other\n"
                          "/dev/sdz1 /mnt/usb normal none loc-usb cnr-other\n");
    EXPECT_EQ(List([] { return VolumeMountVolAllEnum(0, VOLUME_LOC_INTERNAL | VOLUME_LOC_USB, 0); }),
              kVol1 + "code=0x0000\n");
    // Four messages in order: the path parser, the library, then the two from the all-volume
    // listing.
    EXPECT_THAT(
        log_,
        ElementsAre(HasSubstr("NOT supported volume path: /mnt/usb"),
                    HasSubstr("Failed to parse volume path: /mnt/usb"),
                    MatchesRegex("volume_mount_vol_all_enum\\.cpp:[0-9]+ Fail to get vol info list by vol "
                                 "tab list"),
                    MatchesRegex("volume_mount_vol_all_enum\\.cpp:[0-9]+ Fail to enum external volume")));
}

TEST_F(VolumeRecordsSandbox, GlusterBricksAreLeftOutOnAStorageNode)
{
    // Entries named with @brick inside a volume are what mark it as a brick. /volume2 and /volume4
    // have none.
    dev_->file("/volume1/@brick_a/x", "").file("/volume3/data@brick", "");
    const std::string all = kVol1 + kVol2 + kVol3 + kVol4 + "code=0x0000\n";
    // Not a member node: nothing is a brick.
    dev_->file(kGlusterConf, "role=1\ngluster_id=n1\n");
    EXPECT_EQ(List([] { return VolumeMountVolInfoEnum(0, 0); }), all);
    // A member without the storage bit.
    dev_->file("/etc/vexainfo.conf", "join_kxr_cms=yes\n").file(kGlusterConf, "role=2\ngluster_id=n1\n");
    EXPECT_EQ(List([] { return VolumeMountVolInfoEnum(0, 0); }), all);
    // A storage node.
    dev_->file(kGlusterConf, "role=3\ngluster_id=n1\n");
    // On a storage node, /volume1 and /volume3 drop out.
    EXPECT_EQ(List([] { return VolumeMountVolInfoEnum(0, 0); }), kVol2 + kVol4 + "code=0x0000\n");
    // This flag keeps brick volumes in the list.
    EXPECT_EQ(List([] { return VolumeMountVolInfoEnum(0, VOLUME_INFO_KEEP_GLUSTER_BRICK); }), all);
    // External volumes are never asked about.
    dev_->file("/volumeUSB1/usbshare/@brick", "");
    EXPECT_EQ(List([] { return VolumeMountVolAllEnum(0, VOLUME_LOC_USB, 0); }), kUsb + "code=0x0000\n");
}

struct BrickCase {
    const char *name;
    const char *path;
    bool dualHead;
    // 1 for used by the cluster, 0 for not used, -1 for a path that cannot be judged.
    int32_t expected;
};

TEST(VolumeGlusterSandbox, IsUsedByGlusterfs)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // With role 1 and join_kxr_cms=yes, the cases below expect bricks to be found.
    dev.file("/etc/vexainfo.conf", "join_kxr_cms=yes\n")
        .file(kGlusterConf, "role=1\ngluster_id=n1\n")
        .file("/volume1/@brick1/f", "")
        .dir("/volume2/share")
        .file("/volume3/brick", "")
        .file("/volumeX1/x@brick", "")
        .file("/volumeGluster1/@brick", "")
        .file("/volumeUSB1/usbshare1/@brick", "");
    // "/volume3/brick" lacks the @ and gives 0. A volumeX path counts only on a dual-head model.
    // Gluster and USB paths give 0 even when marked. Snapshot, non-volume and missing paths give
    // -1.
    const BrickCase cases[] = {
        {"volume with a brick", "/volume1", false, 1},
        {"deep path in it", "/volume1/@brick1/f", false, 1},
        {"snapshot path", "/volume1.snap_1/x", false, -1},
        {"volume without", "/volume2/share", false, 0},
        {"entry without the mark", "/volume3", false, 0},
        {"volumeX on a single-head model", "/volumeX1", false, 0},
        {"volumeX on a dual-head model", "/volumeX1", true, 1},
        {"gluster volume", "/volumeGluster1", false, 0},
        {"USB share", "/volumeUSB1/usbshare1/x", false, 0},
        {"no mount path", "/mnt/x", false, -1},
        {"volume not there", "/volume9", false, -1},
    };
    for (const BrickCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The device is reused across cases, so a marker left by an earlier case is removed before
        // each run.
        if (c.dualHead)
            dev.file("/tmp/.dualhead", "");
        else if (dev.exists("/tmp/.dualhead"))
            dev.remove("/tmp/.dualhead");
        // On a dual-head model /tmp/.dualhead exists and /tmp/.not.dualhead does not; on any other
        // model it is the other way round.
        dev.file("/tmp/.not.dualhead", "");
        if (c.dualHead)
            dev.remove("/tmp/.not.dualhead");
        const std::string path = c.path;
        // The path is copied into the lambda so the run holds its own string.
        sandbox::Result r = dev.run([path] {
            printf("%d", VolumeIsUsedByGlusterfs(path.c_str()));
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, std::to_string(c.expected));
    }
}

TEST(VolumeGlusterSandbox, FailuresOfTheMembershipQueryArePassedOn)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // A role too long to read: the membership query fails.
    dev.file("/etc/vexainfo.conf", "join_kxr_cms=yes\n")
        .file(kGlusterConf, "role=123456789\ngluster_id=n1\n")
        .file("/volume1/@brick", "");
    sandbox::Result r = dev.run([] {
        int32_t onVolume = VolumeIsUsedByGlusterfs("/volume1");
        // Only two messages are logged, so a null path is rejected before any membership query.
        printf("%d %d", onVolume, VolumeIsUsedByGlusterfs(nullptr));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1");
    EXPECT_THAT(r.log_messages(),
                ElementsAre(MatchesRegex("volume_is_used_by_glusterfs\\.cpp:[0-9]+ Failed to check storage "
                                         "node of glusterservice\\."),
                            MatchesRegex("volume_is_used_by_glusterfs\\.cpp:[0-9]+ Bad Parameter\\.")));
}

} // namespace
