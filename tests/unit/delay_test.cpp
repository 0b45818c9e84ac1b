#include "link/delay.h"

#include <gtest/gtest.h>

#include "base/run_state.h"
#include "sim_platform.h"

namespace {
constexpr uint64_t MS = 1000;

// On the virtual clock: how long a delay took, and how much of it was spun.
TEST(Delay, ShortDelaysAreSpunLongOnesSleptBarTheirLastMillisecond) {
    struct Case {
        int k;
        uint64_t spun_min_us, spun_max_us;
    };
    // The calibrated spin is good to within ten per cent.
    const Case cases[] = {{-3, 0, 0},
                          {0, 0, 0},
                          {1, 900, 1100},
                          {2, 1800, 2200},
                          {3, 0, MS + MS / 10},
                          {100, 0, MS + MS / 10},
                          {500, 0, MS + MS / 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        SimPlatform sim;
        Platform* previous = &platform();
        set_platform(&sim);
        reset_run_state();
        delay_calibrate();
        uint64_t start = sim.clock.now_us();
        sim.spun_us = 0;

        delay_ms(c.k);

        uint64_t took = sim.clock.now_us() - start;
        uint64_t wanted = c.k > 0 ? static_cast<uint64_t>(c.k) * MS : 0;
        EXPECT_GE(took + wanted / 10, wanted);
        EXPECT_LE(took, wanted + wanted / 10 + MS / 10);
        EXPECT_GE(sim.spun_us, c.spun_min_us);
        EXPECT_LE(sim.spun_us, c.spun_max_us);
        reset_run_state();
        set_platform(previous);
    }
}
}  // namespace
