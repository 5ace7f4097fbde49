// The power controller as the device drives it: the schedule and commands on the hardware-control
// device (a file at "/dev/vexabios" whose requests the stand-in answers and logs) and, on serial
// models, the characters that reach a pseudo-terminal bound at "/dev/ttyS1".
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"
#include "vexabios_stand_in.h"

namespace {
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Request numbers as logged in hex. The schedule request carries a 308-byte record and the command
// request a 136-byte one.
constexpr unsigned long kSchedule = 0xc1344b13;
constexpr unsigned long kCommand = 0xc0884b01;

// Fields are in the order their bytes sit in each 3-byte schedule entry.
struct Entry {
    int minute, hour, mask;
    bool operator==(const Entry &) const = default;
};

// gtest printer, so mismatched entry vectors show as hour:minute and mask.
void PrintTo(const Entry &e, std::ostream *os)
{
    *os << e.hour << ":" << e.minute << " mask 0x" << std::hex << e.mask << std::dec;
}

// count follows the vector size, and enabled is set as given. Values are narrowed to bytes, so a
// mask of 0xFF fits.
AUTO_POWER_ON_SCHEDULE Schedule(int32_t enabled, const std::vector<Entry> &entries)
{
    AUTO_POWER_ON_SCHEDULE s{};
    s.count = static_cast<int32_t>(entries.size());
    s.enabled = enabled;
    for (size_t i = 0; i < entries.size(); ++i) {
        s.entries[i] = {static_cast<uint8_t>(entries[i].minute), static_cast<uint8_t>(entries[i].hour),
                        static_cast<uint8_t>(entries[i].mask)};
    }
    return s;
}

// Little-endian; the top byte is widened to unsigned before the 24-bit shift so that a byte of
// 0x80 or more does not overflow int. Bytes 01 00 00 00 give 1.
int32_t Le32(const std::vector<unsigned char> &b, size_t at)
{
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

// The count, flag and entries in use of a schedule as the device received it.
struct Sent {
    // -1 stays when the record has the wrong size.
    int32_t count = -1, enabled = -1;
    std::vector<Entry> entries;
    bool restZero = true; // every byte past the entries in use is 0
};

Sent ParseSchedule(const std::vector<unsigned char> &b)
{
    Sent s;
    // 308 = 4 for count + 4 for the flag + 100 entries of 3 bytes.
    if (b.size() != 308) {
        return s;
    }
    s.count = Le32(b, 0);
    s.enabled = Le32(b, 4);
    // A count outside 0..100 is read as 0 entries, so the loop never reads past the record, and
    // restZero then covers every entry.
    const size_t used = s.count >= 0 && s.count <= 100 ? static_cast<size_t>(s.count) : 0;
    for (size_t i = 0; i < used; ++i) {
        s.entries.push_back({b[8 + 3 * i], b[8 + 3 * i + 1], b[8 + 3 * i + 2]});
    }
    for (size_t i = 8 + 3 * used; i < b.size(); ++i) {
        s.restZero = s.restZero && b[i] == 0;
    }
    return s;
}

// A controller command record as the device received it.
struct SentCommand {
    uint32_t code = 0;
    int32_t length = 0;
    std::vector<unsigned char> data;
};

SentCommand ParseCommand(const std::vector<unsigned char> &b)
{
    SentCommand c;
    // 136 = 4 for code + 4 for length + 128 bytes of data. Any other size leaves code 0, length 0
    // and empty data.
    if (b.size() == 136) {
        c.code = static_cast<uint32_t>(Le32(b, 0));
        c.length = Le32(b, 4);
        c.data.assign(b.begin() + 8, b.end());
    }
    return c;
}

// Runs fn in the device with the stand-in's pauses faked; fn prints what it wants checked.
sandbox::Result RunWithStandIn(sandbox::Device &dev, const std::function<void()> &fn)
{
    // fn is captured by reference; run must finish before this returns. With fakePauses set,
    // pauses show up in r.out for standin::Pauses to read.
    return dev.run([&] {
        standin::controls().fakePauses = true;
        fn();
        return 0;
    });
}

void PrintRc(int rc)
{
    // The failure code is read only when rc is nonzero; success prints 0 whatever the record
    // holds.
    std::printf("rc=%d err=%x\n", rc, rc == 0 ? 0u : VLIBCErrGet());
}

// ---- The schedule ----

struct ConvertCase {
    const char *name;
    const char *tz;
    time_t now;
    std::vector<Entry> local;
    std::vector<Entry> utc;
};

TEST(PowerScheduleSandbox, LocalTimesReachTheControllerInUtc)
{
    SANDBOX_REQUIRE();
    // Two fixed instants, one in summer time and one in winter.
    const time_t summer = standin::Utc(2026, 7, 1, 12, 0, 0);
    const time_t winter = standin::Utc(2026, 1, 15, 12, 0, 0);
    const char *cet = "CET-1CEST,M3.5.0,M10.5.0/3";
    // Bits 0 to 6 are weekdays. A shift into the previous day moves each bit down one, with bit 0
    // wrapping to bit 6; a shift into the next day moves each up, with bit 6 wrapping to 0.
    // Traced: 3:20 at +5:30 gives 21:50 the day before, and 0x01 becomes 0x40. 20:00 at -10 gives
    // 6:00 the next day, and 0x41 becomes 0x03. Bit 7 is dropped.
    const ConvertCase cases[] = {
        {"5h30 east", "IST-5:30", winter, {{10, 8, 0x04}, {20, 3, 0x01}}, {{40, 2, 0x04}, {50, 21, 0x40}}},
        {"3h30 west", "NST3:30", winter, {{45, 23, 0x40}}, {{15, 3, 0x01}}},
        {"1h east in summer", cet, summer, {{30, 1, 0x08}}, {{30, 23, 0x04}}},
        {"1h east in winter", cet, winter, {{30, 1, 0x08}}, {{30, 0, 0x08}}},
        // Summer time is judged now, not at the scheduled day.
        {"1h east in winter, summer date irrelevant", cet, winter, {{30, 0, 0x7F}}, {{30, 23, 0x7F}}},
        {"UTC keeps the times, drops bit 7",
         "UTC0",
         winter,
         {{0, 12, 0xFF}, {59, 23, 0x2A}},
         {{0, 12, 0x7F}, {59, 23, 0x2A}}},
        {"5h45 east, both ends of the week", "NPT-5:45", winter, {{10, 0, 0x41}}, {{25, 18, 0x60}}},
        {"10h west, next day",
         "HST10",
         winter,
         {{0, 20, 0x41}, {5, 13, 0x01}},
         {{0, 6, 0x03}, {5, 23, 0x01}}},
    };
    sandbox::Device dev;
    // Requests reach the device only while this file exists.
    dev.file("/dev/vexabios", "");
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.name);
        const AUTO_POWER_ON_SCHEDULE in = Schedule(1, c.local);
        const sandbox::Result r = RunWithStandIn(dev, [&] {
            // TZ and the clock are set inside the run, so each case sees only its own. The clock
            // instant decides whether summer time applies.
            setenv("TZ", c.tz, 1);
            standin::controls().now = c.now;
            PrintRc(VEXAExternalAutoPowerOnHwSet(&in));
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_THAT(r.out, StartsWith("ioctl ")) << r.out;
        EXPECT_NE(r.out.find("rc=0 "), std::string::npos) << r.out;
        const std::vector<standin::Request> reqs = standin::Requests(r.out);
        // Two requests in order: the converted schedule, then the schedule-on command with length
        // 0.
        ASSERT_EQ(reqs.size(), 2u) << r.out;
        ASSERT_EQ(reqs[0].request, kSchedule);
        const Sent sent = ParseSchedule(reqs[0].bytes);
        EXPECT_EQ(sent.count, static_cast<int32_t>(c.local.size()));
        EXPECT_EQ(sent.enabled, 1);
        EXPECT_EQ(sent.entries, c.utc);
        EXPECT_TRUE(sent.restZero);
        ASSERT_EQ(reqs[1].request, kCommand);
        EXPECT_EQ(ParseCommand(reqs[1].bytes).code, VEXA_HW_CMD_SCHEDULE_ON);
        EXPECT_EQ(ParseCommand(reqs[1].bytes).length, 0);
    }
}

TEST(PowerScheduleSandbox, OffOrEmptySchedulesAndTheirCommand)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/dev/vexabios", "");

    // Off: the caller's record goes as it is, entries beyond the count included.
    AUTO_POWER_ON_SCHEDULE off = Schedule(0, {{10, 8, 0x04}, {20, 3, 0x81}});
    // Entry 7 lies beyond count 2; the byte comparison shows it is still sent.
    off.entries[7] = {1, 2, 3};
    sandbox::Result r = RunWithStandIn(dev, [&] {
        setenv("TZ", "IST-5:30", 1);
        PrintRc(VEXAExternalAutoPowerOnHwSet(&off));
    });
    std::vector<standin::Request> reqs = standin::Requests(r.out);
    ASSERT_EQ(reqs.size(), 2u) << r.out;
    const auto *raw = reinterpret_cast<const unsigned char *>(&off);
    // Byte for byte the caller's record. Even with TZ at +5:30 nothing is converted, and the 0x81
    // mask keeps bit 7.
    EXPECT_EQ(reqs[0].bytes, std::vector<unsigned char>(raw, raw + sizeof off));
    EXPECT_EQ(ParseCommand(reqs[1].bytes).code, VEXA_HW_CMD_SCHEDULE_OFF);
    EXPECT_NE(r.out.find("rc=0 "), std::string::npos) << r.out;

    // On with no entries: a zeroed record with the count and the flag; leftovers are not sent.
    AUTO_POWER_ON_SCHEDULE empty = Schedule(1, {});
    // A leftover entry beyond count 0, which must not reach the device.
    empty.entries[0] = {5, 5, 5};
    r = RunWithStandIn(dev, [&] { PrintRc(VEXAExternalAutoPowerOnHwSet(&empty)); });
    reqs = standin::Requests(r.out);
    ASSERT_EQ(reqs.size(), 2u) << r.out;
    const Sent sent = ParseSchedule(reqs[0].bytes);
    EXPECT_EQ(sent.count, 0);
    EXPECT_EQ(sent.enabled, 1);
    EXPECT_TRUE(sent.restZero);
    EXPECT_EQ(ParseCommand(reqs[1].bytes).code, VEXA_HW_CMD_SCHEDULE_ON);
}

TEST(PowerScheduleSandbox, FailuresSendNothingFurther)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/dev/vexabios", "");
    const AUTO_POWER_ON_SCHEDULE good = Schedule(1, {{0, 12, 1}});
    AUTO_POWER_ON_SCHEDULE tooMany = Schedule(1, {});
    // 101 entries would not fit the 100-entry record.
    tooMany.count = 101;
    AUTO_POWER_ON_SCHEDULE negative = Schedule(1, {});
    negative.count = -1;
    // The first entry is valid, but the bad second one rejects the whole schedule.
    const AUTO_POWER_ON_SCHEDULE badMinute = Schedule(1, {{0, 12, 1}, {60, 12, 1}});
    const AUTO_POWER_ON_SCHEDULE badHour = Schedule(1, {{0, 24, 1}});

    struct Case {
        const char *name;
        const AUTO_POWER_ON_SCHEDULE *schedule;
        unsigned long failRequest;
        const char *out; // the requests made and the result
    } cases[] = {
        {"no schedule", nullptr, 0, "rc=-1 err=d00\n"},
        {"count past the record", &tooMany, 0, "rc=-1 err=d00\n"},
        {"negative count", &negative, 0, "rc=-1 err=d00\n"},
        {"minute 60", &badMinute, 0, "rc=-1 err=d00\n"},
        {"hour 24", &badHour, 0, "rc=-1 err=d00\n"},
        {"schedule refused: no command", &good, kSchedule, "ioctl c1344b13 \nrc=-1 err=0\n"},
        {"command refused: not reported", &good, kCommand, "ioctl c1344b13 \nioctl c0884b01 \nrc=0 err=0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const sandbox::Result r = RunWithStandIn(dev, [&] {
            setenv("TZ", "UTC0", 1);
            // 0 refuses no request.
            standin::controls().failRequest = c.failRequest;
            PrintRc(VEXAExternalAutoPowerOnHwSet(c.schedule));
        });
        // The request lines without their bytes: which requests were made, in order.
        std::string shape;
        // Only the request numbers are kept, so the case checks which requests were made and in
        // what order, not their bytes.
        for (const standin::Request &req : standin::Requests(r.out)) {
            char line[32];
            std::snprintf(line, sizeof line, "ioctl %lx \n", req.request);
            shape += line;
        }
        // Everything from the rc line on is appended unchanged.
        shape += r.out.substr(r.out.find("rc="));
        EXPECT_EQ(shape, c.out) << r.out;
    }

    // Without the device file the call fails, and no request and no failure code are printed.
    dev.remove("/dev/vexabios");
    const sandbox::Result r = RunWithStandIn(dev, [&] { PrintRc(VEXAExternalAutoPowerOnHwSet(&good)); });
    EXPECT_EQ(r.out, "rc=-1 err=0\n");
}

// ---- Commands on the hardware-control device ----

TEST(PowerCommandSandbox, RecordCarriesCodeLengthAndText)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/dev/vexabios", "");
    // 250 bytes, passed with length 200.
    const std::string longText(250, 'x');
    struct Case {
        const char *name;
        uint32_t code;
        int32_t length;
        const char *data;
        size_t dataSize;  // bytes of data to pass (for embedded NULs)
        std::string text; // the data field up to its trailing zeros
    } cases[] = {
        {"plain", 0x5206, 3, "abcdef", 6, "abc"},
        {"stops at NUL", 0x4002, 5, "ab\0cd", 5, "ab"},
        {"200 bytes: 127 copied", 0x1005, 200, longText.c_str(), longText.size(), std::string(127, 'x')},
        {"no data", 0x5700, 0, nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const sandbox::Result r =
            RunWithStandIn(dev, [&] { PrintRc(VEXAHwCommandSend(c.code, c.length, c.data)); });
        const std::vector<standin::Request> reqs = standin::Requests(r.out);
        ASSERT_EQ(reqs.size(), 1u) << r.out;
        EXPECT_EQ(reqs[0].request, kCommand);
        const SentCommand cmd = ParseCommand(reqs[0].bytes);
        EXPECT_EQ(cmd.code, c.code);
        EXPECT_EQ(cmd.length, c.length);
        // 128 zero bytes with the text at the start: the data field is always zero-filled.
        std::vector<unsigned char> expected(128, 0);
        std::memcpy(expected.data(), c.text.data(), c.text.size());
        EXPECT_EQ(cmd.data, expected);
        EXPECT_NE(r.out.find("rc=0 "), std::string::npos) << r.out;
    }
}

TEST(PowerCommandSandbox, NothingSentOrFailureReported)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/dev/vexabios", "");
    sandbox::Result r = RunWithStandIn(dev, [] {
        // A negative length returns 0 and sends nothing.
        std::printf("negative=%d\n", VEXAHwCommandSend(0x5700, -1, "x"));
        std::printf("missing data=%d\n", VEXAHwCommandSend(0x5700, 4, nullptr));
        // -1 even with a negative length, so null data with a negative length fails rather than
        // being skipped.
        std::printf("missing data, negative=%d\n", VEXAHwCommandSend(0x5700, -1, nullptr));
        standin::controls().failRequest = kCommand;
        // Length 0 with null data is sent; the refused request turns into -1.
        std::printf("refused=%d\n", VEXAHwCommandSend(0x5700, 0, nullptr));
    });
    // Only the refused command reached the device: code 0x5700, length 0, no text.
    const std::string record = "00570000"
                               "00000000" +
                               std::string(2 * 128, '0');
    EXPECT_EQ(r.out, "negative=0\nmissing data=-1\nmissing data, negative=-1\n"
                     "ioctl c0884b01 " +
                         record + "\nrefused=-1\n");

    dev.remove("/dev/vexabios");
    r = RunWithStandIn(dev, [] { std::printf("no device=%d\n", VEXAHwCommandSend(0x5700, 0, nullptr)); });
    EXPECT_EQ(r.out, "no device=-1\n");
}

// ---- Commands on the serial port ----

// A pseudo-terminal standing in for the second serial port; the test keeps both ends open.
class SerialPort {
  public:
    SerialPort()
    {
        // On any failure here slave_ stays -1, so ok() is false and SerialModel skips.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        slavePath_ = ptsname(master_);
        slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
        // Start from settings the setup must undo.
        termios tio{};
        tcgetattr(slave_, &tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        // 7 bits, parity, two stop bits and hardware flow control, all of which the later checks
        // expect to be cleared.
        tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
        tio.c_lflag |= ICANON | ECHO | ISIG;
        // OPOST is the one setting the later checks expect to survive.
        tio.c_oflag |= OPOST;
        tcsetattr(slave_, TCSANOW, &tio);
    }
    ~SerialPort()
    {
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    // Only the slave end is checked, since it is opened only after the master end succeeds.
    bool ok() const { return slave_ >= 0; }
    const std::string &slavePath() const { return slavePath_; }
    int slave() const { return slave_; }
    // Everything written to the port so far.
    std::string Drain()
    {
        std::string got;
        // The master end is made non-blocking for the read, so the loop ends on an empty buffer
        // instead of waiting; the old flags are restored after.
        const int flags = fcntl(master_, F_GETFL);
        fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        char buf[256];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<size_t>(n));
        }
        fcntl(master_, F_SETFL, flags);
        return got;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

class SerialModel : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        if (!port_.ok()) {
            GTEST_SKIP() << "no pseudo-terminal to stand in for the serial port";
        }
        // supportuart2="yes" sends commands to the serial port. The device file is still needed,
        // because the schedule record still goes to it.
        dev_.file("/etc.defaults/vexainfo.conf", "supportuart2=\"yes\"\n").file("/dev/vexabios", "");
    }
    // Constructed before SetUp runs, so the pseudo-terminal is opened even when the sandbox check
    // then skips.
    SerialPort port_;
    sandbox::Device dev_;
};

TEST_F(SerialModel, CommandsBecomeCharacters)
{
    // The slave end appears at /dev/ttyS1 inside the device.
    dev_.bind(port_.slavePath(), "/dev/ttyS1");
    struct Case {
        uint32_t code;
        std::string sent;
        std::vector<std::string> pauses;
    } cases[] = {
        {0x5206, "LA2", {}},
        {0x5100, "B", {}},
        {0x5801, "t", {}},
        {0x5301, "3", {"usleep 1200000"}},
        {0x5302, "2", {"usleep 600000"}},
        {0x1005, "8", {}},
        {0x0801, "8", {}},
        {0x0905, ";", {}},
        {0x11AA, ";", {}},
        {0x5208, std::string(1, '\0'), {}}, // a family the table knows, a member it does not
        {0x12345, std::string(1, '\0'), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        const sandbox::Result r =
            RunWithStandIn(dev_, [&] { std::printf("rc=%d\n", VEXAHwCommandSend(c.code, 5, "hello")); });
        EXPECT_THAT(standin::Pauses(r.out), testing::ElementsAreArray(c.pauses));
        EXPECT_NE(r.out.find("rc=0\n"), std::string::npos) << r.out;
        // On serial models a command makes no request on the hardware-control device.
        EXPECT_TRUE(standin::Requests(r.out).empty()) << r.out;
        // Drained after every case, so each case sees only its own characters.
        EXPECT_EQ(port_.Drain(), c.sent);
    }

    // The line as the controller needs it; output processing left as it was.
    termios tio{};
    ASSERT_EQ(tcgetattr(port_.slave(), &tio), 0);
    // 9600 baud, 8 data bits, no parity, one stop bit, no flow control and no local modes, with
    // receiving enabled and modem lines ignored.
    EXPECT_EQ(cfgetispeed(&tio), B9600);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_NE(tio.c_oflag & OPOST, 0u);

    // The schedule still goes to the hardware-control device; its command to the port.
    const AUTO_POWER_ON_SCHEDULE s = Schedule(1, {{0, 12, 1}});
    const sandbox::Result r = RunWithStandIn(dev_, [&] {
        setenv("TZ", "UTC0", 1);
        std::printf("rc=%d\n", VEXAExternalAutoPowerOnHwSet(&s));
    });
    const std::vector<standin::Request> reqs = standin::Requests(r.out);
    ASSERT_EQ(reqs.size(), 1u) << r.out;
    EXPECT_EQ(reqs[0].request, kSchedule);
    // The schedule-on command reaches the port as "s".
    EXPECT_EQ(port_.Drain(), "s");
}

TEST_F(SerialModel, PortFailuresAreLogged)
{
    // No bind, so /dev/ttyS1 does not exist and the open fails with errno 2, logged at error
    // level.
    sandbox::Result r =
        RunWithStandIn(dev_, [] { std::printf("rc=%d\n", VEXAHwCommandSend(0x5700, 0, nullptr)); });
    EXPECT_EQ(r.out, "rc=-1\n");
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].severity, LOG_ERR);
    EXPECT_EQ(r.log[0].message, "open uart2 error, error=(2)No such file or directory");

    // A port that takes no byte.
    dev_.bind("/dev/full", "/dev/ttyS1");
    r = RunWithStandIn(dev_, [] { std::printf("rc=%d\n", VEXAHwCommandSend(0x5700, 0, nullptr)); });
    EXPECT_EQ(r.out, "rc=-1\n");
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_THAT(r.log[0].message, StartsWith("write to uart2 error, error=("));
}

} // namespace
