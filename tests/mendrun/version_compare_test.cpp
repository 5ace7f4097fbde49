#include <gtest/gtest.h>

#include <string>

#include "version.h"

namespace {

struct CompareCase {
    const char *a;
    const char *b;
    int expected;
};

class CompareVersionString : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionString, Answers)
{
    const CompareCase &c = GetParam();
    EXPECT_EQ(UPDTCompareVersionString(c.a, c.b), c.expected)
        << (c.a ? c.a : "(null)") << " against " << (c.b ? c.b : "(null)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareVersionString,
    ::testing::Values(
        // numeric components, compared as numbers and not as text
        CompareCase{"6.2", "6.2.1", -1}, CompareCase{"6.2.1", "6.2", 1}, CompareCase{"6.2", "6.2", 0},
        CompareCase{"6.10", "6.9", 1}, CompareCase{"7", "6.9.9", 1}, CompareCase{"06.2", "6.2", 0},
        // a further component makes the later version, whatever its value
        CompareCase{"1.0", "1", 1}, CompareCase{"1", "1.0", -1}, CompareCase{"1.-1", "1", 1},
        // a trailing dot adds no component of its own, an empty one counts 0
        CompareCase{"1.", "1", 0}, CompareCase{"1", "1.", 0}, CompareCase{"1.", "1.0", 0},
        CompareCase{"1.", "1.5", -1}, CompareCase{"1.5", "1.", 1}, CompareCase{"1..2", "1.0.2", 0},
        // pre-release words, without regard to case, below any release
        CompareCase{"6.2.rc", "6.2", 1}, CompareCase{"6.2.rc", "6.2.beta", 1},
        CompareCase{"6.2.beta", "6.2.alpha", 1}, CompareCase{"6.2.RC", "6.2.rc", 0},
        CompareCase{"6.2.Beta", "6.2.BETA", 0}, CompareCase{"alpha", "0", -1}, CompareCase{"rc", "1", -1},
        CompareCase{"6.2.rc", "6.2.0", -1}, CompareCase{"6.2.rc1", "6.2.0", 0},
        CompareCase{"6.2.gamma", "6.2.0", 0},
        // only the leading number of a component counts: a dash and what follows it are ignored
        CompareCase{"5.2-5565", "5.2-7000", 0}, CompareCase{"6.0-7321", "6.0", 0},
        CompareCase{"6.0-7321", "5.2-5565", 1}, CompareCase{"6.2-1.3", "6.2-9.2", 1},
        CompareCase{"-5", "0", -1},
        // empty and missing texts
        CompareCase{"", "1", -1}, CompareCase{"1", "", 1}, CompareCase{"", "", 0},
        CompareCase{nullptr, "1", 0}, CompareCase{"1", nullptr, 0}, CompareCase{nullptr, nullptr, 0},
        CompareCase{"", "alpha", -1},
        // numbers beyond 32 bits are clamped, so every platform gives the same answer
        CompareCase{"99999999999", "2147483647", 0}, CompareCase{"-99999999999", "-2147483648", 0},
        CompareCase{"99999999999", "2147483646", 1}));

TEST(CompareVersionStringLimit, OnlyTheFirst31CharactersCount)
{
    const std::string head = "1.2.3.4.5.6.7.8.9.10.11.12.13.1"; // 31 characters
    ASSERT_EQ(head.size(), 31u);
    EXPECT_EQ(UPDTCompareVersionString((head + "5").c_str(), (head + "9").c_str()), 0);
    EXPECT_EQ(UPDTCompareVersionString((head + ".9").c_str(), head.c_str()), 0);
    EXPECT_EQ(UPDTCompareVersionString(head.substr(0, 30).append("2").c_str(), head.c_str()), 1);
}

} // namespace
