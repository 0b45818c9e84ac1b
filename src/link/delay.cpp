#include "link/delay.h"

#include <algorithm>
#include <cstdint>

#include "base/run_state.h"
#include "platform/platform.h"

namespace {
constexpr uint64_t US_PER_MS = 1000;
// A few timings of the spin; the fastest counts, since being interrupted
// only ever makes one longer.
constexpr int CALIBRATION_MEASUREMENTS = 5;
constexpr uint32_t CALIBRATION_SPIN = 200000;
// Up to this the whole delay is spun: the 1 and 2 ms gaps of the bus frames
// must not be stretched to a sleep's granularity.
constexpr int SPIN_ONLY_MAX_MS = 2;
// Between two looks at the clock a delay spins this fraction of a
// millisecond, so it ends at most that much after its deadline.
constexpr uint32_t SPIN_SLICES_PER_MS = 100;

// Microseconds one spin (n) takes on the clock.
uint64_t spin_time_us(Platform& p, uint32_t n) {
    uint64_t start = p.clock_us();
    p.spin(n);
    return p.clock_us() - start;
}
}  // namespace

void delay_calibrate() {
    // The spin's fixed outer passes cost the same whatever n is: timed
    // alone, they are taken out, and what is left is the inner steps' time.
    Platform& p = platform();
    uint64_t fixed_us = UINT64_MAX;
    uint64_t whole_us = UINT64_MAX;
    for (int m = 0; m < CALIBRATION_MEASUREMENTS; ++m) {
        fixed_us = std::min(fixed_us, spin_time_us(p, 0));
        whole_us = std::min(whole_us, spin_time_us(p, CALIBRATION_SPIN));
    }
    uint64_t steps_us = whole_us > fixed_us ? whole_us - fixed_us : 1;
    uint64_t per_ms = uint64_t{CALIBRATION_SPIN} * US_PER_MS / steps_us;
    run_state().delay_loops_per_ms = static_cast<uint32_t>(std::min<uint64_t>(per_ms, UINT32_MAX));
}

void delay_ms(int k) {
    if (k <= 0) return;
    // The clock ends the delay, never the spin count: the calibration only
    // sizes the spin between two looks at the clock. Before it, each look
    // follows the bare outer passes, which ends the delay as surely.
    // The first reading may come late in its microsecond, so the delay ends
    // only once the clock has gone past the deadline, not on reaching it.
    Platform& p = platform();
    const uint64_t deadline = p.clock_us() + static_cast<uint64_t>(k) * US_PER_MS;
    if (k > SPIN_ONLY_MAX_MS) p.sleep_ms(static_cast<uint32_t>(k - 1));
    const uint32_t slice = run_state().delay_loops_per_ms / SPIN_SLICES_PER_MS;
    while (p.clock_us() <= deadline) p.spin(slice);
}

void wait_ms(uint32_t ms) {
    platform().sleep_ms(ms);
}
