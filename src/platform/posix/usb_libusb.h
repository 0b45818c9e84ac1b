// USB over libusb-1.0: what the walk and the open share with the open handle.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// The one libusb context of the run, made on first use; null when this
// system has no USB that libusb can reach (a later call tries again).
libusb_context* usb_context();

// libusb takes 0 as "wait forever"; every request here is bounded.
inline unsigned usb_bounded_ms(uint32_t timeout_ms) {
    return timeout_ms == 0 ? 1u : timeout_ms;
}

// How one libusb call ended, as the seam tells it. NO_ACCESS is only ever an
// open's answer; a refused request is REQUEST_FAILED.
UsbStatus usb_status_of(int libusb_result);

inline constexpr uint8_t USB_CLASS_PRINTER_INTERFACE = 7;

struct UsbEndpointInfo {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t max_packet = 0;

    uint8_t transfer_type() const { return attributes & LIBUSB_TRANSFER_TYPE_MASK; }
    bool is_in() const { return (address & USB_DIRECTION_IN) != 0; }
};

// One interface at alternate setting 0, its endpoints in descriptor order.
struct UsbInterfaceInfo {
    uint8_t number = 0;
    uint8_t interface_class = 0;
    std::vector<UsbEndpointInfo> endpoints;

    const UsbEndpointInfo* first(uint8_t type, bool in) const;
};

// The interfaces of the active configuration (the first one when none is
// active); empty when no configuration can be read.
std::vector<UsbInterfaceInfo> usb_interfaces_of(libusb_device* device);
const UsbInterfaceInfo* usb_printer_interface(const std::vector<UsbInterfaceInfo>& interfaces);
const UsbInterfaceInfo* usb_interface_numbered(const std::vector<UsbInterfaceInfo>& interfaces, uint8_t number);

// The open handle over an opened libusb device; it owns the device handle and
// releases what it claimed when it closes.
std::unique_ptr<UsbHandle> usb_libusb_handle(UsbDriver driver, libusb_device_handle* handle, std::string path,
                                             std::vector<UsbInterfaceInfo> interfaces, int data_interface);
