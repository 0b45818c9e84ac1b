#include <windows.h>

#include "platform/native_platform.h"

namespace {
volatile LONG interrupts = 0;

// Runs on a thread of its own: the first Ctrl-C or Ctrl-Break is only noted;
// for the second the default handler ends the process.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return InterlockedIncrement(&interrupts) == 1 ? TRUE : FALSE;
}
}  // namespace

void NativePlatform::catch_interrupts() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool NativePlatform::interrupted() {
    return InterlockedCompareExchange(&interrupts, 0, 0) != 0;
}
