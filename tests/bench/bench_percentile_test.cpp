#include "bench_percentile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bench {
namespace {

// 1..n in a scrambled order, so that the order they come in does not give the answer.
std::vector<double> Scrambled(int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back((i * 7) % n + 1);
    return v;
}

TEST(Percentile, NearestRank)
{
    struct Case {
        std::vector<double> values;
        int percent;
        double want;
    };
    const Case cases[] = {
        {{}, 90, -1},
        {{0.25}, 90, 0.25},
        {{0.3, 0.1}, 90, 0.3},
        {Scrambled(10), 90, 9},  // not the largest: one value in ten lies above it
        {Scrambled(11), 90, 10}, // 9.9 rounds up
        {Scrambled(20), 90, 18},
        {Scrambled(45), 90, 41}, // the benchmark's flash runs with 15 repetitions
        {Scrambled(45), 50, 23},
        {Scrambled(45), 100, 45},
        {{0.2, 0.2, 0.1, 0.2}, 90, 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.values.size()) + " values, " + std::to_string(c.percent) + "%");
        EXPECT_EQ(Percentile(c.values, c.percent), c.want);
    }
}

} // namespace
} // namespace bench
