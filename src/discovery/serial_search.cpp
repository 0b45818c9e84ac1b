#include "discovery/serial_search.h"

#include "run/console.h"
#include "run/run_state.h"

void serial_search() {
    if (run_state().options.com_port_index == COM_PORT_NOT_GIVEN) {
        con_printf("Searching for Corvanta Products in Com Ports...\n");
        con_flush();
    }
    // The port walk comes with the serial link.
}
