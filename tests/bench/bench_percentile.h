// The spread of a benchmark's repetitions.
#pragma once

#include <vector>

namespace bench {

// The nearest-rank percentile: the smallest of the values that at least `percent` percent of them
// do not exceed (with 45 values, the 90th percentile is the 41st smallest). -1 when there are none.
double Percentile(std::vector<double> values, int percent);

} // namespace bench
