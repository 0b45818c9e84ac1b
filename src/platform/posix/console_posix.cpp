#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include <stdio_ext.h>

#include "platform/posix/posix_platform.h"

void PosixPlatform::console_write(ConsoleStream stream, const char* text, size_t length) {
    std::fwrite(text, 1, length, stream == CONSOLE_STDERR ? stderr : stdout);
}

void PosixPlatform::console_flush() {
    std::fflush(stdout);
    std::fflush(stderr);
}

int PosixPlatform::console_read_char() {
    int c = std::getchar();
    return c == EOF ? CONSOLE_EOF : c;
}

int PosixPlatform::console_read_key() {
    // On a terminal: one key without echo and without waiting for Enter.
    // From a pipe or file: the next byte, so an unattended run never hangs.
    termios saved{};
    bool raw = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        raw = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    int c = std::getchar();
    if (raw) {
        // The rest of a special key's sequence (an arrow sends ESC [ A) must not
        // answer the next wait.
        __fpurge(stdin);
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    return c == EOF ? CONSOLE_EOF : c;
}
