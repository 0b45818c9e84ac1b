#include "link/delay.h"

#include <gtest/gtest.h>

#include "base/run_state.h"
#include "sim_platform.h"

namespace {
constexpr uint64_t MS = 1000;
// How far past its deadline a calibrated delay may end.
constexpr uint64_t OVER_US = MS / 10;

class Delay : public testing::Test {
protected:
    void SetUp() override {
        set_platform(&sim);
        reset_run_state();
    }
    void TearDown() override {
        reset_run_state();
        set_platform(previous);
    }
    // How long delay_ms (k) took on the virtual clock, and how much of it was spun.
    void measure(int k, uint64_t& took_us, uint64_t& spun_us) {
        uint64_t start = sim.clock.now_us();
        sim.spun_us = 0;
        delay_ms(k);
        took_us = sim.clock.now_us() - start;
        spun_us = sim.spun_us;
    }

    SimPlatform sim;
    Platform* previous = &platform();
};

TEST_F(Delay, ShortDelaysAreSpunLongOnesSleptBarTheirLastMillisecond) {
    struct Case {
        int k;
        uint64_t spun_min_us, spun_max_us;
    };
    // Spun, not slept (each look at the clock costs a little time too).
    const Case cases[] = {{-3, 0, 0},
                          {0, 0, 0},
                          {1, MS * 9 / 10, MS + OVER_US},
                          {2, 2 * MS * 9 / 10, 2 * MS + OVER_US},
                          {3, 0, MS + OVER_US},
                          {100, 0, MS + OVER_US},
                          {500, 0, MS + OVER_US}};
    delay_calibrate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        uint64_t took = 0, spun = 0;
        measure(c.k, took, spun);
        uint64_t wanted = c.k > 0 ? static_cast<uint64_t>(c.k) * MS : 0;
        EXPECT_GE(took, wanted);
        EXPECT_LE(took, wanted + OVER_US);
        EXPECT_GE(spun, c.spun_min_us);
        EXPECT_LE(spun, c.spun_max_us);
    }
}

// The clock ends a delay: a spin count that is off, or none yet, changes
// only how far past the deadline it ends, never makes it short.
TEST_F(Delay, NeverShortWhateverTheCalibrationSays) {
    delay_calibrate();
    const uint32_t calibrated = run_state().delay_loops_per_ms;
    ASSERT_GT(calibrated, 0u);
    struct Case {
        const char* name;
        uint32_t loops_per_ms;
        uint64_t over_max_us;
    };
    const Case cases[] = {{"calibrated", calibrated, OVER_US},
                          {"not calibrated", 0, OVER_US},
                          {"a tenth of the calibration", calibrated / 10, OVER_US},
                          {"ten times the calibration", calibrated * 10, MS / 4}};
    for (const Case& c : cases) {
        for (int k : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << k << " ms");
            run_state().delay_loops_per_ms = c.loops_per_ms;
            uint64_t took = 0, spun = 0;
            measure(k, took, spun);
            EXPECT_GE(took, static_cast<uint64_t>(k) * MS);
            EXPECT_LE(took, static_cast<uint64_t>(k) * MS + c.over_max_us);
        }
    }
}

// The spin's fixed outer passes are not counted as steps: a millisecond of
// steps is a millisecond on the clock.
TEST_F(Delay, CalibrationCountsInnerStepsOnly) {
    delay_calibrate();
    uint64_t start = sim.clock.now_us();
    sim.spin(run_state().delay_loops_per_ms);
    uint64_t took = sim.clock.now_us() - start;
    uint64_t outer_us = SPIN_OUTER_PASSES / SimPlatform::SPIN_STEPS_PER_US;
    EXPECT_NEAR(static_cast<double>(took - outer_us), static_cast<double>(MS), MS / 100.0);
}
}  // namespace
