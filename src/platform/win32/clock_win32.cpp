#include <windows.h>

#include "platform/win32/win32_platform.h"

uint32_t Win32Platform::tick_ms() {
    return GetTickCount();
}

void Win32Platform::sleep_ms(uint32_t ms) {
    Sleep(ms);
}

void Win32Platform::spin(uint32_t n) {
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
