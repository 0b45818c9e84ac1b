#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace {
volatile LONG interrupts = 0;

// Runs on a thread of its own: the first Ctrl-C or Ctrl-Break is only noted;
// for the second the default handler ends the process.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return InterlockedIncrement(&interrupts) == 1 ? TRUE : FALSE;
}
}  // namespace

void Win32Platform::catch_interrupts() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool Win32Platform::interrupted() {
    return InterlockedCompareExchange(&interrupts, 0, 0) != 0;
}
