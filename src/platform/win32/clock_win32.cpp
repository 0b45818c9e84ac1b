/*
 * Provides ticks and sleeps through Win32; ticks wrap after 49.7 days.
 */
#include <windows.h>

#include "platform/native_platform.h"

uint32_t NativePlatform::tick_ms() {
    return GetTickCount();
}

void NativePlatform::sleep_ms(uint32_t ms) {
    Sleep(ms);
}
