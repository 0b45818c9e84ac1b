#include <time.h>

#include <algorithm>

#include "platform/native_platform.h"

uint32_t NativePlatform::tick_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint64_t NativePlatform::clock_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void NativePlatform::sleep_ms(uint32_t ms) {
    // In slices, so that an interruption that came just before a slice began
    // waits at most one slice; a signal during one ends it at once (EINTR).
    uint32_t start = tick_ms();
    for (uint32_t passed = 0; passed < ms && !interruption_pending(); passed = tick_ms() - start) {
        uint32_t slice = std::min(ms - passed, INTERRUPT_LATENCY_MS);
        timespec ts{static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}
