#include "usb/unit_kinds.h"

const UsbUnitKind* find_unit_kind(uint16_t vendor, uint16_t product) {
    for (const UsbUnitKind& k : USB_UNIT_KINDS) {
        if (k.vendor == vendor && k.product == product) return &k;
    }
    return nullptr;
}

const UsbUnitKind* find_unit_kind_by_product(uint16_t product, bool chip_present) {
    const UsbUnitKind* found = nullptr;
    for (const UsbUnitKind& k : USB_UNIT_KINDS) {
        if (k.product != product) continue;
        bool chip_row = k.vendor != PRINTER_VENDOR_ID;
        if (!found || chip_row == chip_present) found = &k;
        if (chip_row == chip_present) break;
    }
    return found;
}

uint16_t product_that_wins() {
    for (const UsbUnitKind& k : USB_UNIT_KINDS) {
        if (k.wins_product_query) return k.product;
    }
    return 0;
}
