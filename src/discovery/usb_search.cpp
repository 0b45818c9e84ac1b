#include "discovery/usb_search.h"

#include "base/console.h"

void usb_search() {
    // The USB transport is not built yet, so there is never a unit to flash.
    con_printf("Didn't find any Corvanta Products in USB ports\n");
    con_flush();
}
