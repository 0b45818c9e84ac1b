#include "usb/usb_devices.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
// The device opened last; the only USB state that outlives a call.
std::unique_ptr<UsbHandle> open_device;

std::string hardware_id_pattern(uint16_t vendor, uint16_t product) {
    char text[32];
    if (product == 0) {
        std::snprintf(text, sizeof text, "USB\\Vid_%04x", vendor);
    } else {
        std::snprintf(text, sizeof text, "USB\\Vid_%04x&Pid_%04x", vendor, product);
    }
    return text;
}

bool starts_with_ignoring_case(const std::string& text, const std::string& pattern) {
    if (text.size() < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(pattern[i])))
            return false;
    }
    return true;
}

// The matching devices in the system's order; false without a device list.
bool walk(uint32_t vendor, uint32_t product, std::vector<UsbDeviceRecord>& matches) {
    uint16_t v = static_cast<uint16_t>(vendor);
    std::vector<UsbDeviceRecord> present;
    matches.clear();
    if (platform().usb_list(usb_interface_guid(v), present) != UsbListStatus::LISTED) return false;
    std::string pattern = hardware_id_pattern(v, static_cast<uint16_t>(product));
    for (const UsbDeviceRecord& r : present) {
        if (starts_with_ignoring_case(r.hardware_id, pattern) && !r.path.empty()) matches.push_back(r);
    }
    return true;
}
}  // namespace

uint16_t hex4_value(const char* text) {
    uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int c = std::toupper(static_cast<unsigned char>(text[i]));
        int digit = (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c & 0x0F);
        value = static_cast<uint16_t>((value << 4) | digit);
    }
    return value;
}

UsbInterfaceClass usb_interface_guid(uint32_t vendor) {
    return static_cast<uint16_t>(vendor) == PRINTER_VENDOR_ID ? UsbInterfaceClass::PRINTER : UsbInterfaceClass::DEVICE;
}

int usb_count_devices(uint32_t vendor, uint32_t product) {
    std::vector<UsbDeviceRecord> matches;
    if (!walk(vendor, product, matches)) return -1;
    return static_cast<int>(matches.size());
}

UsbHandle* usb_open_device(uint32_t vendor, uint32_t product, int index) {
    if (static_cast<uint16_t>(product) == 0 || index < 0) return nullptr;
    std::vector<UsbDeviceRecord> matches;
    if (!walk(vendor, product, matches) || static_cast<size_t>(index) >= matches.size()) return nullptr;
    UsbOpenResult opened = platform().usb_open(UsbDriver::PRINTER_CLASS, matches[static_cast<size_t>(index)].path);
    if (!opened.handle) return nullptr;
    open_device = std::move(opened.handle);
    return open_device.get();
}

int usb_close_device(UsbHandle* handle) {
    if (handle && handle == open_device.get()) open_device.reset();
    return 0;
}
