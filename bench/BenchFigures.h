// What every bench program may use, whatever it links: percentiles of its
// samples.
#pragma once

#include <algorithm>
#include <vector>

namespace BenchFigures {

// The value at that fraction (0.5 the median, 1 the largest) of the
// samples, the nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace BenchFigures
