#include <signal.h>

#include "platform/native_platform.h"
#include "platform/posix/terminal_state.h"

namespace {
volatile sig_atomic_t interrupts = 0;

void on_interrupt(int sig) {
    if (interrupts == 0) {
        interrupts = 1;
        return;
    }
    // The second one: at once, as the signal would have ended the program.
    terminal_restore_now();
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

void NativePlatform::catch_interrupts() {
    struct sigaction a {};
    a.sa_handler = on_interrupt;
    sigemptyset(&a.sa_mask);
    // No SA_RESTART: a key wait returns, so that the run can end.
    a.sa_flags = 0;
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);
}

bool NativePlatform::interrupted() {
    return interrupts != 0;
}
