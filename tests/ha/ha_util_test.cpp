// Interface names, bounded formatting and the executable path of a process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "ha.h"

namespace {

// `result` is what `HANetIfParse` returns. `kind` is expected both in the filled info and from
// `HANetIfTypeGet`. `code` is compared with `VLIBCErrGet` only after a -1.
struct IfCase {
    const char *name;
    int result;
    HA_IF_TYPE kind;
    int index;     // checked when result is 0
    uint32_t code; // failure record after a -1 (0: not recorded)
};

TEST(HaUtil, InterfaceNamesGiveKindAndLanIndex)
{
    // "eth123" gives index 12 because only two digits are read. "bond" fails yet has already set
    // the kind to bond, and it records no error code. Unknown prefixes such as "lo" record
    // `VLIB_ERR_IFACE_KIND`.
    const IfCase cases[] = {
        {"eth0", 0, HA_IF_TYPE_ETH, 0, 0},
        {"bond1", 0, HA_IF_TYPE_BOND, 1, 0},
        {"ovs_eth2", 0, HA_IF_TYPE_OVS_ETH, 2, 0},
        {"ovs_bond12", 0, HA_IF_TYPE_OVS_BOND, 12, 0},
        {"eth123", 0, HA_IF_TYPE_ETH, 12, 0},   // at most two digits
        {"ethernet0", 0, HA_IF_TYPE_ETH, 0, 0}, // only the prefix decides the kind
        {"bond", -1, HA_IF_TYPE_BOND, 0, 0},    // no number: a message, no code
        {"lo", -1, HA_IF_TYPE_UNKNOWN, 0, VLIB_ERR_IFACE_KIND},
        {"wlan0", -1, HA_IF_TYPE_UNKNOWN, 0, VLIB_ERR_IFACE_KIND},
    };
    for (const IfCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the error record so that a code left by an earlier case cannot satisfy this
        // case's check.
        VLIBCErrSet(0, "", 0);
        // Starts from unknown/-1 so that a field the parser never writes shows up in the
        // comparison.
        HA_IF_INFO info{HA_IF_TYPE_UNKNOWN, -1};
        ASSERT_EQ(HANetIfParse(c.name, &info), c.result);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(HANetIfTypeGet(c.name), c.kind);
        if (c.result == 0) {
            EXPECT_EQ(info.index, c.index);
        } else {
            EXPECT_EQ(VLIBCErrGet(), c.code);
        }
    }
}

TEST(HaUtil, MissingInterfaceNameIsABadParameter)
{
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(HANetIfTypeGet(nullptr), HA_IF_TYPE_UNKNOWN);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    HA_IF_INFO info{};
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(HANetIfParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
}

TEST(HaUtil, SnprintfRefusesACutText)
{
    struct {
        int size;
        const char *text;
        int result;
    } const cases[] = {{5, "abcde", -1}, {5, "abcd", 4}, {1, "", 0}, {0, "", -1}, {-1, "a", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.size));
        char buf[8] = "zzzzzzz";
        EXPECT_EQ(HASnprintf(buf, c.size, "%s", c.text), c.result);
        if (c.result >= 0) {
            EXPECT_STREQ(buf, c.text);
        }
    }
    EXPECT_STREQ(
        [] {
            // Static so the returned pointer outlives the lambda call.
            static char buf[8] = "zzzzzzz";
            HASnprintf(buf, -1, "%s", "x");
            return buf;
        }(),
        "zzzzzzz")
        << "a negative size writes nothing";
}

TEST(HaUtil, StrFormatCutsAt4095Characters)
{
    std::string out = "old";
    EXPECT_EQ(&HAStrFormat(out, "%s-%d", "lan", 3), &out);
    EXPECT_EQ(out, "lan-3");
    // A 5000-character result keeps only its first 4095 characters. The call returns the same
    // string it was given.
    HAStrFormat(out, "%s", std::string(5000, 'x').c_str());
    EXPECT_EQ(out, std::string(4095, 'x'));
}

TEST(HaUtil, ExePathOfAProcess)
{
    char expected[PATH_MAX] = {};
    // `readlink` writes no terminator. The zeroed array and the size minus one keep the last byte
    // as one.
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof(expected) - 1), 0);
    char buf[PATH_MAX] = {};
    ASSERT_EQ(HAProcExePathGet(getpid(), buf, sizeof(buf) - 1), 0);
    EXPECT_STREQ(buf, expected);

    // Like readlink: a short buffer gets the start of the text, unterminated.
    char small[5] = {'#', '#', '#', '#', '#'};
    ASSERT_EQ(HAProcExePathGet(getpid(), small, 4), 0);
    // With 4 bytes, the first four characters of the path are written and the fifth '#' stays,
    // showing that no terminator was added.
    EXPECT_EQ(std::string(small, 5), std::string(expected, 4) + "#");

    // A negative pid or a negative buffer size both fail with -1.
    EXPECT_EQ(HAProcExePathGet(-5, buf, sizeof(buf)), -1);
    EXPECT_EQ(HAProcExePathGet(getpid(), buf, -1), -1);
}

} // namespace
