#include "link/delay.h"

#include "base/run_state.h"
#include "platform/platform.h"

namespace {
constexpr int CALIBRATION_MEASUREMENTS = 100;
constexpr uint32_t CALIBRATION_SPIN = 30000;
// Up to this the calibrated spin makes the whole delay: the 1 and 2 ms gaps
// of the bus frames must not be stretched to a sleep's granularity.
constexpr int SPIN_ONLY_MAX_MS = 2;
// Longer delays sleep all but their last millisecond and spin the rest in
// slices of a millisecond, watching the tick counter, so that a 100 ms pause
// costs a millisecond of CPU instead of a hundred.
constexpr uint32_t REMAINDER_SLICES_PER_MS = 10;
}  // namespace

void delay_calibrate() {
    Platform& p = platform();
    RunState& rs = run_state();
    rs.delay_loops_per_ms = 0;
    uint32_t sum = 0;
    for (int m = 0; m < CALIBRATION_MEASUREMENTS; ++m) {
        uint32_t first = p.tick_ms();
        uint32_t start = first;
        while (start == first) start = p.tick_ms();
        uint32_t runs = 0;
        uint32_t end = start;
        while (end == start) {
            p.spin(CALIBRATION_SPIN);
            ++runs;
            end = p.tick_ms();
        }
        sum += runs * CALIBRATION_SPIN / (end - start);
    }
    rs.delay_loops_per_ms = sum / CALIBRATION_MEASUREMENTS;
}

void delay_ms(int k) {
    if (k <= 0) return;
    Platform& p = platform();
    uint32_t loops = run_state().delay_loops_per_ms;
    if (k <= SPIN_ONLY_MAX_MS) {
        for (int i = 0; i < k; ++i) p.spin(loops);
        return;
    }
    uint32_t start = p.tick_ms();
    auto wanted = static_cast<uint32_t>(k);
    p.sleep_ms(wanted - 1);
    while (p.tick_ms() - start < wanted) p.spin(loops / REMAINDER_SLICES_PER_MS);
}
