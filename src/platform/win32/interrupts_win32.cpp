#include <windows.h>

#include "platform/native_platform.h"

namespace {
volatile LONG interrupts = 0;
// Once the handler returns from a close, logoff or shutdown event the system
// ends the process; the handler holds it up until the run has cleaned up and
// left (its exit ends this thread too), and gives up a little before the
// system's own limit of about five seconds.
constexpr DWORD CLOSE_CLEANUP_MS = 4500;

bool console_goes_away(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Runs on a thread of its own: the first Ctrl-C or Ctrl-Break is only noted;
// for the second the default handler ends the process. A console that goes
// away is an interruption that never ends the process at once.
BOOL WINAPI on_console_event(DWORD event) {
    if (console_goes_away(event)) {
        InterlockedCompareExchange(&interrupts, 1, 0);
        Sleep(CLOSE_CLEANUP_MS);
        return TRUE;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return InterlockedIncrement(&interrupts) == 1 ? TRUE : FALSE;
}
}  // namespace

bool interruption_pending() {
    return InterlockedCompareExchange(&interrupts, 0, 0) != 0;
}

void NativePlatform::catch_interrupts() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool NativePlatform::interrupted() {
    return interruption_pending();
}
