// delay_ms on the real clock: the wall time each delay takes and the CPU time
// it costs (short delays are spun whole, longer ones mostly slept).
#include <benchmark/benchmark.h>

#include "link/delay.h"

namespace {
void BM_delay_ms(benchmark::State& state) {
    static const bool calibrated = [] {
        delay_calibrate();
        return true;
    }();
    benchmark::DoNotOptimize(calibrated);
    int k = static_cast<int>(state.range(0));
    for (auto _ : state) delay_ms(k);
}
BENCHMARK(BM_delay_ms)->Arg(1)->Arg(2)->Arg(20)->Arg(100)->Arg(500)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace
