#include "platform/native_platform.h"

namespace {
NativePlatform the_native_platform;
}

Platform& native_platform() {
    return the_native_platform;
}

void NativePlatform::spin(uint32_t n) {
    // The calibrated time base: volatile keeps the optimiser from folding the loops.
    volatile uint32_t inner = n;
    for (uint32_t pass = 0; pass < SPIN_OUTER_PASSES; ++pass) {
        uint32_t left = inner;
        while (left != 0) {
            --left;
            inner = left;
        }
    }
}
