// Raw flash device operations against the flash simulator, through the real /dev/mtdN paths.
#include "flash_sim.h"
#include "platform.h"
#include "sandbox.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using flashsim::FlashSim;
using testing::ElementsAre;
using testing::IsEmpty;

// rc stays -2 when the sandboxed function did not exit normally, which keeps it apart from the -1
// and 0 that the functions return.
struct Outcome {
    int rc = -2;
    std::vector<std::string> log; // messages at error priority, in order
};

// Gives deterministic, seed-dependent bytes. For example, seed 1 at i = 1 gives 1 ^ 13 ^ 0 = 12.
// Partitions filled with different seeds differ from each other and from erased 0xFF, so a stray
// write or erase shows up in a neighbour.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(seed ^ (i * 13) ^ (i >> 9));
    return v;
}

// Erased flash reads as 0xFF. An empty vector counts as erased.
bool AllErased(const std::vector<uint8_t> &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// Each test gets a fresh simulator and a fresh sandboxed device whose
// /dev/mtd0../dev/mtd(kPartitions-1) are bound to the simulated partitions.
class MtdTest : public testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        // An empty string means the simulator can run. Otherwise the test is skipped with the
        // reason it gives.
        if (std::string why = FlashSim::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        flashsim::ChipLayout layout = flashsim::StandardLayout();
        // Partitions 1 to 3 get distinct patterns, so erases in the tests below can be told apart
        // from untouched neighbours.
        layout.parts[1].contents = Pattern(0xC0000, 1);
        layout.parts[2].contents = Pattern(0x90000, 2);
        layout.parts[3].contents = Pattern(0x10000, 3);
        // The directory is rebuilt with one record per partition. DirectoryReaderCountsThenFills
        // relies on this, expecting six records in partition order.
        layout.records.clear();
        for (const flashsim::Partition &p : layout.parts)
            layout.records.push_back(flashsim::RecordFor(p));
        // Subclasses change the layout here, before the simulator is built from it.
        Customize(layout);
        sim_ = std::make_unique<FlashSim>(layout);
        // Start returns "" on success. Otherwise its text is the failure message.
        ASSERT_EQ(sim_->Start(), "");
        dev_ = std::make_unique<sandbox::Device>();
        // The code under test opens the usual /dev/mtdN paths, which the sandbox redirects to the
        // simulator's files.
        for (int n = 0; n < flashsim::kPartitions; ++n)
            dev_->bind(sim_->DevicePath(n), "/dev/mtd" + std::to_string(n));
    }

    void TearDown() override
    {
        dev_.reset(); // before the simulator, whose files it binds
        sim_.reset();
    }

    // The default keeps the standard layout.
    virtual void Customize(flashsim::ChipLayout &) {}

    // Runs fn on the device; its result (-128..127) and the messages it logged at error priority.
    // The sandbox's log reader drops a message's trailing newline.
    Outcome Run(const std::function<int()> &fn)
    {
        sandbox::Result r = dev_->run(fn);
        Outcome o;
        // For example, the function was killed by a signal: the failure is recorded and rc keeps
        // -2.
        if (!r.exited) {
            ADD_FAILURE() << r.describe();
            return o;
        }
        // The exit status is reread as signed 8 bits, so a returned -1 (status 255) comes back as
        // -1, and 253 as -3.
        o.rc = static_cast<int8_t>(r.exit_code);
        for (const sandbox::LogLine &line : r.log) {
            // Every message these functions log is expected at error priority.
            EXPECT_EQ(line.severity, LOG_ERR) << line.message;
            // Line numbers change with every edit; the rest of a message is the interface.
            o.log.push_back(
                std::regex_replace(line.message, std::regex("^([A-Za-z]+)\\([0-9]+\\): "), "$1(*): "));
        }
        return o;
    }
    // Reads partition n straight from the simulated chip at its flash offset, independent of the
    // device under test.
    std::vector<uint8_t> Part(int n) const
    {
        const flashsim::Partition &p = sim_->Layout().parts[n];
        return sim_->ChipBytes(p.flash_start, p.size);
    }

    std::unique_ptr<FlashSim> sim_;
    std::unique_ptr<sandbox::Device> dev_;
};

// The simulator's log from byte `from` on.
std::string LogSince(const FlashSim &sim, size_t from)
{
    // Callers save the log's size before a call, so their checks only see the operations that call
    // made.
    return sim.Log().substr(from);
}

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// One failing call: the fault to inject first (a control line or ""), the call, the one message.
struct FailCase {
    const char *what;
    // A simulator control line, such as "fail request 1 5". The last number is the errno that then
    // appears in the expected message.
    const char *fault;
    std::function<int()> call;
    std::string message;
};

// Reading information opens the device read-only and makes one MEMGETINFO request.
TEST_F(MtdTest, DeviceInfoReadsThePartitionReadOnly)
{
    Outcome o = Run([] {
        mtd_info_user i;
        if (VEXAMTDGetDeviceInfo("/dev/mtd2", &i, sizeof i) != 0)
            return -1;
        return i.size == 0x90000 && i.erasesize == 0x10000 && i.type == 3 && i.writesize == 1 ? 0 : 1;
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, IsEmpty());
    EXPECT_TRUE(Has(sim_->Log(), "open mtd2 O_RDONLY\nioctl mtd2 MEMGETINFO = 0\n")) << sim_->Log();
}

// The record is 64 bytes of 0xAA, and 64 is passed as its size. Bytes 32..63 must come back as
// zero, so the function clears the whole size the caller gives, not just the 32 bytes a record
// needs.
TEST_F(MtdTest, DeviceInfoClearsTheCallersWholeRecord)
{
    Outcome o = Run([] {
        uint8_t buf[64];
        memset(buf, 0xAA, sizeof buf);
        auto *info = reinterpret_cast<mtd_info_user *>(buf);
        if (VEXAMTDGetDeviceInfo("/dev/mtd3", info, sizeof buf) != 0)
            return -1;
        for (size_t i = 32; i < sizeof buf; ++i)
            if (buf[i] != 0)
                return 1;
        return info->size == 0x10000 ? 0 : 2;
    });
    EXPECT_EQ(o.rc, 0);
}

// One MEMERASE covering 0x0..0x90000, the whole of mtd2, followed by close. The neighbours mtd1
// and mtd3 must be unchanged.
TEST_F(MtdTest, EraseTurnsTheWholePartitionToErasedFlash)
{
    std::vector<uint8_t> before1 = Part(1), before3 = Part(3);
    size_t from = sim_->Log().size();
    Outcome o = Run([] { return VEXAMTDErasePartition("/dev/mtd2"); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, IsEmpty());
    EXPECT_TRUE(AllErased(Part(2)));
    EXPECT_EQ(Part(1), before1);
    EXPECT_EQ(Part(3), before3);
    EXPECT_TRUE(Has(LogSince(*sim_, from), "open mtd2 O_RDWR\nioctl mtd2 MEMGETINFO = 0\n"
                                           "ioctl mtd2 MEMERASE 0x0 0x90000 = 0\nclose mtd2\n"))
        << LogSince(*sim_, from);
}

// mtd2 is 0x90000 bytes. A range is accepted when its length is not 0 and start + length ≤
// 0x90000. For 0x80000 + 0xFFFF0000 the 32-bit sum wraps to 0x70000, which would fit, yet it is
// refused. The unaligned start 0x1000 passes this check and is then refused by the device with
// errno 22.
TEST_F(MtdTest, RangeEraseChecksTheRangeAgainstThePartition)
{
    struct Case {
        uint32_t start, length;
        int rc;
        std::string message; // "" when none
        bool sent;           // the erase request reached the device
    } cases[] = {
        {0x80000, 0x10000, 0, "", true}, // ends exactly at the partition's end
        {0x00000, 0x90000, 0, "", true},
        {0x10000, 0x20000, 0, "", true},
        {0x90000, 0x10000, -1, "VEXAMTDErasePartitionRange(*): parameter error", false},
        {0x10000, 0, -1, "VEXAMTDErasePartitionRange(*): parameter error", false},
        {0x00000, 0xA0000, -1, "VEXAMTDErasePartitionRange(*): parameter error", false},
        {0x80000, 0x20000, -1, "VEXAMTDErasePartitionRange(*): parameter error", false},
        {0x80000, 0xFFFF0000, -1, "VEXAMTDErasePartitionRange(*): parameter error", false},
        {0x01000, 0x10000, -1, "Could not erase MTD device: /dev/mtd2, errno = 22", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "+" << c.length);
        // A full chip image is taken before each case, so the comparison below also catches bytes
        // changed outside mtd2.
        std::vector<uint8_t> before = sim_->Image();
        size_t from = sim_->Log().size();
        Outcome o = Run([&] { return VEXAMTDErasePartitionRange("/dev/mtd2", c.start, c.length); });
        EXPECT_EQ(o.rc, c.rc);
        if (c.message.empty()) {
            EXPECT_THAT(o.log, IsEmpty());
        } else {
            EXPECT_THAT(o.log, ElementsAre(c.message));
        }
        EXPECT_EQ(Has(LogSince(*sim_, from), "MEMERASE"), c.sent) << LogSince(*sim_, from);
        std::vector<uint8_t> after = sim_->Image();
        // mtd2's offset on the chip in the standard layout.
        const uint64_t at = 0x140000;
        for (uint64_t i = 0; i < after.size(); ++i) {
            // The sum is done in 64 bits, so the wrapping case's bound does not wrap here. Bytes
            // are expected erased only when the call succeeded.
            bool erased = c.rc == 0 && i >= at + c.start && i < at + c.start + c.length;
            ASSERT_EQ(after[i], erased ? 0xFF : before[i]) << i;
        }
    }
}

// While mtd1 is locked, both kinds of erase fail with errno 30 and each logs one message. After an
// unlock, a range erase works. Locking again and then calling VEXAMTDUnlockPartition unlocks too,
// and the last whole erase supplies the result 0.
TEST_F(MtdTest, LockRefusesEraseUntilUnlocked)
{
    size_t from = sim_->Log().size();
    Outcome o = Run([] {
        if (VEXAMTDILock("/dev/mtd1", 1) != 0)
            return 1;
        if (VEXAMTDErasePartition("/dev/mtd1") != -1 ||
            VEXAMTDErasePartitionRange("/dev/mtd1", 0, 0x10000) != -1)
            return 2;
        if (VEXAMTDILock("/dev/mtd1", 2) != 0) // any flag but 1 unlocks
            return 3;
        if (VEXAMTDErasePartitionRange("/dev/mtd1", 0, 0x10000) != 0)
            return 4;
        if (VEXAMTDILock("/dev/mtd1", 1) != 0 || VEXAMTDUnlockPartition("/dev/mtd1") != 0)
            return 5;
        return VEXAMTDErasePartition("/dev/mtd1");
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, ElementsAre("Could not erase MTD device: /dev/mtd1, errno = 30",
                                   "Could not erase MTD device: /dev/mtd1, errno = 30"));
    std::string log = LogSince(*sim_, from);
    // The lock request covers the whole partition, 0x0..0x100000, as reported by MEMGETINFO just
    // before it.
    EXPECT_TRUE(
        Has(log, "open mtd1 O_RDWR\nioctl mtd1 MEMGETINFO = 0\nioctl mtd1 MEMLOCK 0x0 0x100000 = 0\n"))
        << log;
    EXPECT_TRUE(Has(log, "ioctl mtd1 MEMUNLOCK 0x0 0x100000 = 0\n")) << log;
    EXPECT_TRUE(AllErased(Part(1)));
}

// mtd2 keeps its base but grows to 0xA0000. The range 0x90000 + 0x10000 then ends exactly at the
// new size, which is where mtd3's 64 KiB lie. So mtd3 is erased while mtd4 is untouched.
TEST_F(MtdTest, GeometryRequestIsSeenThroughInformationAndErase)
{
    std::vector<uint8_t> before4 = Part(4);
    Outcome o = Run([] {
        // mtd2 takes over the space of mtd3.
        if (VEXAMTDModifyPartitionSize("/dev/mtd2", 0xF8140000, 0xA0000) != 0)
            return 1;
        mtd_info_user info;
        // The new size is visible through a fresh information request on the same path.
        if (VEXAMTDGetDeviceInfo("/dev/mtd2", &info, sizeof info) != 0 || info.size != 0xA0000)
            return 2;
        return VEXAMTDErasePartitionRange("/dev/mtd2", 0x90000, 0x10000);
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, IsEmpty());
    EXPECT_TRUE(AllErased(Part(3)));
    EXPECT_EQ(Part(4), before4);
    EXPECT_TRUE(Has(sim_->Log(), "open mtd2 O_RDWR\nioctl mtd2 SETGEOMETRY 0xf8140000 0xa0000 = 0\n"))
        << sim_->Log();
}

// The name is matched regardless of case: "zimage" is sent, but the record at index 1 keeps
// "zImage" and receives the new base, size and data length.
TEST_F(MtdTest, EntryRequestRewritesTheNamedDirectoryEntry)
{
    std::vector<uint8_t> before = Part(5);
    Outcome o = Run([] {
        FIS_ENTRY_INFO e{};
        strncpy(e.name, "zimage", sizeof e.name - 1);
        e.flash_base = 0xF8040000;
        e.size = 0xE0000;
        e.data_length = 0xABCDE;
        return VEXAMTDModifyFISEntry("/dev/mtd5", &e);
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, IsEmpty());
    std::vector<uint8_t> after = Part(5);
    FIS_DIR_ENTRY r;
    // Records are laid out back to back, so the second one starts sizeof r bytes into mtd5.
    memcpy(&r, after.data() + sizeof r, sizeof r);
    EXPECT_STREQ(r.name, "zImage");
    EXPECT_EQ(r.flash_base, 0xF8040000u);
    EXPECT_EQ(r.size, 0xE0000u);
    EXPECT_EQ(r.data_length, 0xABCDEu);
    EXPECT_TRUE(
        Has(sim_->Log(), "open mtd5 O_RDWR\nioctl mtd5 FISENTRY \"zimage\" 0xf8040000 0xe0000 0xabcde = 0"))
        << sim_->Log();
}

TEST_F(MtdTest, FailuresAreLoggedWithTheirMessages)
{
    auto entry = [](const char *name) {
        // Static, so the returned pointer outlives the lambda. Each call resets it before use.
        static FIS_ENTRY_INFO e;
        e = FIS_ENTRY_INFO{};
        strncpy(e.name, name, sizeof e.name - 1);
        return &e;
    };
    mtd_info_user info;
    // Every failure returns -1 with exactly one message. The unlock cases log under VEXAMTDILock's
    // name, so unlocking takes the lock path. A size of 0x1000000 passes the parameter check and
    // is refused by the device with errno 22.
    const std::vector<FailCase> cases = {
        // Information.
        {"info: record of 31 bytes", "", [&] { return VEXAMTDGetDeviceInfo("/dev/mtd1", &info, 31); },
         "VEXAMTDGetDeviceInfo(*): parameter error"},
        {"info: no device", "", [&] { return VEXAMTDGetDeviceInfo(nullptr, &info, 32); },
         "VEXAMTDGetDeviceInfo(*): parameter error"},
        {"info: no record", "", [&] { return VEXAMTDGetDeviceInfo("/dev/mtd1", nullptr, 32); },
         "VEXAMTDGetDeviceInfo(*): parameter error"},
        {"info: missing device", "", [&] { return VEXAMTDGetDeviceInfo("/dev/mtd9", &info, 32); },
         "VEXAMTDGetDeviceInfo(*): fail to open mtd device, errno = 2"},
        {"info: request fails", "fail request 1 5",
         [&] { return VEXAMTDGetDeviceInfo("/dev/mtd1", &info, 32); },
         "VEXAMTDGetDeviceInfo(*): fail to get mtd size, errno = 5"},
        // Whole erase.
        {"erase: no device", "", [] { return VEXAMTDErasePartition(nullptr); },
         "VEXAMTDErasePartition(*): parameter error"},
        {"erase: missing device", "", [] { return VEXAMTDErasePartition("/dev/mtd9"); },
         "VEXAMTDErasePartition(*): fail to open mtd device /dev/mtd9, errno = 2"},
        {"erase: information fails", "fail request 1 5", [] { return VEXAMTDErasePartition("/dev/mtd2"); },
         "VEXAMTDErasePartition(*): Could not get MTD device info for /dev/mtd2, errno = 5"},
        {"erase: erase fails", "fail erase 1 5", [] { return VEXAMTDErasePartition("/dev/mtd2"); },
         "Could not erase MTD device: /dev/mtd2, errno = 5"},
        // Range erase.
        {"range: no device", "", [] { return VEXAMTDErasePartitionRange(nullptr, 0, 0x10000); },
         "VEXAMTDErasePartitionRange(*): parameter error"},
        {"range: missing device", "", [] { return VEXAMTDErasePartitionRange("/dev/mtd9", 0, 0x10000); },
         "VEXAMTDErasePartitionRange(*): fail to open mtd device /dev/mtd9, errno = 2"},
        {"range: information fails", "fail request 1 5",
         [] { return VEXAMTDErasePartitionRange("/dev/mtd2", 0, 0x10000); },
         "VEXAMTDErasePartitionRange(*): Could not get MTD device info for /dev/mtd2, errno = 5"},
        {"range: erase fails", "fail erase 1 16",
         [] { return VEXAMTDErasePartitionRange("/dev/mtd2", 0, 0x10000); },
         "Could not erase MTD device: /dev/mtd2, errno = 16"},
        // Lock and unlock.
        {"lock: no device", "", [] { return VEXAMTDILock(nullptr, 1); }, "VEXAMTDILock(*): parameter error"},
        {"unlock: no device", "", [] { return VEXAMTDUnlockPartition(nullptr); },
         "VEXAMTDILock(*): parameter error"},
        {"lock: missing device", "", [] { return VEXAMTDILock("/dev/mtd9", 1); },
         "VEXAMTDILock(*): fail to open mtd device /dev/mtd9, errno = 2"},
        {"lock: information fails", "fail request 1 5", [] { return VEXAMTDILock("/dev/mtd1", 1); },
         "VEXAMTDILock(*): Could not get MTD device info for /dev/mtd1, errno = 5"},
        {"lock: request fails", "fail request 2 5", [] { return VEXAMTDILock("/dev/mtd1", 1); },
         "Could not lock/unlock MTD device: /dev/mtd1, errno = 5"},
        {"unlock: request fails", "fail request 2 1", [] { return VEXAMTDUnlockPartition("/dev/mtd1"); },
         "Could not lock/unlock MTD device: /dev/mtd1, errno = 1"},
        // Geometry.
        {"geometry: no device", "", [] { return VEXAMTDModifyPartitionSize(nullptr, 0xF8140000, 0x90000); },
         "VEXAMTDModifyPartitionSize(*): parameter error"},
        {"geometry: missing device", "",
         [] { return VEXAMTDModifyPartitionSize("/dev/mtd9", 0xF8140000, 0x90000); },
         "VEXAMTDModifyPartitionSize(*): fail to open mtd device /dev/mtd9, errno = 2"},
        {"geometry: refused", "",
         [] { return VEXAMTDModifyPartitionSize("/dev/mtd2", 0xF8140000, 0x1000000); },
         "Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 22"},
        // Directory entry.
        {"entry: no device", "", [&] { return VEXAMTDModifyFISEntry(nullptr, entry("zImage")); },
         "VEXAMTDModifyFISEntry(*): parameter error"},
        {"entry: no record", "", [] { return VEXAMTDModifyFISEntry("/dev/mtd5", nullptr); },
         "VEXAMTDModifyFISEntry(*): parameter error"},
        {"entry: missing device", "", [&] { return VEXAMTDModifyFISEntry("/dev/mtd9", entry("zImage")); },
         "VEXAMTDModifyFISEntry(*): fail to open mtd device /dev/mtd9, errno = 2"},
        {"entry: unknown name", "", [&] { return VEXAMTDModifyFISEntry("/dev/mtd5", entry("kernel")); },
         "VEXAMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd5 by ioctl, errno = 22"},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty fault string means no fault is injected.
        if (*c.fault != '\0') {
            ASSERT_TRUE(sim_->Control(c.fault));
        }
        std::vector<uint8_t> before = sim_->Image();
        Outcome o = Run(c.call);
        EXPECT_EQ(o.rc, -1);
        EXPECT_THAT(o.log, ElementsAre(c.message));
        // No failure may change any byte of the chip, even when it happens after the device was
        // opened.
        EXPECT_EQ(sim_->Image(), before);
        // Clears the injected faults so they do not carry into the next case.
        ASSERT_TRUE(sim_->Control("clear"));
    }
}

// Three refused calls sum to -3, the Run result seen below. The simulator log must show no open,
// so these parameter checks come before the device is opened.
TEST_F(MtdTest, ParameterErrorsDoNotOpenTheDevice)
{
    mtd_info_user info;
    size_t from = sim_->Log().size();
    Outcome o = Run([&] {
        return VEXAMTDGetDeviceInfo("/dev/mtd1", &info, 31) + VEXAMTDErasePartitionRange("/dev/mtd1", 0, 0) +
               VEXAMTDModifyFISEntry("/dev/mtd5", nullptr);
    });
    EXPECT_EQ(o.rc, -3);
    EXPECT_FALSE(Has(LogSince(*sim_, from), "open")) << LogSince(*sim_, from);
}

// A null buffer of size 0 returns the count (6) and the byte total (6 * 256). A buffer of exactly
// that total then receives the six records. Records are read one 256-byte read at a time from
// offset 0.
TEST_F(MtdTest, DirectoryReaderCountsThenFills)
{
    Outcome o = Run([] {
        int32_t total = -1;
        int count = VEXAMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &total);
        if (count != 6 || total != 6 * 256)
            return 1;
        // Seven records, all set to 0xEE, so a write past the sixth would show in records[6].
        std::vector<FIS_DIR_ENTRY> records(7);
        memset(records.data(), 0xEE, records.size() * sizeof records[0]);
        total = -1;
        if (VEXAMTDGetPartitionInfo("/dev/mtd5", records.data(), 6 * 256, &total) != 6 || total != 6 * 256)
            return 2;
        if (static_cast<uint8_t>(records[6].name[0]) != 0xEE)
            return 3; // nothing written past the records
        const char *names[] = {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"};
        for (int i = 0; i < 6; ++i)
            if (strcmp(records[i].name, names[i]) != 0)
                return 10 + i;
        if (records[2].flash_base != 0xF8140000 || records[2].size != 0x90000 ||
            records[2].data_length != 0x90000 || records[2].mem_base != 0x8000)
            return 4;
        // A larger buffer is fine too.
        return VEXAMTDGetPartitionInfo("/dev/mtd5", records.data(), 7 * 256, &total) == 6 ? 0 : 5;
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, IsEmpty());
    EXPECT_TRUE(Has(sim_->Log(), "open mtd5 O_RDONLY\nread mtd5 0x0 256 = 256\n")) << sim_->Log();
}

// With one byte short of six records, the first five are copied, the sixth slot is left as it was,
// and the call returns -1.
TEST_F(MtdTest, DirectoryReaderStopsBeforeTheLastRecordThatDoesNotFit)
{
    Outcome o = Run([] {
        std::vector<FIS_DIR_ENTRY> records(6);
        memset(records.data(), 0xEE, records.size() * sizeof records[0]);
        int32_t total = -1;
        if (VEXAMTDGetPartitionInfo("/dev/mtd5", records.data(), 6 * 256 - 1, &total) != -1)
            return 1;
        if (strcmp(records[4].name, "RedBoot Config") != 0)
            return 2;
        return static_cast<uint8_t>(records[5].name[0]) == 0xEE ? 0 : 3;
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, ElementsAre("VEXAMTDGetPartitionInfo(*): not enough memory"));
}

// "RD.GZ" matches "rd.gz" regardless of case, and the record keeps its stored name. After mtd5 is
// moved, the reader follows the new geometry and finds no records.
TEST_F(MtdTest, DirectoryReaderSeesTheDeviceKernelsRequests)
{
    Outcome o = Run([] {
        FIS_ENTRY_INFO e{};
        strncpy(e.name, "RD.GZ", sizeof e.name - 1);
        e.flash_base = 0xF8140000;
        e.size = 0x80000;
        e.data_length = 0x7FFFF;
        if (VEXAMTDModifyFISEntry("/dev/mtd5", &e) != 0)
            return 1;
        FIS_DIR_ENTRY records[6];
        int32_t total = 0;
        if (VEXAMTDGetPartitionInfo("/dev/mtd5", records, sizeof records, &total) != 6)
            return 2;
        if (strcmp(records[2].name, "rd.gz") != 0 || records[2].size != 0x80000 ||
            records[2].data_length != 0x7FFFF)
            return 3;
        // Moving the directory's partition onto erased flash leaves an empty directory.
        if (VEXAMTDModifyPartitionSize("/dev/mtd5", 0xF81E0000, 0x10000) != 0)
            return 4;
        return VEXAMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &total) == 0 && total == 0 ? 0 : 5;
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, IsEmpty());
}

// With no records, the first record slot of the directory is erased flash.
class MtdEmptyDirectoryTest : public MtdTest {
    void Customize(flashsim::ChipLayout &layout) override { layout.records.clear(); }
};

TEST_F(MtdEmptyDirectoryTest, FirstRecordErasedGivesAnEmptyDirectory)
{
    Outcome o = Run([] {
        int32_t total = -1;
        if (VEXAMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &total) != 0 || total != 0)
            return 1;
        // The caller's buffer of the queried size 0 is then a parameter error.
        FIS_DIR_ENTRY record;
        // total is 0 here, and a real buffer with size 0 is refused. Size 0 is accepted only
        // together with a null buffer.
        return VEXAMTDGetPartitionInfo("/dev/mtd5", &record, total, &total) == -1 ? 0 : 2;
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_THAT(o.log, ElementsAre("VEXAMTDGetPartitionInfo(*): parameter error"));
}

// The directory fills all of mtd5 with no erased record to end it, so the reader runs off the
// partition's end.
class MtdNoEndMarkTest : public MtdTest {
    void Customize(flashsim::ChipLayout &layout) override
    {
        // Records up to the partition's very end, none of them erased.
        layout.end_mark = false;
        // 0x10000 / 256 gives 256 records, exactly enough to fill the 64 KiB partition.
        while (layout.records.size() < 0x10000 / sizeof(FIS_DIR_ENTRY))
            layout.records.push_back(flashsim::RecordFor(layout.parts[3]));
    }
};

TEST_F(MtdNoEndMarkTest, DirectoryWithoutEndMarkFailsAtThePartitionsEnd)
{
    Outcome o = Run([] {
        int32_t total = -7;
        int rc = VEXAMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &total);
        // The failing call must leave the caller's total as it was (-7).
        return rc == -1 && total == -7 ? 0 : 1;
    });
    EXPECT_EQ(o.rc, 0);
    ASSERT_EQ(o.log.size(), 1u);
    EXPECT_THAT(o.log[0],
                testing::StartsWith("VEXAMTDGetPartitionInfo(*): failed to read from /dev/mtd5(errno = "));
    // The read at offset 0x10000, just past the last record, returns 0 bytes, and that is what
    // fails.
    EXPECT_TRUE(Has(sim_->Log(), "read mtd5 0x10000 256 = 0\n")) << "read up to the end";
}

// Parameter checks refuse a null device, a null total, a buffer with size 0 or a negative size,
// and a size given with no buffer. A missing device fails at open with errno 2.
TEST_F(MtdTest, DirectoryReaderFailures)
{
    FIS_DIR_ENTRY records[8];
    int32_t total = 0;
    const std::vector<FailCase> cases = {
        {"no device", "", [&] { return VEXAMTDGetPartitionInfo(nullptr, nullptr, 0, &total); },
         "VEXAMTDGetPartitionInfo(*): parameter error"},
        {"no total", "", [&] { return VEXAMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, nullptr); },
         "VEXAMTDGetPartitionInfo(*): parameter error"},
        {"buffer of size 0", "", [&] { return VEXAMTDGetPartitionInfo("/dev/mtd5", records, 0, &total); },
         "VEXAMTDGetPartitionInfo(*): parameter error"},
        {"buffer of negative size", "",
         [&] { return VEXAMTDGetPartitionInfo("/dev/mtd5", records, -256, &total); },
         "VEXAMTDGetPartitionInfo(*): parameter error"},
        {"size without buffer", "",
         [&] { return VEXAMTDGetPartitionInfo("/dev/mtd5", nullptr, 256, &total); },
         "VEXAMTDGetPartitionInfo(*): parameter error"},
        {"missing device", "", [&] { return VEXAMTDGetPartitionInfo("/dev/mtd9", nullptr, 0, &total); },
         "VEXAMTDGetPartitionInfo(*): fail to open mtd device, errno = 2"},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = Run(c.call);
        EXPECT_EQ(o.rc, -1);
        EXPECT_THAT(o.log, ElementsAre(c.message));
    }
    // A failing read of the third record.
    ASSERT_TRUE(sim_->Control("fail read 3 5"));
    Outcome o = Run([&] { return VEXAMTDGetPartitionInfo("/dev/mtd5", records, sizeof records, &total); });
    EXPECT_EQ(o.rc, -1);
    ASSERT_EQ(o.log.size(), 1u);
    EXPECT_THAT(o.log[0],
                testing::StartsWith("VEXAMTDGetPartitionInfo(*): failed to read from /dev/mtd5(errno = "));
}

} // namespace
