// A small timing harness: run a body many times, take the median, print ratios against a
// raw baseline measured in the same run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace quno::bench {

// Median wall time of `body` over `runs` runs, in microseconds.
inline double medianMicros(int runs, const std::function<void()>& body) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::nth_element(samples.begin(), samples.begin() + runs / 2, samples.end());
    return samples[static_cast<std::size_t>(runs / 2)];
}

inline void printRatio(const char* what, double library, double raw) {
    std::printf("%-40s library %9.1f us   raw %9.1f us   ratio %.3f\n", what, library, raw,
                library / raw);
}

}  // namespace quno::bench
