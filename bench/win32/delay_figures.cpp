// delay_ms on Windows (or under wine): the shortest and longest single
// delay_ms (1) and (2) over many calibrations, on the performance counter,
// and the share of calls more than 0.1 ms late.
// Google Benchmark is not built for Windows, so this prints the same
// counters as BM_delay_ms by itself: delay_figures [calibrations [calls]].
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/delay.h"

namespace {
constexpr int DEFAULT_CALIBRATIONS = 20;
constexpr int DEFAULT_CALLS_PER_CALIBRATION = 50;
constexpr double LATE_MS = 0.1;

// Straight from the performance counter, in its own ticks: the library's
// steady clock rounds, and the delays' own clock is what is being measured.
double now_ms() {
    static const double ticks_per_ms = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / MS_PER_S;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / ticks_per_ms;
}
}  // namespace

int main(int argc, char** argv) {
    int calibrations = argc > 1 ? std::atoi(argv[1]) : DEFAULT_CALIBRATIONS;
    int calls = argc > 2 ? std::atoi(argv[2]) : DEFAULT_CALLS_PER_CALIBRATION;
    double calibrating = 0;
    for (int k : {1, 2}) {
        double shortest = 1e9, longest = 0, total = 0;
        int late = 0;
        for (int c = 0; c < calibrations; ++c) {
            double start = now_ms();
            delay_calibrate();
            calibrating += now_ms() - start;
            for (int i = 0; i < calls; ++i) {
                double start = now_ms();
                delay_ms(k);
                double took = now_ms() - start;
                shortest = std::min(shortest, took);
                longest = std::max(longest, took);
                total += took;
                if (took > k + LATE_MS) ++late;
            }
        }
        int n = calibrations * calls;
        std::printf(
            "delay_ms(%d): %d calibrations x %d calls: shortest_ms=%.4f longest_ms=%.4f mean_ms=%.4f "
            "late_share=%.4f\n",
            k, calibrations, calls, shortest, longest, total / n, static_cast<double>(late) / n);
    }
    std::printf("delay_calibrate: %.2f ms on average\n", calibrating / (2 * calibrations));
    return 0;
}
