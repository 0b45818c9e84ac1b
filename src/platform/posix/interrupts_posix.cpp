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

// The terminal went away: nobody is there to insist, and the shell and the
// kernel may each send one, so this never ends the program at once; the run
// ends as after Ctrl-C and removes what it unpacked.
void on_hangup(int) {
    interrupts = 1;
}

void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    // No SA_RESTART: a key wait returns, so that the run can end.
    a.sa_flags = 0;
    sigaction(sig, &a, nullptr);
}
}  // namespace

bool interruption_pending() {
    return interrupts != 0;
}

void NativePlatform::catch_interrupts() {
    catch_signal(SIGINT, on_interrupt);
    catch_signal(SIGTERM, on_interrupt);
    catch_signal(SIGHUP, on_hangup);
}

bool NativePlatform::interrupted() {
    return interruption_pending();
}
