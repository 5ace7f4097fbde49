// Partition query and system device path on a device: a fake "/sbin/sfdisk" that prints the old
// one-line listing, and the RAID switch in "/etc.defaults/vexainfo.conf".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

// The fake tool is installed at this path, and its recorded calls are looked up by the same path.
constexpr char kSfdisk[] = "/sbin/sfdisk";

// Runs RCPartitionConfigs in the device and prints "<result> <start> <type id>"; the outputs start
// at 777 so an untouched output shows.
sandbox::Result Query(sandbox::Device &dev, int32_t partNo, const std::string &disk)
{
    // The lambda captures the partition number and the disk string by copy. It runs inside the
    // device, so the query there finds the fake sfdisk.
    return dev.run([partNo, disk] {
        uint64_t start = 777;
        uint32_t type = 777;
        // When the query refuses or fails, both outputs keep 777. The type then prints as "0x309",
        // because 777 decimal is 0x309 in hex. That is why every failing case expects "-1 777
        // 0x309".
        int64_t size = RCPartitionConfigs(partNo, disk.c_str(), &start, &type);
        // The size prints as signed and the start as unsigned 64-bit. The type prints as uppercase
        // hex without padding, so a type id of fd prints "0xFD".
        printf("%" PRId64 " %" PRIu64 " 0x%X", size, start, type);
        return 0;
    });
}

// One parsing case: the text the fake tool prints, and the line Query must print for it.
struct ListingCase {
    const char *name;
    std::string line; // the tool's output
    const char *expected;
};

// In the passing cases the size column is the return value, and the start and hexadecimal type id
// are written out. A single '*' boot mark after the device name is skipped, and a line beginning
// with blanks is read as having no device name. A type name must follow the id. A missing,
// non-numeric, signed, suffixed or overflowing field gives -1 and leaves both outputs untouched.
// Only the first line is read.
TEST(DiskSandbox, PartitionQueryParsesTheFirstListingLine)
{
    SANDBOX_REQUIRE();
    const ListingCase cases[] = {
        {"plain line", "/dev/sda1            63   530144   530082  fd  Linux raid autodetect\n",
         "530082 63 0xFD"},
        {"boot mark skipped", "/dev/sda1   *        63   530144   530082  fd  Linux raid autodetect\n",
         "530082 63 0xFD"},
        {"tabs as blanks", "/dev/sda2\t4980480\t9175039\t4194560\t83\tLinux\n", "4194560 4980480 0x83"},
        {"line starting with blanks", "   2048   4196351   4194304  8e  Linux LVM\n", "4194304 2048 0x8E"},
        {"only the first line counts", "/dev/sda1 63 99 37 fd Linux\n/dev/sda2 1 2 3 83 Linux\n",
         "37 63 0xFD"},
        {"empty entry with a dash as end", "/dev/sda4             0        -        0   0  Empty\n",
         "0 0 0x0"},
        {"starts beyond 32 bits", "/dev/sdb1 8589934592 8589938687 4096 83 Linux\n", "4096 8589934592 0x83"},
        {"largest type id", "/dev/sda1 63 99 37 ffffffff x\n", "37 63 0xFFFFFFFF"},
        // The type id as the last field: its line feed belongs to it, so no blank follows.
        {"no type name", "/dev/sda1            63   530144   530082  fd\n", "-1 777 0x309"},
        {"no type id", "/dev/sda1 63 530144 530082\n", "-1 777 0x309"},
        {"no line feed and no type name", "/dev/sda1 63 530144 530082 fd", "-1 777 0x309"},
        {"device name only", "/dev/sda1\n", "-1 777 0x309"},
        {"blank line", "\n", "-1 777 0x309"},
        {"start not a number", "/dev/sda1 abc 530144 530082 fd Linux\n", "-1 777 0x309"},
        {"size not a number", "/dev/sda1 63 530144 - fd Linux\n", "-1 777 0x309"},
        {"signed size", "/dev/sda1 63 530144 -5 fd Linux\n", "-1 777 0x309"},
        {"size with a tail", "/dev/sda1 63 530144 530082k fd Linux\n", "-1 777 0x309"},
        {"type id not hexadecimal", "/dev/sda1 63 530144 530082 fg Linux\n", "-1 777 0x309"},
        {"type id beyond 32 bits", "/dev/sda1 63 99 37 100000000 x\n", "-1 777 0x309"},
        {"start beyond 64 bits", "/dev/sda1 18446744073709551616 1 37 83 x\n", "-1 777 0x309"},
        {"size beyond the signed range", "/dev/sda1 63 1 9223372036854775808 83 x\n", "-1 777 0x309"},
        {"two boot marks", "/dev/sda1 * * 63 530144 530082 fd Linux\n", "-1 777 0x309"},
        {"nothing printed", "", "-1 777 0x309"},
        // The current tool's listing starts with a header: not the listing this query reads.
        {"current tool's header", "Disk /dev/sda: 20 GiB, 21474836480 bytes, 41943040 sectors\n",
         "-1 777 0x309"},
    };
    // One device serves every case. Each pass replaces the fake tool's output before the query
    // runs.
    sandbox::Device dev;
    for (const ListingCase &c : cases) {
        SCOPED_TRACE(c.name);
        dev.tool(sandbox::FakeTool(kSfdisk, c.line, 0));
        sandbox::Result r = Query(dev, 1, "/dev/sda");
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        // Neither a parsed listing nor a refused one writes anything to the log.
        EXPECT_THAT(r.log_messages(), IsEmpty());
    }
}

// The disk goes into the argument vector as a single element after "--", so "md0; reboot" reaches
// the tool literally. A name without "/dev/" gets that prefix, so "sda" becomes "/dev/sda". The
// partition number is joined to "-N".
TEST(DiskSandbox, PartitionQueryRunsTheToolWithAnArgumentVector)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // The tool's exit status is not looked at.
    dev.tool(sandbox::FakeTool(kSfdisk, "/dev/sda3 1 2 3 83 Linux\n", 1));
    // Five bytes of prefix plus 58 characters make 63 characters, and the terminating null brings
    // the total to 64 bytes.
    const std::string longest = "/dev/" + std::string(58, 'd'); // "/dev/" + 58 characters fill 64 bytes
    EXPECT_EQ(Query(dev, 1, "/dev/sda").out, "3 1 0x83");
    EXPECT_EQ(Query(dev, 3, "sda").out, "3 1 0x83");
    EXPECT_EQ(Query(dev, 12, "md0; reboot").out, "3 1 0x83");
    EXPECT_EQ(Query(dev, 2, longest).out, "3 1 0x83");
    std::vector<sandbox::ToolCall> calls = dev.tool_calls(kSfdisk);
    // There is exactly one recorded call per query, in the order the queries ran.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_THAT(calls[0].argv, ElementsAre(kSfdisk, "-l", "-uS", "-N1", "--", "/dev/sda"));
    EXPECT_THAT(calls[1].argv, ElementsAre(kSfdisk, "-l", "-uS", "-N3", "--", "/dev/sda"));
    EXPECT_THAT(calls[2].argv, ElementsAre(kSfdisk, "-l", "-uS", "-N12", "--", "/dev/md0; reboot"));
    EXPECT_THAT(calls[3].argv,
                ElementsAre(kSfdisk, "-l", "-uS", "-N2", "--", "/dev/" + std::string(58, 'd')));
}

// A partition number below 1, a null pointer, or a device path too long for the argument each
// gives -1 before the tool is started. The empty call list at the end confirms that the tool never
// ran.
TEST(DiskSandbox, PartitionQueryRefusesBadArgumentsWithoutRunningTheTool)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.tool(sandbox::FakeTool(kSfdisk, "/dev/sda1 63 99 37 fd Linux\n", 0));
    EXPECT_EQ(Query(dev, 0, "sda").out, "-1 777 0x309");
    EXPECT_EQ(Query(dev, -1, "sda").out, "-1 777 0x309");
    // A device path that does not fit the tool's 64-byte argument would name another disk.
    EXPECT_EQ(Query(dev, 1, std::string(59, 'd')).out, "-1 777 0x309");
    // Whether the 59 characters come with or without "/dev/", both forms become a 64-character
    // path. With its terminator that is 65 bytes, one byte over the longest accepted path.
    EXPECT_EQ(Query(dev, 1, "/dev/" + std::string(59, 'd')).out, "-1 777 0x309");
    sandbox::Result r = dev.run([] {
        uint64_t start = 0;
        uint32_t type = 0;
        // The order in which the three calls are evaluated is unspecified. Each has one null
        // argument and returns -1, so the printed text does not depend on that order.
        printf("%" PRId64 " %" PRId64 " %" PRId64, RCPartitionConfigs(1, nullptr, &start, &type),
               RCPartitionConfigs(1, "sda", nullptr, &type), RCPartitionConfigs(1, "sda", &start, nullptr));
        return 0;
    });
    EXPECT_EQ(r.out, "-1 -1 -1");
    EXPECT_THAT(r.log_messages(), IsEmpty());
    EXPECT_THAT(dev.tool_calls(kSfdisk), IsEmpty());
}

TEST(DiskSandbox, PartitionQueryWithoutTheTool)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // The fake is installed and then removed, so the path is absent when the query runs. The query
    // then reports -1 with untouched outputs.
    dev.tool(sandbox::FakeTool(kSfdisk, "", 0)).remove(kSfdisk);
    ASSERT_FALSE(dev.exists(kSfdisk));
    EXPECT_EQ(Query(dev, 1, "sda").out, "-1 777 0x309");
}

// One system-path case. A null model-file text means the file must be absent. The expected text is
// "<result> [<buffer>]".
struct DevicePathCase {
    const char *name;
    const char *vexainfo;
    int32_t size;
    const char *expected; // result and buffer
};

// The path is "/dev/md0" only when supportraid is yes, with or without quotes; otherwise it is
// "/dev/sda1". The result stays 0 even when the buffer cuts the path. The copy ends with a
// terminator inside the given size: 10 bytes hold "/dev/sda1" and its null, 9 keep "/dev/sda", and
// 1 leaves "".
TEST(DiskSandbox, SystemDevicePath)
{
    SANDBOX_REQUIRE();
    const DevicePathCase cases[] = {
        {"RAID model", "supportraid=\"yes\"\n", 32, "0 [/dev/md0]"},
        {"model without RAID", "supportraid=\"no\"\n", 32, "0 [/dev/sda1]"},
        {"no model file", nullptr, 32, "0 [/dev/sda1]"},
        {"exact fit", "supportraid=no\n", 10, "0 [/dev/sda1]"},
        // The documented cut: the path in a buffer one byte short loses its last character.
        {"buffer one byte short", "supportraid=no\n", 9, "0 [/dev/sda]"},
        {"one-byte buffer", "supportraid=yes\n", 1, "0 []"},
    };
    sandbox::Device dev;
    for (const DevicePathCase &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one device, so the no-model case has to remove a file written by an
        // earlier case.
        if (c.vexainfo != nullptr)
            dev.file("/etc.defaults/vexainfo.conf", c.vexainfo);
        else if (dev.exists("/etc.defaults/vexainfo.conf"))
            dev.remove("/etc.defaults/vexainfo.conf");
        const int32_t size = c.size;
        sandbox::Result r = dev.run([size] {
            // Filling the buffer with 'x' makes any unwritten byte before a terminator show up in
            // the printed text.
            char szPath[32];
            memset(szPath, 'x', sizeof(szPath));
            int32_t ret = VEXADiskSysDevicePathGet(szPath, size);
            printf("%d [%s]", ret, szPath);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        EXPECT_THAT(r.log_messages(), IsEmpty());
    }
}

// A null buffer, a zero size and a negative size each return -1, leave the buffer as it was, and
// log one LOG_ERR line.
TEST(DiskSandbox, SystemDevicePathRefusesAMissingBuffer)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    sandbox::Result r = dev.run([] {
        char szPath[32] = "untouched";
        printf("%d %d %d %s", VEXADiskSysDevicePathGet(nullptr, 32), VEXADiskSysDevicePathGet(szPath, 0),
               VEXADiskSysDevicePathGet(szPath, -1), szPath);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1 -1 untouched");
    // There are three log lines, one for each refused call.
    ASSERT_EQ(r.log.size(), 3u);
    for (const sandbox::LogLine &line : r.log) {
        EXPECT_EQ(line.severity, LOG_ERR);
        EXPECT_THAT(line.message,
                    MatchesRegex("disk_sys_device_path_get\\.cpp:[0-9]+ out put szDevPath can not be "
                                 "NULL and path length can't be zero"));
    }
}

} // namespace
