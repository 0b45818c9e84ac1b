#include <time.h>

#include "platform/posix/posix_platform.h"

uint32_t PosixPlatform::tick_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void PosixPlatform::sleep_ms(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void PosixPlatform::spin(uint32_t n) {
    // The calibrated time base: volatile keeps the optimiser from folding the loops.
    constexpr int SPIN_OUTER_PASSES = 2000;
    volatile uint32_t inner = n;
    for (int pass = 0; pass < SPIN_OUTER_PASSES; ++pass) {
        uint32_t left = inner;
        while (left != 0) {
            --left;
            inner = left;
        }
    }
}
