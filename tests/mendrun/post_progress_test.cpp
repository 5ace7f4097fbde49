// The decompression's progress value.
#include <gtest/gtest.h>

#include "post_actions.h"

namespace {

TEST(DecompressProgress, MovesFromZeroToSeventy)
{
    struct Case {
        int64_t cbTarget;
        int64_t extractsizeKB;
        int32_t value;
    };
    const Case cases[] = {
        {0, 1000, 0},              // no target yet
        {1023, 1000, 0},           // less than a KB
        {500 * 1024, 1000, 35},    // half way
        {1000 * 1024, 1000, 70},   // the target as large as announced
        {999 * 1024, 1000, 69},    // 99 % of 70, cut toward zero
        {5000 * 1024, 1000, 70},   // a target larger than announced stays at 70
        {1000 * 1024, 0, 0},       // no size announced
        {1000 * 1024, -5, 0},      // a negative size
        {int64_t{3} << 40, 1, 70}, // no overflow into negative values
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDTDecompressProgress(c.cbTarget, c.extractsizeKB), c.value)
            << c.cbTarget << "/" << c.extractsizeKB;
    }
}

} // namespace
