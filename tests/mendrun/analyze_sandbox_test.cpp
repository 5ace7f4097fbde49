// The room checks of the patch analysis on a device root: the system partition from the first
// disk's partition listing or the RAID device's real size, the resizeable layout, and the package
// payload against the free space of real size-limited volumes.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze.h"
#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The file CheckPackageSize leaves its message in; the read below maps a missing file to "", so a
// case with an empty message expects no file at all.
constexpr char kMessage[] = "/tmp/update.message";

// "/sbin/sfdisk" answering the old one-line listing for partitions 1 and 3 of "/dev/sda".
sandbox::FakeTool Sfdisk(uint64_t part1Sectors, uint64_t part3Start)
{
    sandbox::FakeTool tool("/sbin/sfdisk");
    // The fake answers by its third argument: "-N1" prints partition 1 from sector 2048 to 2047
    // plus its size, "-N3" prints partition 3 of 100 sectors at part3Start; any other call prints
    // nothing and exits 0.
    tool.script = "case \"$3\" in\n"
                  "-N1) echo '/dev/sda1 * 2048 " +
                  std::to_string(2047 + part1Sectors) + " " + std::to_string(part1Sectors) +
                  " fd Linux raid' ;;\n" + "-N3) echo '/dev/sda3 " + std::to_string(part3Start) + " " +
                  std::to_string(part3Start + 99) + " 100 fd Linux raid' ;;\n" + "esac\n";
    return tool;
}

// One run of UPDTIsSystemPartitionSufficient on such a listing; expected is the run's exit code,
// which is the function's result.
struct RoomCase {
    const char *name;
    uint64_t part1;
    uint64_t part3Start;
    int64_t extract;
    int expected;
    std::string logged; // a text that must be logged, empty for none
};

TEST(AnalyzeSandbox, SystemPartitionRoomFromThePartitionListing)
{
    SANDBOX_REQUIRE();
    // The overflow case passes this as the extraction size, and the log shows the needed size as
    // this very value, so adding the 10240 KB margin must not wrap to a negative number.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Worked numbers: 4980480 sectors of 512 bytes are 2490240 KB, and the check needs the
    // extraction size plus 10240 KB, so 2490240 - 10240 passes and one KB more fails. With
    // partition 3 at 1333332 the room is 361431 KB for partition 1 of 530082 or 273042 sectors; at
    // 1333331, or with 530083 sectors, it is half of partition 1, 265041 KB.
    const RoomCase cases[] = {
        {"half the sectors, exactly 10240 KB spare", 4980480, 9000000, 2490240 - 10240, 1, ""},
        {"one KB more", 4980480, 9000000, 2490240 - 10239, 0,
         "System Partition is not sufficient. (2490240 < 2490241)"},
        {"resizeable 530082", 530082, 1333332, 361431 - 10240, 1, ""},
        {"resizeable 530082, one KB more", 530082, 1333332, 361431 - 10239, 0,
         "System Partition is not sufficient. (361431 < 361432)"},
        {"resizeable 273042", 273042, 1333332, 361431 - 10240, 1, ""},
        {"partition 3 not beyond 1333331", 530082, 1333331, 265041 - 10240, 1,
         "System Partition is not resizeable. (1333331)"},
        {"partition 3 not beyond 1333331, one KB more", 530082, 1333331, 265041 - 10239, 0,
         "System Partition is not sufficient. (265041 < 265042)"},
        {"partition 1 one sector larger", 530083, 1333332, 361431 - 10240, 0,
         "System Partition is not sufficient. (265041 < 361431)"},
        {"extraction size that overflows", 4980480, 9000000, kMax, 0,
         "System Partition is not sufficient. (2490240 < 9223372036854775807)"},
    };
    for (const RoomCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        // supportraid="no" makes the check read the first disk's listing rather than /dev/md0;
        // each case gets a fresh device, so no fake carries over.
        dev.file("/etc.defaults/vexainfo.conf", "supportraid=\"no\"\n").tool(Sfdisk(c.part1, c.part3Start));
        const int64_t extract = c.extract;
        // The run forks, and its exit code is the function's 1 or 0.
        sandbox::Result r = dev.run([extract] { return UPDTIsSystemPartitionSufficient(extract); });
        EXPECT_TRUE(r.exited_with(c.expected)) << r.describe();
        if (!c.logged.empty()) {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr(c.logged)));
        }
    }
}

TEST(AnalyzeSandbox, SystemPartitionWithoutAListingHasNoRoom)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // An sfdisk that prints nothing and exits 1 gives no listing of partition 1, so even a
    // zero-sized extraction finds no room.
    dev.file("/etc.defaults/vexainfo.conf", "supportraid=\"no\"\n")
        .tool(sandbox::FakeTool("/sbin/sfdisk", "", 1));
    sandbox::Result r = dev.run([] { return UPDTIsSystemPartitionSufficient(0); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("RCPartitionConfigs(/dev/sda1) failed")));

    // Partition 1 listed, partition 3 not: not resizeable, half of partition 1.
    sandbox::Device dev2;
    sandbox::FakeTool tool("/sbin/sfdisk");
    // Only "-N1" gets a line and every call exits 0, so partition 3 is missing from the listing
    // without the tool failing.
    tool.script = "[ \"$3\" = -N1 ] && echo '/dev/sda1 2048 532129 530082 fd Linux'\nexit 0\n";
    dev2.file("/etc.defaults/vexainfo.conf", "supportraid=\"no\"\n").tool(tool);
    // Half of 530082 sectors is 265041 KB; this extraction plus the 10240 KB margin fills it
    // exactly and passes.
    r = dev2.run([] { return UPDTIsSystemPartitionSufficient(265041 - 10240); });
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("RCPartitionConfigs(/dev/sda3) failed")));
}

// On RAID models the capacity is the real size of "/dev/md0" (BLKGETSIZE64): 16 MiB is 16384 KB.
TEST(AnalyzeSandbox, SystemPartitionRoomOfTheRaidDevice)
{
    SANDBOX_REQUIRE_LOOP();
    sandbox::Device dev;
    dev.file("/etc.defaults/vexainfo.conf", "supportraid=\"yes\"\n");
    // No /dev/md0 exists in this first run, so opening it fails and there is no room.
    sandbox::Result r = dev.run([] { return UPDTIsSystemPartitionSufficient(0); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Failed to open [/dev/md0]")));

    // A 16 MiB ext4 image attached as /dev/md0, which is why the test needs loop devices.
    dev.block_device("/dev/md0", dev.make_fs_image("ext4", 16, {}));
    // 16384 KB of device minus the 10240 KB margin fits exactly.
    r = dev.run([] { return UPDTIsSystemPartitionSufficient(16384 - 10240); });
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    r = dev.run([] { return UPDTIsSystemPartitionSufficient(16384 - 10239); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("System Partition is not sufficient. (16384 < 16385)")));
}

struct PackageCase {
    const char *name;
    std::vector<std::pair<std::string, uint64_t>> volumes; // mount point, bytes
    int64_t package;
    // 1 when CheckPackageSize returns 0, else 0, as the run below maps it.
    int passes;
    std::string message; // the message file afterwards, empty for none
    std::string count;   // the count message, empty for none
};

TEST(AnalyzeSandbox, PackageRoomOnInternalVolumes)
{
    SANDBOX_REQUIRE();
    constexpr uint64_t kGiB = 1ull << 30;
    // 600000 KB doubled is 1200000 KB, 1171.875 MB, and the message asks for 1172.00 MB; for
    // 524288 KB, doubled to 1024 MB, it asks for 1025.00.
    const std::string shortOf =
        "Insufficient capacity for update. Please make sure the volume has at least 1172.00 MB available.";
    // For the largest payload the message still asks for a positive 9007199254740992.00 MB, so
    // doubling INT64 max must not wrap.
    const PackageCase cases[] = {
        {"1 GiB free, 1200000 KB needed",
         {{"/volume1", kGiB}},
         600000,
         0,
         "extramsg=\"" + shortOf + "\"\n",
         "Find [1] internal volume, external volume count= [0]"},
        {"1 GiB free, 1000000 KB needed",
         {{"/volume1", kGiB}},
         500000,
         1,
         "",
         "Find [1] internal volume, external volume count= [0]"},
        // More than twice the payload must be free: 1 GiB is 1048576 KB.
        {"1 GiB free, exactly twice 524288 KB",
         {{"/volume1", kGiB}},
         524288,
         0,
         "extramsg=\"Insufficient capacity for update. Please make sure the volume has at least 1025.00 MB "
         "available.\"\n",
         "Find [1] internal volume, external volume count= [0]"},
        {"1 GiB free, 2 KB more than twice 524287 KB",
         {{"/volume1", kGiB}},
         524287,
         1,
         "",
         "Find [1] internal volume, external volume count= [0]"},
        {"only USB volumes", {{"/volumeUSB1", 1 << 20}}, 600000, 1, "", ""},
        {"no volumes", {}, 600000, 1, "", ""},
        {"USB then a small internal volume",
         {{"/volumeUSB1", kGiB}, {"/volume2", 1 << 20}},
         600000,
         0,
         "extramsg=\"" + shortOf + "\"\n",
         "Find [2] internal volume, external volume count= [1]"},
        {"a payload whose double overflows",
         {{"/volume1", kGiB}},
         std::numeric_limits<int64_t>::max(),
         0,
         "extramsg=\"Insufficient capacity for update. Please make sure the volume has at least "
         "9007199254740992.00 MB available.\"\n",
         "Find [1] internal volume, external volume count= [0]"},
    };
    for (const PackageCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        // Each volume is a size-limited mount of the given bytes, made in list order, so the mixed
        // case has the USB volume before the internal one.
        for (const auto &[path, bytes] : c.volumes) {
            dev.volume(path, bytes);
        }
        const int64_t package = c.package;
        // CheckPackageSize returns 0 when the room suffices; the exit code turns that into 1 so it
        // compares with passes.
        sandbox::Result r = dev.run([package] { return CheckPackageSize(package) == 0 ? 1 : 0; });
        EXPECT_TRUE(r.exited_with(c.passes)) << r.describe();
        EXPECT_EQ(dev.exists(kMessage) ? dev.read(kMessage) : "", c.message);
        if (c.count.empty()) {
            // With no internal volume (only USB ones, or none) the count line is never logged and
            // the check passes.
            EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("internal volume"))));
        } else {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr("[CheckPackageSize] " + c.count)));
        }
        // Every run logs its result: err=0 on a pass and err=-1 otherwise.
        EXPECT_THAT(r.log_messages(),
                    Contains(HasSubstr(std::string("CheckPackageSize, err=") + (c.passes ? "0" : "-1"))));
    }
}

} // namespace
