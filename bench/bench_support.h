#pragma once

// Shared by the benchmarks: pinning to one CPU and robust figures.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>

// Pins this thread, and so every thread started after it, to the CPU it runs
// on; the CPU, or no value with the reason in `why_not`.
inline std::optional<int> pinToOneCpu(std::string &why_not)
{
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        why_not = std::strerror(errno);
        return std::nullopt;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        why_not = std::strerror(errno);
        return std::nullopt;
    }
    return cpu;
}

struct Quartiles
{
    double q1 = 0;
    double median = 0;
    double q3 = 0;
};

// Quartiles with linear interpolation between ranks; `values` must not be empty.
inline Quartiles quartiles(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const double pos = q * double(values.size() - 1);
        const std::size_t lo = std::size_t(pos);
        const std::size_t hi = std::min(lo + 1, values.size() - 1);
        return values[lo] + (pos - double(lo)) * (values[hi] - values[lo]);
    };
    return {at(0.25), at(0.5), at(0.75)};
}
