/*
 * Checks SzUPDTGetIntermediateRelease, which maps a system's version and build number to the
 * release it must be upgraded to first, or to nullptr when no step is needed. Each ReleaseCase is
 * one parameter of FirstMatchingRow. The rows sit on both sides of each bound, such as 200 against
 * 201 and build 5564 against 5565, and at the extremes -5 and INT32_MAX.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "intermediate_release.h"

namespace {

struct ReleaseCase {
    int32_t version;
    int32_t buildnumber;
    const char *release; // nullptr: none needed
};

class IntermediateRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(IntermediateRelease, FirstMatchingRow)
{
    const ReleaseCase &c = GetParam();
    const char *release = SzUPDTGetIntermediateRelease(c.version, c.buildnumber);
    if (c.release == nullptr) {
        EXPECT_EQ(release, nullptr);
    } else {
        // ASSERT_NE ends the case here, so a missing release fails once instead of also failing
        // the string comparison.
        ASSERT_NE(release, nullptr);
        EXPECT_STREQ(release, c.release);
    }
}

// Build 7321 gives nullptr for every version tried; below it, builds 5565 and up give 6.0-7321.
INSTANTIATE_TEST_SUITE_P(Rows, IntermediateRelease,
                         ::testing::Values(
                             // versions up to 4.99 step by version alone, whatever the build
                             ReleaseCase{-5, 1, "2.1"}, ReleaseCase{200, 1000, "2.1"},
                             ReleaseCase{200, 7320, "2.1"}, ReleaseCase{201, 1, "4.3"},
                             ReleaseCase{402, 7320, "4.3"}, ReleaseCase{403, 1, "5.0"},
                             ReleaseCase{499, 7320, "5.0"},
                             // from 5.0 on the build number decides
                             ReleaseCase{500, 5564, "5.2-5565"}, ReleaseCase{502, 5564, "5.2-5565"},
                             ReleaseCase{502, -1, "5.2-5565"}, ReleaseCase{500, 5565, "6.0-7321"},
                             ReleaseCase{502, 5967, "6.0-7321"}, ReleaseCase{602, 7320, "6.0-7321"},
                             ReleaseCase{INT32_MAX, 7320, "6.0-7321"},
                             // the direct-upgrade build needs no step, whatever the version
                             ReleaseCase{602, 7321, nullptr}, ReleaseCase{200, 7321, nullptr},
                             ReleaseCase{100, INT32_MAX, nullptr}));

} // namespace
