// Ending the run: every "end the run with status N" throws RunEnd, which the
// entry catches, so that a whole run can also execute inside a test.
#pragma once

#include "platform/platform.h"

struct RunEnd {
    int status;
};

inline constexpr int EXIT_STATUS_OK = 0;
inline constexpr int EXIT_STATUS_FAILED = 1;

// Thrown when the operator asks to flash another unit: the pass ends and a new
// one starts from its first step.
struct PassRestart {};

[[noreturn]] inline void end_run(int status) {
    throw RunEnd{status};
}

// Thrown between two exchanges once the operator interrupted the run; the
// entry says what state the unit is in, cleans up and ends with status 1.
struct RunInterrupted {};

inline void end_if_interrupted() {
    if (platform().interrupted()) throw RunInterrupted{};
}
