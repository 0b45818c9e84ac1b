#include <conio.h>
#include <windows.h>

#include <cstdio>

#include "platform/native_platform.h"

namespace {
// How often a key wait looks for an interruption (Ctrl-C is no key for _getch).
constexpr DWORD KEY_POLL_MS = 50;
}  // namespace

int NativePlatform::console_read_key() {
    // _getch only works on a real console; from a pipe it returns -1 at once,
    // so read standard input instead and let its end end the wait.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        while (!_kbhit()) {
            if (interrupted()) return CONSOLE_EOF;
            Sleep(KEY_POLL_MS);
        }
        int c = _getch();
        // A special key comes as 0 or 0xE0 and its code: both are one key press.
        if (c == 0 || c == 0xE0) _getch();
        if (c != EOF) return c;
    }
    int c = std::getchar();
    return c == EOF ? CONSOLE_EOF : c;
}

bool NativePlatform::console_is_terminal(ConsoleStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream == CONSOLE_STDERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), &mode) != 0;
}
