#pragma once
// Figures that benchmarks report: the median and the 90th percentile of their samples, and the load
// of the machine they ran on (figures taken on a busy machine read differently).
#include <vector>

namespace bench_support {

// 0 for no samples.
double median(std::vector<double> samples);
double p90(std::vector<double> samples);

// The load average over the last minute (getloadavg); -1 when it cannot be read.
double load_average_1m();

} // namespace bench_support
