#include "fleet/every_port.h"

#include "base/text.h"
#include "fleet/fleet_report.h"

namespace {
// What the utility's result file says when its search found nothing.
constexpr const char* NO_UNIT_FOUND_CODE = "no-unit-found";

std::string without_space(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    }
    return out;
}

std::string port_name(const SerialPortRecord& r) {
    if (r.port_number == 0) return r.device;
    std::string com = "COM" + std::to_string(r.port_number);
    // On Windows the device is the COM name itself.
    return r.device.empty() || r.device == com ? com : com + " (" + r.device + ")";
}

std::string skipped_line(const SerialPortRecord& r) {
    std::string line = port_name(r) + ": " + serial_access_word(r.access.fault);
    if (!r.access.reason.empty()) line += " (" + r.access.reason + ")";
    if (!r.access.advice.empty()) line += ": " + r.access.advice;
    return line;
}
}  // namespace

PortChoice choose_every_port(const std::vector<SerialPortRecord>& listed, bool device_paths) {
    PortChoice c;
    for (const SerialPortRecord& r : listed) {
        if (r.access.fault != SerialOpenFault::NONE) {
            c.skipped.push_back(skipped_line(r));
            continue;
        }
        FleetPort port;
        if (r.port_number >= 1 && r.port_number <= FLEET_HIGHEST_PORT) {
            // Its run maps the number as this program's environment does.
            port.port_number = r.port_number;
            port.label = "COM" + std::to_string(r.port_number);
        } else if (device_paths) {
            port.port_number = 1;
            port.label = r.device;
            port.device_path = r.device;
        } else {
            c.skipped.push_back(port_name(r) + ": the utility reaches COM1 to COM" +
                                std::to_string(FLEET_HIGHEST_PORT) + " only");
            continue;
        }
        c.ports.push_back(port);
    }
    return c;
}

bool no_printer_on_port(const FleetUnit& u, const std::string& report_text) {
    if (u.usb || u.running || u.interrupted || !u.failure.empty() || u.status == 0) return false;
    JsonMembers report = json_members(report_text);
    auto is = [&report](const char* name, const std::string& value) {
        auto at = report.find(json_string(name));
        return at != report.end() && without_space(at->second) == value;
    };
    return is("code", json_string(NO_UNIT_FOUND_CODE)) && is("units", "[]") && is("status", std::to_string(u.status));
}
