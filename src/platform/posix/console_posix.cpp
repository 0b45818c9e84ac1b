#include <signal.h>
#include <stdio_ext.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform/native_platform.h"
#include "platform/posix/terminal_state.h"

namespace {
termios settings_to_restore{};
volatile sig_atomic_t restore_pending = 0;
}  // namespace

void terminal_raw_begin(const termios& saved) {
    settings_to_restore = saved;
    restore_pending = 1;
}

void terminal_raw_end() {
    restore_pending = 0;
}

void terminal_restore_now() {
    if (restore_pending) tcsetattr(STDIN_FILENO, TCSANOW, &settings_to_restore);
}

int NativePlatform::console_read_key() {
    // On a terminal: one key without echo and without waiting for Enter.
    // From a pipe or file: the next byte, so an unattended run never hangs.
    termios saved{};
    bool raw = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        // An interruption that ends the program during the wait gives the settings back.
        terminal_raw_begin(saved);
        raw = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    // An interruption ends the wait (the read returns): the run ends after it.
    int c = std::getchar();
    if (raw) {
        // The rest of a special key's sequence (an arrow sends ESC [ A) must not
        // answer the next wait.
        __fpurge(stdin);
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    terminal_raw_end();
    return c == EOF ? CONSOLE_EOF : c;
}

bool NativePlatform::console_is_terminal(ConsoleStream stream) {
    return isatty(stream == CONSOLE_STDERR ? STDERR_FILENO : STDOUT_FILENO) == 1;
}
