// USB devices by vendor and product: the walk over the present devices, its
// numbering, and the one device open at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "usb/unit_kinds.h"

// The first four characters of text as a hexadecimal number (A-F in either case
// count 10-15, any other character its low four bits).
uint16_t hex4_value(const char* text);
// The interface class devices of this vendor are listed by.
UsbInterfaceClass usb_interface_guid(uint32_t vendor);
// Matching devices (product 0: any of the vendor); -1 without a device list.
int usb_count_devices(uint32_t vendor, uint32_t product);
// The index-th matching device opened; null when product is 0, there is no
// such device or it does not open.
UsbHandle* usb_open_device(uint32_t vendor, uint32_t product, int index);
// The matching device whose usb_device_port is port opened, from one look at
// the bus, so a unit that leaves meanwhile can never put another in its place;
// null when none is there or it does not open.
UsbHandle* usb_open_device_at(uint32_t vendor, uint32_t product, int port);
// The backend's advice for an open it refused, once per run.
void usb_give_advice(const UsbOpenResult& opened);
// Closes the device usb_open_device gave; always 0.
int usb_close_device(UsbHandle* handle);
// The product that wins (unit_kinds.h) while a device of the vendor with it is present, else
// the product of the index-th device of the vendor; 0 when there is none.
uint16_t usb_product_id_at(uint32_t vendor, int index);
// Bus byte * 256 + hub port byte of the index-th matching device; -1 for
// product 0, -2 without a device list, 0 when there is no such device.
int usb_device_port(uint32_t vendor, uint32_t product, int index);
// The index of the matching device whose usb_device_port is port (a place that
// stays while a unit restarts under another identity); -1 when none is there.
int usb_index_on_port(uint32_t vendor, uint32_t product, int port);
