/*
 * Takes the values by copy so that nth_element can reorder them. It selects only the rank-th
 * smallest rather than sorting; percent 0 is raised to rank 1.
 */
#include "bench_percentile.h"

#include <algorithm>
#include <cstddef>

namespace bench {

double Percentile(std::vector<double> values, int percent)
{
    if (values.empty())
        return -1;
    const size_t n = values.size();
    // ceil(percent * n / 100), and at least the first.
    size_t rank = (static_cast<size_t>(percent) * n + 99) / 100;
    rank = std::clamp<size_t>(rank, 1, n);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank - 1), values.end());
    return values[rank - 1];
}

} // namespace bench
