// delay_ms on the real clock: the wall time each delay takes and the CPU time
// it costs (short delays are spun whole, longer ones mostly slept), with the
// shortest and longest single call, and the share of calls more than 0.1 ms
// late (a busy machine's preemptions among them). The spin is calibrated afresh every
// CALLS_PER_CALIBRATION calls, so that one run covers many calibrations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "link/delay.h"

namespace {
constexpr int CALLS_PER_CALIBRATION = 50;
// A call that ends more than this after the time asked counts as late.
constexpr double LATE_MS = 0.1;

void BM_delay_ms(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int k = static_cast<int>(state.range(0));
    double shortest_ms = 1e9;
    double longest_ms = 0;
    int calls = 0;
    int late = 0;
    for (auto _ : state) {
        if (calls++ % CALLS_PER_CALIBRATION == 0) {
            state.PauseTiming();
            delay_calibrate();
            state.ResumeTiming();
        }
        auto start = Clock::now();
        delay_ms(k);
        double took_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        shortest_ms = std::min(shortest_ms, took_ms);
        longest_ms = std::max(longest_ms, took_ms);
        if (took_ms > k + LATE_MS) ++late;
    }
    state.counters["shortest_ms"] = shortest_ms;
    state.counters["longest_ms"] = longest_ms;
    state.counters["late_share"] = calls > 0 ? static_cast<double>(late) / calls : 0;
}
// What the calibration costs at start-up.
void BM_delay_calibrate(benchmark::State& state) {
    for (auto _ : state) delay_calibrate();
}

BENCHMARK(BM_delay_ms)->Arg(1)->Arg(2)->Arg(20)->Arg(100)->Arg(500)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_delay_calibrate)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace
