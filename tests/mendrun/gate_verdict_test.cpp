/*
 * Tests the version gate that decides whether a patch may go onto a system, and the line it writes
 * to the upgrade log. System and Patch build the two version records, and each GateCase row goes
 * through UPDTCheckVersionVerdict, which the tests call with no device. The rows fix the order of
 * the rules. A major version of 1 on either side gives 13 before anything else. An intermediate
 * release on a system that is not being installed over the network gives 20 with a message. A
 * network installation compares build numbers only. Otherwise the patch build must be strictly
 * newer, or equal for a system on disk, or the code is 10. UPDTCheckVersion is checked only for
 * its argument handling and for the refusals that write nothing.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "version.h"

namespace {

// Fills every field the gate and the log line read. version is derived as major * 100 + minor %
// 100, so System(5, 2, 5564) gets 502 and System(4, 99, 7000) gets 499. productversion must fit
// its field with its terminator, since strcpy does not check the length.
SYS_VERSION_INFO System(int32_t major, int32_t minor, int32_t buildnumber, const char *productversion = "")
{
    SYS_VERSION_INFO sys{};
    sys.major = major;
    sys.minor = minor;
    // The % 100 keeps the minor part to two digits; a minor of 100 would wrap, and System(4, 100,
    // ...) would read as 400.
    sys.version = major * 100 + minor % 100;
    sys.buildnumber = buildnumber;
    std::strcpy(sys.productversion, productversion);
    std::strcpy(sys.unique, "vexa_armada_ds216j");
    std::strcpy(sys.os_name, "KXR");
    return sys;
}

// Patch uses the same version arithmetic as System. It defaults productversion to a non-empty
// string, so the log line shows it unless a case passes "".
PATCH_VERSION_INFO Patch(int32_t major, int32_t minor, int32_t buildnumber,
                         const char *productversion = "6.2.2")
{
    PATCH_VERSION_INFO patch{};
    patch.major = major;
    patch.minor = minor;
    patch.version = major * 100 + minor % 100;
    patch.buildnumber = buildnumber;
    std::strcpy(patch.productversion, productversion);
    std::strcpy(patch.unique, "vexa_armada_ds216j");
    return patch;
}

// One row of the verdict table: the two records, the network-install and on-disk flags, and the
// expected code and message.
struct GateCase {
    const char *name;
    SYS_VERSION_INFO sys;
    PATCH_VERSION_INFO patch;
    int net;
    int disk;
    int32_t code;
    // Empty for every code but 20, because the test compares the message on every row.
    const char *message; // for code 20
};

class VersionGate : public ::testing::TestWithParam<GateCase> {};

// Both fields are compared on each row, so a verdict of 0, 10 or 13 must carry an empty szMessage.
TEST_P(VersionGate, Verdict)
{
    const GateCase &c = GetParam();
    UPDT_VERSION_VERDICT verdict = UPDTCheckVersionVerdict(c.sys, c.patch, c.net, c.disk);
    EXPECT_EQ(verdict.code, c.code);
    EXPECT_STREQ(verdict.szMessage, c.message);
}

constexpr const char *kNone = "";

// The name lambda turns GateCase::name into the test name, so each name must be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionGate,
    ::testing::Values(
        // major versions first, whatever the flags and build numbers
        GateCase{"SystemMajor1", System(1, 9, 9000), Patch(6, 2, 24922), 0, 0, 13, kNone},
        GateCase{"PatchMajor1", System(6, 2, 23824), Patch(1, 0, 24922), 0, 0, 13, kNone},
        GateCase{"SystemMajor1DuringNetInstall", System(1, 0, 1000), Patch(6, 2, 24922), 1, 0, 13, kNone},
        GateCase{"PatchMajor1OnDisk", System(6, 2, 23824), Patch(1, 9, 99999), 1, 1, 13, kNone},
        GateCase{"MajorBeforeIntermediate", System(1, 0, 1000), Patch(6, 2, 1), 0, 0, 13, kNone},
        GateCase{"Major2Passes", System(2, 0, 7321), Patch(2, 0, 7322), 0, 0, 0, kNone},
        // intermediate releases on a running system, first matching row
        GateCase{"Version200", System(2, 0, 1000), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 2.1 first."},
        GateCase{"Version201", System(2, 1, 7320), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 4.3 first."},
        GateCase{"Version402", System(4, 2, 3000), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 4.3 first."},
        GateCase{"Version403", System(4, 3, 3827), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 5.0 first."},
        GateCase{"Version499", System(4, 99, 7000), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 5.0 first."},
        GateCase{"Version502Build5564", System(5, 2, 5564), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 5.2-5565 first."},
        GateCase{"Version502Build5565", System(5, 2, 5565), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 6.0-7321 first."},
        GateCase{"Version502Build5967", System(5, 2, 5967), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 6.0-7321 first."},
        GateCase{"Version602Build7320", System(6, 2, 7320), Patch(6, 2, 24922), 0, 0, 20,
                 "Please upgrade to KXR 6.0-7321 first."},
        GateCase{"Build7321Proceeds", System(6, 0, 7321), Patch(6, 2, 24922), 0, 0, 0, kNone},
        // the intermediate rule also applies to a system on disk outside a network installation
        GateCase{"OnDiskOldBuild", System(6, 0, 7000), Patch(6, 2, 24922), 0, 1, 20,
                 "Please upgrade to KXR 6.0-7321 first."},
        // ... and comes before the build order: an older patch still gets the message
        GateCase{"IntermediateBeforeBuildOrder", System(5, 2, 5967), Patch(6, 2, 100), 0, 0, 20,
                 "Please upgrade to KXR 6.0-7321 first."},
        // network installation: build numbers only, equal ones pass
        GateCase{"NetInstallOldSystem", System(5, 2, 5000), Patch(6, 2, 5001), 1, 0, 0, kNone},
        GateCase{"NetInstallEqualBuild", System(5, 2, 5000), Patch(6, 2, 5000), 1, 0, 0, kNone},
        GateCase{"NetInstallOlderPatch", System(5, 2, 5000), Patch(6, 2, 4999), 1, 0, 10, kNone},
        // build order on a running system: strictly newer
        GateCase{"NewerBuild", System(6, 2, 23824), Patch(6, 2, 23825), 0, 0, 0, kNone},
        GateCase{"EqualBuild", System(6, 2, 23824), Patch(6, 2, 23824), 0, 0, 10, kNone},
        GateCase{"OlderBuild", System(6, 2, 23824), Patch(6, 2, 23823), 0, 0, 10, kNone},
        // a system on disk may take its own build again, not an older one
        GateCase{"OnDiskEqualBuild", System(6, 2, 23824), Patch(6, 2, 23824), 0, 1, 0, kNone},
        GateCase{"OnDiskOlderBuild", System(6, 2, 23824), Patch(6, 2, 23823), 0, 1, 10, kNone},
        GateCase{"BothFlagsEqualBuild", System(6, 2, 23824), Patch(6, 2, 23824), 1, 1, 0, kNone},
        // any non-zero flag counts as set
        GateCase{"FlagValue2", System(6, 2, 23824), Patch(6, 2, 23824), 0, 2, 0, kNone},
        // major and minor versions play no part in the build order
        GateCase{"LowerVersionNewerBuild", System(7, 0, 30000), Patch(6, 2, 30001), 0, 0, 0, kNone}),
    [](const ::testing::TestParamInfo<GateCase> &p) { return p.param.name; });

struct LogLineCase {
    SYS_VERSION_INFO sys;
    PATCH_VERSION_INFO patch;
    const char *line;
};

TEST(VersionGateLogLine, ProductVersionOrFourNumbers)
{
    SYS_VERSION_INFO withPhase = System(6, 2, 900);
    withPhase.buildphase = 3;
    const LogLineCase cases[] = {
        {System(6, 2, 23824, "6.2.1"), Patch(6, 2, 24922, "6.2.2"),
         "Upgrade from version 6.2.1.23824 to version 6.2.2.24922"},
        {System(6, 2, 900), Patch(6, 2, 950, "6.2.1"), "Upgrade from version 6.2.0.900 to version 6.2.1.950"},
        {withPhase, Patch(6, 2, 950, ""), "Upgrade from version 6.2.3.900 to version .950"},
    };
    for (const LogLineCase &c : cases) {
        // The buffer is 1024 bytes and its size is passed, so the function can bound what it
        // writes.
        char line[1024];
        UPDTUpgradeLogLine(c.sys, c.patch, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

// The system's productversion is filled to the end of its field with no terminator. The expected
// line holds exactly the field's length of '6' followed by ".1", so the function reads no further
// than the field.
TEST(VersionGateLogLine, UnterminatedProductVersionStaysInsideItsField)
{
    SYS_VERSION_INFO sys = System(6, 2, 1);
    std::memset(sys.productversion, '6', sizeof sys.productversion);
    char line[1024];
    UPDTUpgradeLogLine(sys, Patch(6, 2, 2, "7"), line, sizeof line);
    EXPECT_EQ(std::string(line),
              "Upgrade from version " + std::string(sizeof sys.productversion, '6') + ".1 to version 7.2");
}

TEST(VersionGateArguments, MissingArgumentGivesNoCode)
{
    SYS_VERSION_INFO sys = System(6, 2, 1);
    PATCH_VERSION_INFO patch = Patch(6, 2, 2);
    // The -7 sentinel shows that a null record returns -1 without writing code.
    int32_t code = -7;
    EXPECT_EQ(UPDTCheckVersion(nullptr, &patch, 0, 0, &code), -1);
    EXPECT_EQ(UPDTCheckVersion(&sys, nullptr, 0, 0, &code), -1);
    EXPECT_EQ(code, -7);
    // A null code pointer also returns -1; there is nowhere to report the verdict.
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, nullptr), -1);
}

} // namespace

namespace {

// Refusals that write nothing can run here; the message-file and update-log writes of codes 20
// and 0 are checked in the device sandbox.
TEST(VersionGateArguments, RefusalsWithoutWritesSetTheCode)
{
    const struct {
        SYS_VERSION_INFO sys;
        PATCH_VERSION_INFO patch;
        int net;
        int disk;
        int32_t code;
    } cases[] = {
        {System(1, 0, 9000), Patch(6, 2, 24922), 1, 1, 13},
        {System(6, 2, 23824), Patch(6, 2, 23824), 0, 0, 10},
        {System(6, 2, 23824), Patch(6, 2, 23823), 1, 1, 10},
    };
    // code starts at 0, so each row's nonzero code proves it was written. Major 1 gives 13 even
    // with both flags set. An equal build on a running system gives 10, and an older build gives
    // 10 even with both flags set. Every row returns -1.
    for (const auto &c : cases) {
        int32_t code = 0;
        EXPECT_EQ(UPDTCheckVersion(&c.sys, &c.patch, c.net, c.disk, &code), -1);
        EXPECT_EQ(code, c.code);
    }
}

} // namespace
