#pragma once

// Shared by the benchmarks: pinning to one CPU, the machine's state, the
// image, and robust figures.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// The machine's load, and whether `cpu` (pinToOneCpu's) holds the run;
// `pinned_too` names what else runs on it.
inline void printMachine(const std::optional<int> &cpu, const std::string &why_not, const char *pinned_too = "")
{
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    if (std::getline(loadavg, load))
        std::printf("load average: %s\n", load.c_str());
    if (cpu)
        std::printf("pinned to CPU %d%s\n", *cpu, pinned_too);
    else
        std::printf("not pinned (sched_setaffinity: %s): figures vary with the machine's load\n", why_not.c_str());
}

// The benchmarks' image: `bytes` of a pattern the dongle's checks would
// notice out of place.
inline bool writeImage(const std::string &path, int bytes)
{
    std::string image(std::size_t(bytes), '\0');
    for (int i = 0; i < bytes; ++i)
        image[std::size_t(i)] = static_cast<char>(i * 31 % 253);
    std::ofstream file(path, std::ios::binary);
    return bool(file.write(image.data(), std::streamsize(image.size())));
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
