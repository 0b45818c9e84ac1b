#include "link/delay.h"

#include "base/run_state.h"
#include "platform/platform.h"

namespace {
constexpr int CALIBRATION_MEASUREMENTS = 100;
constexpr uint32_t CALIBRATION_SPIN = 30000;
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
    Platform& p = platform();
    uint32_t loops = run_state().delay_loops_per_ms;
    for (int i = 0; i < k; ++i) p.spin(loops);
}

void wait_ms(uint32_t ms) {
    platform().sleep_ms(ms);
}
