#include "discovery/usb_unit_choice.h"

#include "base/console.h"
#include "base/run_state.h"
#include "usb/usb_devices.h"

int usb_units_present(uint32_t vendor, uint32_t product) {
    int n = usb_count_devices(vendor, product);
    return n > 0 ? n : 0;
}

uint8_t usb_match_port(uint32_t vendor, uint32_t product, unsigned port_number, int count) {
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

int usb_selected_device(uint32_t vendor, uint32_t product, int count) {
    Options& o = run_state().options;
    if (o.usb_port_number < 1) return o.usb_device_number;
    auto port = static_cast<unsigned>(o.usb_port_number);
    uint8_t k = usb_match_port(vendor, product, port, count);
    if (k == NO_PORT_MATCH) {
        con_printf("Didn't find a Corvanta Product on port number %u\n", port);
        con_flush();
        return 0;
    }
    o.usb_device_number = k + 1;
    return o.usb_device_number;
}

int usb_selected_index(int device_number, int count) {
    if (run_state().selected_unit_switched && count == 1) return 0;
    return device_number - 1;
}
