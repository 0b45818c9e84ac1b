#include "discovery/usb_unit_choice.h"

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "usb/usb_devices.h"

int usb_units_present(uint32_t vendor, uint32_t product) {
    int n = usb_count_devices(vendor, product);
    return n > 0 ? n : 0;
}

uint8_t usb_match_port(uint32_t vendor, uint32_t product, unsigned port_number, int count) {
    // With eight bits the highest index is 254, so no match can equal NO_PORT_MATCH. A count of
    // 256 would become 0 and match nothing.
    auto tries = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < tries; ++i) {
        if (usb_device_port(vendor, product, static_cast<int>(i)) == static_cast<int>(port_number)) {
            con_printf("Found Match on Port Number %u corresponding to Device %u\n", port_number, i);
            con_flush();
            return static_cast<uint8_t>(i);
        }
    }
    return NO_PORT_MATCH;
}

bool usb_unit_selected() {
    const Options& o = run_state().options;
    return o.usb_device_number >= 1 || o.usb_port_number >= 1;
}

int usb_chosen_index(uint32_t vendor, uint32_t product, int count) {
    const Options& o = run_state().options;
    int d = o.usb_device_number;
    if (d >= 1 && d > count) {
        con_eprintf("ERROR!\a There is no USB unit #%d: %d unit(s) found\n", d, count);
        con_flush();
        end_run(EXIT_STATUS_FAILED);
    }
    if (o.usb_port_number >= 1) {
        auto port = static_cast<unsigned>(o.usb_port_number);
        uint8_t k = usb_match_port(vendor, product, port, d >= 1 ? d : count);
        if (k == NO_PORT_MATCH) {
            con_printf("Didn't find a Corvanta Product on port number %u\n", port);
            con_flush();
            return NO_UNIT;
        }
        return k;
    }
    return d >= 1 ? d - 1 : ALL_UNITS;
}
