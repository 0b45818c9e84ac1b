#include "link/line_settings.h"

#include "base/console.h"
#include "base/run_state.h"
#include "link/link.h"

bool set_download_baud(uint32_t baud) {
    if (!the_link().carries_parity()) return true;
    RunState& rs = run_state();
    rs.serial_settings.baud_rate = baud;
    if (link_apply_settings()) return true;
    report_refused_baud(baud);
    return false;
}

void report_refused_baud(uint32_t baud) {
    con_end_progress_line();
    // A line that went away can make the change fail too, so it is ruled out before the PC is
    // blamed.
    if (link_line_lost()) {
        con_printf("ERROR!\a The unit did not answer: its line went away before changing baud rate to %lu\n",
                   static_cast<unsigned long>(baud));
    } else {
        con_printf("ERROR!\a Failed changing baud rate to %lu on PC!\n", static_cast<unsigned long>(baud));
    }
    con_flush();
}
