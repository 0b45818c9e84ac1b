#include "usb/usb_devices.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/console.h"
#include "base/run_state.h"

namespace {
// Where the product digits start in "USB\VID_vvvv&PID_pppp".
constexpr size_t PRODUCT_DIGITS_AT = 17;
constexpr size_t HEX4_DIGITS = 4;
// The EZ-USB driver names its chips by one digit.
constexpr int EZUSB_INSTANCE_LIMIT = 10;
constexpr int BUS_BYTE_SHIFT = 8;
// Bus number and hub port each count by their low byte only.
constexpr int32_t LOW_BYTE_MASK = 0xFF;

std::string hardware_id_pattern(uint16_t vendor, uint16_t product) {
    char text[32];
    // Without the product part the pattern fits any product: vendor 0x0547 gives USB\Vid_0547.
    if (product == 0) {
        std::snprintf(text, sizeof text, "USB\\Vid_%04x", vendor);
    } else {
        std::snprintf(text, sizeof text, "USB\\Vid_%04x&Pid_%04x", vendor, product);
    }
    return text;
}

// Only the beginning is compared, since an ID may go on after the product digits. Case is ignored
// because the pattern's "Vid_" and lowercase digits may stand as capitals in the system's IDs.
bool starts_with_ignoring_case(const std::string& text, const std::string& pattern) {
    if (text.size() < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // The casts matter: tolower is undefined for a negative char.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(pattern[i])))
            return false;
    }
    return true;
}

// The matching devices in the system's order; false without a device list.
// A device without an ID or an interface path takes no number.
bool walk(uint32_t vendor, uint32_t product, std::vector<UsbDeviceRecord>& matches) {
    // Only the low 16 bits count: vendor 0x10547 is searched as 0x0547.
    uint16_t v = static_cast<uint16_t>(vendor);
    std::vector<UsbDeviceRecord> present;
    matches.clear();
    if (platform().usb_list(usb_interface_guid(v), present) != UsbListStatus::LISTED) return false;
    std::string pattern = hardware_id_pattern(v, static_cast<uint16_t>(product));
    for (UsbDeviceRecord& r : present) {
        if (!r.path.empty() && starts_with_ignoring_case(r.hardware_id, pattern)) matches.push_back(std::move(r));
    }
    return true;
}

bool is_ezusb_vendor(uint16_t vendor) {
    return vendor == ANCHOR_VENDOR_ID || vendor == TI_VENDOR_ID || vendor == CYPRESS_VENDOR_ID;
}

int8_t low_byte_signed(int32_t property) {
    return static_cast<int8_t>(static_cast<uint8_t>(property & LOW_BYTE_MASK));
}

int port_of(const UsbDeviceRecord& r) {
    return low_byte_signed(r.bus_number) * (1 << BUS_BYTE_SHIFT) + low_byte_signed(r.address);
}
}  // namespace

uint16_t hex4_value(const char* text) {
    uint16_t value = 0;
    for (size_t i = 0; i < HEX4_DIGITS; ++i) {
        int c = std::toupper(static_cast<unsigned char>(text[i]));
        // The mask turns '0' to '9' (0x30 to 0x39) into 0 to 9; letters need the +10 branch, so
        // "04b4" gives 0x04B4. No terminator is looked for, so text must hold four characters.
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

namespace {
// Opens the index-th of the devices one walk found.
UsbHandle* open_matching(uint32_t vendor, const std::vector<UsbDeviceRecord>& matches, int index) {
    uint16_t v = static_cast<uint16_t>(vendor);
    UsbDriver driver = is_ezusb_vendor(v) ? UsbDriver::EZUSB : UsbDriver::PRINTER_CLASS;
    std::string path = matches[static_cast<size_t>(index)].path;
    if (driver == UsbDriver::EZUSB && platform().usb_ezusb_by_instance_name()) {
        // Past nine the one-digit name would reach another chip or none.
        if (index >= EZUSB_INSTANCE_LIMIT) return nullptr;
        path = "\\\\.\\Ezusb-";
        path += static_cast<char>('0' + index);
    }
    UsbOpenResult opened = platform().usb_open(driver, path);
    if (!opened.handle) {
        usb_give_advice(opened);
        return nullptr;
    }
    RunState& rs = run_state();
    rs.usb_unit = std::move(opened.handle);
    rs.usb_open_number = ++rs.usb_opens;
    return rs.usb_unit.get();
}
}  // namespace

UsbHandle* usb_open_device(uint32_t vendor, uint32_t product, int index) {
    if (static_cast<uint16_t>(product) == 0 || index < 0) return nullptr;
    std::vector<UsbDeviceRecord> matches;
    if (!walk(vendor, product, matches) || static_cast<size_t>(index) >= matches.size()) return nullptr;
    return open_matching(vendor, matches, index);
}

UsbHandle* usb_open_device_at(uint32_t vendor, uint32_t product, int port) {
    if (static_cast<uint16_t>(product) == 0 || port <= 0) return nullptr;
    std::vector<UsbDeviceRecord> matches;
    if (!walk(vendor, product, matches)) return nullptr;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (port_of(matches[i]) == port) return open_matching(vendor, matches, static_cast<int>(i));
    }
    return nullptr;
}

void usb_give_advice(const UsbOpenResult& opened) {
    // Once is enough, however often a search polls.
    if (!opened.advice.empty() && run_state().usb_advice_given.insert(opened.advice).second)
        con_printf("%s\n", opened.advice.c_str());
}

int usb_close_device(UsbHandle* handle) {
    RunState& rs = run_state();
    if (handle && handle == rs.usb_unit.get()) {
        rs.usb_unit->close();
        rs.usb_unit.reset();
    }
    return 0;
}

uint16_t usb_product_id_at(uint32_t vendor, int index) {
    uint16_t winner = product_that_wins();
    if (winner != 0 && usb_count_devices(vendor, winner) > 0) return winner;
    std::vector<UsbDeviceRecord> matches;
    if (index < 0 || !walk(vendor, 0, matches) || static_cast<size_t>(index) >= matches.size()) return 0;
    const std::string& id = matches[static_cast<size_t>(index)].hardware_id;
    // An ID cut short has no product digits to read.
    if (id.size() < PRODUCT_DIGITS_AT + HEX4_DIGITS) return 0;
    return hex4_value(id.c_str() + PRODUCT_DIGITS_AT);
}

int usb_device_port(uint32_t vendor, uint32_t product, int index) {
    if (static_cast<uint16_t>(product) == 0) return -1;
    std::vector<UsbDeviceRecord> matches;
    if (!walk(vendor, product, matches)) return -2;
    if (index < 0 || static_cast<size_t>(index) >= matches.size()) return 0;
    return port_of(matches[static_cast<size_t>(index)]);
}

int usb_index_on_port(uint32_t vendor, uint32_t product, int port) {
    if (port <= 0) return -1;
    std::vector<UsbDeviceRecord> matches;
    if (static_cast<uint16_t>(product) == 0 || !walk(vendor, product, matches)) return -1;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (port_of(matches[i]) == port) return static_cast<int>(i);
    }
    return -1;
}
