#include "list/port_listing.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "base/console.h"
#include "base/text.h"
#include "base/version.h"
#include "platform/usb_rules_advice.h"
#include "usb/serial_id_query.h"
#include "usb/unit_kinds.h"
#include "usb/usb_devices.h"
#include "usb/usb_driver_requests.h"
#include "usb/usb_transfer.h"

namespace {
constexpr const char* FX_DOWNLOAD_NAME = "FX UNIT IN DOWNLOAD MODE";
constexpr unsigned SEARCHED_PORTS_MAX = 15;  // the utility's -P search goes up to COM15
constexpr const char* USB_BUSY_FIX = "another program holds it: end that program and look again";

bool identity_of(const std::string& hardware_id, uint16_t& vendor, uint16_t& product) {
    std::string upper;
    for (char c : hardware_id) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t v = upper.find("VID_"), p = upper.find("PID_");
    if (v == std::string::npos || p == std::string::npos || upper.size() < p + 8 || upper.size() < v + 8) return false;
    vendor = hex4_value(upper.c_str() + v + 4);
    product = hex4_value(upper.c_str() + p + 4);
    return true;
}

// The model and state of a maker's identity, as the table of unit kinds has
// them; false for a device of someone else.
bool describe(uint16_t vendor, uint16_t product, ListedUnit& u) {
    const UsbUnitKind* kind = find_unit_kind(vendor, product);
    if (!kind && vendor != PRINTER_VENDOR_ID) return false;
    u.state = UnitState::RUN_TIME;
    u.model = kind && kind->name ? kind->name : "unknown model";
    if (!kind) return true;
    switch (kind->role) {
        case UnitRole::DSP_DOWNLOAD:
        case UnitRole::DSP_UNIVERSAL: u.state = UnitState::DOWNLOAD_MODE; break;
        case UnitRole::FX_DOWNLOAD:
            u.state = UnitState::DOWNLOAD_MODE;
            u.model = FX_DOWNLOAD_NAME;
            break;
        default: break;
    }
    // A chip in core mode is named by what brings it up.
    if (kind->core.load_name) {
        u.state = UnitState::CORE_MODE;
        u.model = kind->core.load_name;
    }
    return true;
}

// Opens the unit the way the utility would, to learn whether it may; a ready
// run-time unit is asked its serial number.
void look_at(ListedUnit& u) {
    UsbDriver driver = u.vendor == PRINTER_VENDOR_ID ? UsbDriver::PRINTER_CLASS : UsbDriver::EZUSB;
    UsbOpenResult opened = platform().usb_open(driver, u.path);
    u.access = opened.status;
    switch (opened.status) {
        case UsbStatus::OK: break;
        case UsbStatus::NO_ACCESS:
            u.advice = usb_rules_fix(platform().usb_rules_file());
            if (u.advice.empty()) u.advice = USB_BUSY_FIX;  // without a rules file, another program holds it
            return;
        case UsbStatus::DEVICE_GONE: u.advice = "it left the bus while it was looked at"; return;
        default: u.advice = USB_BUSY_FIX; return;
    }
    if (u.state == UnitState::RUN_TIME && usb_get_port_status(opened.handle.get()) == PORT_STATUS_READY) {
        char answer[SERIAL_ID_BUFFER] = {};
        if (usb_write(opened.handle.get(), SERIAL_ID_QUERY, sizeof SERIAL_ID_QUERY) == sizeof SERIAL_ID_QUERY) {
            usb_read(opened.handle.get(), reinterpret_cast<uint8_t*>(answer), SERIAL_ID_LENGTH, SERIAL_ID_WAIT_MS);
        }
        for (size_t i = 0; i < SERIAL_ID_LENGTH && answer[i]; ++i) {
            auto c = static_cast<unsigned char>(answer[i]);
            u.serial_number += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
    }
    opened.handle->close();
}

std::vector<UsbInterfaceClass> classes_to_list() {
    std::vector<UsbInterfaceClass> classes{usb_interface_guid(PRINTER_VENDOR_ID)};
    for (uint16_t vendor : {ANCHOR_VENDOR_ID, CYPRESS_VENDOR_ID, TI_VENDOR_ID}) {
        UsbInterfaceClass c = usb_interface_guid(vendor);
        if (c != classes.front()) classes.push_back(c);
    }
    return classes;
}

const char* access_word(UsbStatus s) {
    switch (s) {
        case UsbStatus::OK: return "may open";
        case UsbStatus::NO_ACCESS: return "permission refused";
        case UsbStatus::DEVICE_GONE: return "gone";
        default: return "busy";
    }
}

std::string hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(v));
    return text;
}

// prefix and a number as one text, built by appending (a sum of a literal and a
// temporary trips a false overlap warning of some compilers).
std::string numbered(const char* prefix, unsigned n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

std::string environment_line(unsigned n, const std::string& device) {
    std::string line = numbered("PRESSFORGE_COM", n);
    line += '=';
    line += device;
    return line;
}

// The -P that starts the search at COM n (it begins one below the number given).
std::string search_option(unsigned n) {
    return numbered("-P", n + 1);
}
}  // namespace

const char* unit_state_name(UnitState s) {
    switch (s) {
        case UnitState::RUN_TIME: return "run time";
        case UnitState::DOWNLOAD_MODE: return "download mode";
        case UnitState::CORE_MODE: return "core mode";
    }
    return "";
}

Listing take_listing() {
    Listing l;
    std::set<std::string> seen;
    for (UsbInterfaceClass cls : classes_to_list()) {
        std::vector<UsbDeviceRecord> records;
        if (platform().usb_list(cls, records) != UsbListStatus::LISTED) {
            l.usb_listed = false;
            continue;
        }
        for (const UsbDeviceRecord& r : records) {
            ListedUnit u;
            if (r.path.empty() || !seen.insert(r.path).second) continue;
            if (!identity_of(r.hardware_id, u.vendor, u.product) || !describe(u.vendor, u.product, u)) continue;
            u.path = r.path;
            u.bus = r.bus_number;
            u.hub_port = r.address;
            look_at(u);
            l.units.push_back(u);
        }
    }
    l.ports = platform().serial_ports();
    return l;
}

std::string selecting_line(const SerialPortRecord& port, const std::vector<SerialPortRecord>& all) {
    std::string device = port.aliases.empty() ? port.device : port.aliases.front();
    if (port.mapped_by_environment) return environment_line(port.port_number, port.device);
    if (port.port_number != 0) return "";
    std::set<unsigned> taken;
    std::set<std::string> devices;
    for (const SerialPortRecord& p : all) {
        taken.insert(p.port_number);
        devices.insert(p.device);
    }
    for (unsigned n = 1; n <= SEARCHED_PORTS_MAX; ++n) {
        // A number whose own UART is there stays that UART's.
        if (taken.count(n) || devices.count(numbered("/dev/ttyS", n - 1))) continue;
        return environment_line(n, device);
    }
    return "";
}

std::string listing_text(const Listing& l) {
    std::string t = "USB units:\n";
    if (!l.usb_listed) t += "  (the system's USB device list could not be read)\n";
    if (l.usb_listed && l.units.empty()) t += "  none\n";
    for (const ListedUnit& u : l.units) {
        char line[256];
        std::snprintf(line, sizeof line, "  %s (%s:%s), %s, bus %d port %d (%s)", u.model.c_str(),
                      hex4(u.vendor).c_str(), hex4(u.product).c_str(), unit_state_name(u.state),
                      static_cast<int>(u.bus), static_cast<int>(u.hub_port), u.path.c_str());
        t += line;
        if (!u.serial_number.empty()) t += ", serial number " + u.serial_number;
        t += std::string("\n    ") + access_word(u.access);
        if (!u.advice.empty()) t += ": " + u.advice;
        t += "\n";
    }
    t += "Serial ports:\n";
    if (l.ports.empty()) t += "  none\n";
    for (const SerialPortRecord& p : l.ports) {
        std::string name = p.port_number ? numbered("COM", p.port_number) : "--";
        t += "  " + name + std::string(name.size() < 6 ? 6 - name.size() : 1, ' ') + p.device;
        for (const std::string& a : p.aliases) t += " = " + a;
        if (p.mapped_by_environment) t += " (by " + numbered("PRESSFORGE_COM", p.port_number) + ")";
        t += std::string("\n    ") + serial_access_word(p.access.fault);
        if (p.access.fault != SerialOpenFault::NONE) {
            if (!p.access.reason.empty()) t += " (" + p.access.reason + ")";
            if (!p.access.advice.empty()) t += ": " + p.access.advice;
        }
        t += "\n";
        std::string select = selecting_line(p, l.ports);
        if (p.port_number == 0 && !select.empty()) {
            unsigned n = static_cast<unsigned>(std::stoul(select.substr(std::strlen("PRESSFORGE_COM"))));
            t += "    not reached by a COM number; select it with: " + select + " pressforge " + search_option(n) +
                 " ...\n";
        } else if (p.port_number != 0) {
            t += "    pressforge " + search_option(p.port_number) + " starts the search at " +
                 numbered("COM", p.port_number) + "\n";
        }
    }
    return t;
}

std::string listing_json(const Listing& l) {
    std::string j = "{\n  \"usb_listed\": " + std::string(l.usb_listed ? "true" : "false") + ",\n  \"usb\": [";
    for (size_t i = 0; i < l.units.size(); ++i) {
        const ListedUnit& u = l.units[i];
        j += i ? ",\n" : "\n";
        j += "    {\"vendor\": " + json_string(hex4(u.vendor)) + ", \"product\": " + json_string(hex4(u.product)) +
             ", \"model\": " + json_string(u.model) + ", \"state\": " + json_string(unit_state_name(u.state)) +
             ", \"path\": " + json_string(u.path) + ", \"bus\": " + std::to_string(u.bus) +
             ", \"hub_port\": " + std::to_string(u.hub_port);
        if (!u.serial_number.empty()) j += ", \"serial_number\": " + json_string(u.serial_number);
        j += ", \"access\": " + json_string(access_word(u.access)) + ", \"fix\": " + json_string(u.advice) + "}";
    }
    j += l.units.empty() ? "],\n" : "\n  ],\n";
    j += "  \"serial\": [";
    for (size_t i = 0; i < l.ports.size(); ++i) {
        const SerialPortRecord& p = l.ports[i];
        j += i ? ",\n" : "\n";
        j += "    {\"port\": " + (p.port_number ? json_string(numbered("COM", p.port_number)) : "null") +
             ", \"device\": " + json_string(p.device) + ", \"aliases\": [";
        for (size_t k = 0; k < p.aliases.size(); ++k) j += (k ? ", " : "") + json_string(p.aliases[k]);
        j += "], \"mapped_by_environment\": " + std::string(p.mapped_by_environment ? "true" : "false") +
             ", \"select\": " + json_string(selecting_line(p, l.ports)) +
             ", \"access\": " + json_string(serial_access_word(p.access.fault)) +
             ", \"reason\": " + json_string(p.access.reason) + ", \"fix\": " + json_string(p.access.advice) + "}";
    }
    j += l.ports.empty() ? "]\n" : "\n  ]\n";
    return j + "}\n";
}

int run_list(const std::vector<std::string>& arguments) {
    bool json = false;
    for (const std::string& a : arguments) {
        if (a == "--help" || a == "-h") {
            con_printf(
                "usage: pressforge-list [--json]\n"
                "Lists the printers on USB (model, state, bus and hub port, serial number where the unit\n"
                "tells it at run time) and the serial ports (COM number, device, the PRESSFORGE_COM line\n"
                "that selects it), and whether this user may open each, with the fix when not.\n"
                "It sends nothing that changes a unit's state.\n"
                "  --json     the same as one JSON object, for scripts\n"
                "  --help     this text\n"
                "  --version  the version\n");
            con_flush();
            return LIST_STATUS_OK;
        }
        if (a == "--version") {
            con_printf("pressforge-list %s\n", PRESSFORGE_VERSION_TEXT);
            con_flush();
            return LIST_STATUS_OK;
        }
        if (a == "--json") {
            json = true;
            continue;
        }
        con_eprintf("pressforge-list: unknown option %s (--help lists them)\n", a.c_str());
        con_flush();
        return LIST_STATUS_USAGE;
    }
    Listing l = take_listing();
    con_write(json ? listing_json(l) : listing_text(l));
    con_flush();
    return l.usb_listed ? LIST_STATUS_OK : LIST_STATUS_NO_LIST;
}
