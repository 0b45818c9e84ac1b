#include <windows.h>

#include <algorithm>

#include "platform/native_platform.h"

uint32_t NativePlatform::tick_ms() {
    return GetTickCount();
}

void NativePlatform::sleep_ms(uint32_t ms) {
    // In slices, so that an interruption ends the sleep soon.
    uint32_t start = tick_ms();
    for (uint32_t passed = 0; passed < ms && !interruption_pending(); passed = tick_ms() - start) {
        Sleep(std::min(ms - passed, INTERRUPT_LATENCY_MS));
    }
}
