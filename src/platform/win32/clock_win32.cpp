#include <windows.h>

#include "platform/native_platform.h"

uint32_t NativePlatform::tick_ms() {
    return GetTickCount();
}

uint64_t NativePlatform::clock_us() {
    constexpr uint64_t US_PER_S = 1000000;
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    auto c = static_cast<uint64_t>(count.QuadPart);
    return c / frequency * US_PER_S + c % frequency * US_PER_S / frequency;
}

void NativePlatform::sleep_ms(uint32_t ms) {
    Sleep(ms);
}
