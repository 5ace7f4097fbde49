// The serial-number readers read fixed kernel files: the device's /proc/sys/kernel is a small
// tmpfs in the sandbox, so each case writes the kernel's answer there and reads it in the root.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "sandbox.h"

namespace {

constexpr const char *kSerialFile = "/proc/sys/kernel/vexa_serial";
constexpr const char *kCustomFile = "/proc/sys/kernel/vexa_custom_serial";
constexpr const char *kAltFile = "/usr/vexa/etc/vexadkxr/serial";

// A device whose kernel files can be written by the test.
struct SerialDevice {
    sandbox::Device dev;
    SerialDevice() { dev.volume("/proc/sys/kernel", 1 << 20); }
};

// Prints "result|text|code" of one reader call with a buffer of cbSize bytes, first filled with
// 'x' so that an untouched or a cleared buffer shows.
template <typename Reader> sandbox::Result Read(sandbox::Device &dev, int32_t cbSize, Reader reader)
{
    return dev.run([=] {
        VLIBCErrSet(0, "", 0);
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        int rc = reader(buf, cbSize);
        bool untouched = true, cleared = cbSize > 0;
        for (size_t i = 0; i < sizeof buf; ++i)
            untouched = untouched && buf[i] == 'x';
        for (int32_t i = 0; i < cbSize; ++i)
            cleared = cleared && buf[i] == '\0';
        std::string text = untouched ? "<untouched>"
                           : cleared ? "<cleared>"
                                     : std::string(buf, strnlen(buf, sizeof buf));
        std::printf("%d|%s|0x%04X", rc, text.c_str(), VLIBCErrGet());
        return 0;
    });
}

struct FitCase {
    const char *content;
    int32_t cbSize;
    const char *expected;
};

TEST(DeviceSerialSandbox, ReadsTheKernelFileIntoBuffersThatFit)
{
    SANDBOX_REQUIRE();
    const std::string s35(35, 'S');
    const FitCase cases[] = {
        {"ABCDEFGHIJ\n", 36, "0|ABCDEFGHIJ|0x0000"},
        {"ABCDEFGHIJ", 36, "0|ABCDEFGHIJ|0x0000"},
        {"ABCDEFGHIJ\n", 11, "0|ABCDEFGHIJ|0x0000"},
        // Too small: an empty text and a failure, never a cut serial number.
        {"ABCDEFGHIJ\n", 10, "-1|<cleared>|0x0D00"},
        {"ABCDEFGHIJ\n\n", 36, "0|ABCDEFGHIJ\n|0x0000"},
        {"", 36, "0||0x0000"},
    };
    SerialDevice d;
    for (const FitCase &c : cases) {
        d.dev.file(kSerialFile, c.content);
        sandbox::Result r = Read(d.dev, c.cbSize, DeviceSerialNumberGet);
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected) << "content " << c.content << " size " << c.cbSize;
        EXPECT_TRUE(r.log.empty());
    }
    // The single read of 35 bytes stops before the line feed of a 35-byte serial number.
    d.dev.file(kSerialFile, s35 + "\n");
    EXPECT_EQ(Read(d.dev, 36, DeviceSerialNumberGet).out, "0|" + s35 + "|0x0000");
    EXPECT_EQ(Read(d.dev, 35, DeviceSerialNumberGet).out, "-1|<cleared>|0x0D00");
    d.dev.file(kSerialFile, s35 + "TAIL\n");
    EXPECT_EQ(Read(d.dev, 36, DeviceSerialNumberGet).out, "0|" + s35 + "|0x0000");
}

TEST(DeviceSerialSandbox, EachTypeReadsItsOwnFile)
{
    SANDBOX_REQUIRE();
    SerialDevice d;
    d.dev.file(kSerialFile, "PLAIN01\n").file(kCustomFile, "CUSTOM01\n");
    EXPECT_EQ(Read(d.dev, 36, DeviceSerialNumberGet).out, "0|PLAIN01|0x0000");
    EXPECT_EQ(Read(d.dev, 36, DeviceCustomSerialGet).out, "0|CUSTOM01|0x0000");
    EXPECT_EQ(Read(d.dev, 36, [](char *b, int32_t n) { return DeviceSerialRead(b, n, 0); }).out,
              "0|PLAIN01|0x0000");
    EXPECT_EQ(Read(d.dev, 36, [](char *b, int32_t n) { return DeviceSerialRead(b, n, 1); }).out,
              "0|CUSTOM01|0x0000");
}

TEST(DeviceSerialSandbox, FailuresAndWhatTheyRecord)
{
    SANDBOX_REQUIRE();
    SerialDevice d;
    d.dev.file(kSerialFile, "PLAIN01\n");
    // Type out of range: -1, nothing recorded, buffer untouched.
    EXPECT_EQ(Read(d.dev, 36, [](char *b, int32_t n) { return DeviceSerialRead(b, n, 2); }).out,
              "-1|<untouched>|0x0000");
    EXPECT_EQ(Read(d.dev, 36, [](char *b, int32_t n) { return DeviceSerialRead(b, n, -1); }).out,
              "-1|<untouched>|0x0000");
    // Bad buffer arguments: -1 with 0x0D00.
    EXPECT_EQ(Read(d.dev, 0, DeviceSerialNumberGet).out, "-1|<untouched>|0x0D00");
    EXPECT_EQ(Read(d.dev, -1, DeviceCustomSerialGet).out, "-1|<untouched>|0x0D00");
    sandbox::Result r = d.dev.run([] {
        VLIBCErrSet(0, "", 0);
        int rc = DeviceSerialNumberGet(nullptr, 36);
        std::printf("%d|0x%04X|%s", rc, VLIBCErrGet(), VLIBCErrGetFile());
        return 0;
    });
    EXPECT_EQ(r.out, "-1|0x0D00|kxinfo_get_serial_number.cpp");
    // A missing kernel file: -1 and nothing recorded.
    d.dev.remove(kSerialFile);
    r = Read(d.dev, 36, DeviceSerialNumberGet);
    EXPECT_EQ(r.out, "-1|<untouched>|0x0000");
    EXPECT_TRUE(r.log.empty());
}

TEST(AltSerialSandbox, NeverEnabledButReadable)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    EXPECT_EQ(dev.run([] { return AltSerialIsEnabled(); }).exit_code, 0);

    // Missing file: 0x0900.
    EXPECT_EQ(Read(dev, 36, AltSerialNumberGet).out, "-1|<untouched>|0x0900");
    // A directory opens but cannot be read: 0x0A00.
    dev.dir(kAltFile);
    EXPECT_EQ(Read(dev, 36, AltSerialNumberGet).out, "-1|<untouched>|0x0A00");
    dev.remove(kAltFile);

    dev.file(kAltFile, "ALT0001\n");
    EXPECT_EQ(Read(dev, 36, AltSerialNumberGet).out, "0|ALT0001|0x0000");
    EXPECT_EQ(Read(dev, 7, AltSerialNumberGet).out, "-1|<cleared>|0x0D00");
}

TEST(AltSerialSandbox, BadArgumentsAreLoggedWithTheFailedTest)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    struct Case {
        bool nullBuffer;
        int32_t cbSize;
        const char *test;
    } cases[] = {{true, 36, "((void *)0) != szSerial"}, {false, 0, "0 < cbSize"}, {false, -5, "0 < cbSize"}};
    for (const Case &c : cases) {
        sandbox::Result r = dev.run([&] {
            VLIBCErrSet(0, "", 0);
            char buf[36];
            int rc = AltSerialNumberGet(c.nullBuffer ? nullptr : buf, c.cbSize);
            std::printf("%d|0x%04X", rc, VLIBCErrGet());
            return 0;
        });
        EXPECT_EQ(r.out, "-1|0x0D00");
        ASSERT_EQ(r.log.size(), 1u) << c.test;
        EXPECT_EQ(r.log[0].severity, LOG_ERR);
        const std::string msg = r.log[0].message;
        EXPECT_EQ(msg.substr(0, std::strlen("vexadkxr_get_serial_number.cpp:")),
                  "vexadkxr_get_serial_number.cpp:");
        EXPECT_NE(msg.find(std::string(" Invaild Argument (") + c.test + ")=[0]"), std::string::npos) << msg;
    }
}

} // namespace
