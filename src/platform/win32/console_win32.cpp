#include <conio.h>
#include <windows.h>

#include <cstdio>

#include "platform/native_platform.h"

int NativePlatform::console_read_key() {
    // _getch only works on a real console; from a pipe it returns -1 at once,
    // so read standard input instead and let its end end the wait.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        int c = _getch();
        // A special key comes as 0 or 0xE0 and its code: both are one key press.
        if (c == 0 || c == 0xE0) _getch();
        if (c != EOF) return c;
    }
    int c = std::getchar();
    return c == EOF ? CONSOLE_EOF : c;
}
