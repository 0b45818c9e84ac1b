#include <signal.h>
#include <stdio_ext.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform/native_platform.h"

namespace {
// The terminal's settings while a key wait has echo off, for a signal that ends the program then.
termios settings_to_restore{};
volatile sig_atomic_t restore_pending = 0;
struct sigaction previous_int {}, previous_term {};

void restore_and_reraise(int sig) {
    if (restore_pending) tcsetattr(STDIN_FILENO, TCSANOW, &settings_to_restore);
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    raise(sig);
}
}  // namespace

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
        settings_to_restore = saved;
        restore_pending = 1;
        struct sigaction on_signal {};
        on_signal.sa_handler = restore_and_reraise;
        sigemptyset(&on_signal.sa_mask);
        sigaction(SIGINT, &on_signal, &previous_int);
        sigaction(SIGTERM, &on_signal, &previous_term);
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
    if (restore_pending) {
        restore_pending = 0;
        sigaction(SIGINT, &previous_int, nullptr);
        sigaction(SIGTERM, &previous_term, nullptr);
    }
    return c == EOF ? CONSOLE_EOF : c;
}
