#include "fleet/fleet_command_line.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

const char* const FLEET_USAGE =
    "Usage: pressforge-fleet --serial PORTS|all [--usb] [--json FILE] [--trace] -- [utility options] [image]\n"
    "       pressforge-fleet --usb [--json FILE] [--trace] -- [utility options] [image]\n"
    "Flashes every unit at once: one run of the utility per serial port, held to that port,\n"
    "and one run for the units on USB. PORTS: COM numbers (1,2,3 or COM1,COM2), or device paths,\n"
    "or all: every port pressforge-list shows that this user may open, where a port on which\n"
    "no printer answers is shown as \"no printer\" and is not a failed unit.\n"
    "  --serial PORTS  the serial ports, separated by commas (may be given again)\n"
    "  --usb           the units on USB as well\n"
    "  --json FILE     one JSON result for all units, in a new file of the working directory\n"
    "  --trace         a wire transcript per unit\n"
    "  --help, --version\n"
    "Each unit's console output goes into a new log file here; the status is 0 only when\n"
    "every unit was flashed (with all, and at least one printer answered), else 1, naming\n"
    "the units that failed.\n";

namespace {
bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool starts_with_com(const std::string& s) {
    return s.size() > 3 && std::toupper(static_cast<unsigned char>(s[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(s[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(s[2])) == 'M';
}

bool read_port(const std::string& entry, bool device_paths, FleetPort& port, std::string& error) {
    std::string digits = starts_with_com(entry) ? entry.substr(3) : entry;
    if (all_digits(digits)) {
        unsigned long n = digits.size() > 3 ? FLEET_HIGHEST_PORT + 1 : std::stoul(digits);
        if (n == 0 || n > FLEET_HIGHEST_PORT) {
            error = "serial port " + entry + ": the utility reaches COM1 to COM15";
            return false;
        }
        port.port_number = static_cast<unsigned>(n);
        port.label = "COM" + std::to_string(n);
        return true;
    }
    if (device_paths && entry.find('/') != std::string::npos) {
        // The child names it as its first port; its environment is its own.
        port.port_number = 1;
        port.label = entry;
        port.device_path = entry;
        return true;
    }
    error = "serial port " + entry + ": give a COM number" + (device_paths ? " or a device path" : "");
    return false;
}

bool every_port_word(const std::string& entry) {
    std::string lower;
    for (char c : entry) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == EVERY_PORT_WORD;
}

bool add_ports(const std::string& list, bool device_paths, FleetOptions& o, std::string& error) {
    // Every port, and a named one beside it, would leave open whether a silent named port fails the run.
    if (every_port_word(list) && o.serial.empty() && !o.every_port) {
        o.every_port = true;
        return true;
    }
    const std::string alone =
        std::string("--serial ") + EVERY_PORT_WORD + " stands alone: name no other port beside it";
    if (o.every_port) {
        error = alone;
        return false;
    }
    size_t from = 0;
    for (;;) {
        size_t comma = list.find(',', from);
        std::string entry = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (every_port_word(entry)) {
            error = alone;
            return false;
        }
        FleetPort port;
        if (!read_port(entry, device_paths, port, error)) return false;
        for (const FleetPort& p : o.serial) {
            if (p.label == port.label) {
                error = "serial port " + port.label + " is named twice";
                return false;
            }
        }
        o.serial.push_back(port);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// What the utility takes for an option: '-' first, or '/' first where it does
// not begin a path (on Linux "/P3" is an option, "/home/op/fw.BIN" an image).
bool utility_option(const std::string& a, bool device_paths) {
    if (a.size() < 2) return false;
    if (a[0] == '-') return true;
    return a[0] == '/' && (!device_paths || a.find('/', 1) == std::string::npos);
}

bool plain_file_name(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name != "." && name != "..";
}

bool read_utility_arguments(const std::vector<std::string>& args, size_t from, bool device_paths, FleetOptions& o,
                            std::string& error) {
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (utility_option(a, device_paths)) {
            char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[1])));
            if (letter == 'P') {
                error = "the fleet gives each unit its port: leave " + a + " out";
                return false;
            }
            // Prompts are off for every unit anyway.
            if (letter == 'K' && a.size() == 2) continue;
            o.utility_arguments.push_back(a);
            continue;
        }
        o.image = a;
        o.utility_arguments.push_back(a);
    }
    o.utility_arguments.insert(o.utility_arguments.begin(), "-K");
    return true;
}
}  // namespace

FleetParse parse_fleet_command_line(const std::vector<std::string>& args, bool device_paths) {
    FleetParse r;
    FleetOptions& o = r.options;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--usb") {
            o.usb = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--serial" || a == "--json") {
            if (i + 1 >= args.size()) {
                r.error = a + " needs a value";
                return r;
            }
            const std::string& value = args[++i];
            if (a == "--serial") {
                if (!add_ports(value, device_paths, o, r.error)) return r;
            } else {
                if (!plain_file_name(value)) {
                    r.error = "--json " + value + ": a file name of the working directory, without a folder";
                    return r;
                }
                o.json_name = value;
            }
        } else {
            r.error = "unknown option " + a + " (the utility's options go after --)";
            return r;
        }
    }
    if (o.help || o.version) {
        r.ok = true;
        return r;
    }
    if (!read_utility_arguments(args, i, device_paths, o, r.error)) return r;
    if (o.serial.empty() && !o.every_port && !o.usb) {
        r.error = "nothing to flash: name serial ports with --serial, or USB with --usb";
        return r;
    }
    r.ok = true;
    return r;
}

std::string same_device_twice(const std::vector<FleetPort>& ports) {
    std::vector<std::string> devices;
    for (const FleetPort& p : ports) {
        std::string path = p.device_path;
        if (path.empty()) {
            // As the utility maps a COM number.
            const char* mapped = std::getenv(("PRESSFORGE_COM" + std::to_string(p.port_number)).c_str());
            path = mapped && *mapped ? mapped : "/dev/ttyS" + std::to_string(p.port_number - 1);
        }
        std::error_code ec;
        std::filesystem::path real = std::filesystem::canonical(path, ec);
        devices.push_back(ec ? path : real.string());
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (devices[i] == devices[j]) return ports[j].label + " and " + ports[i].label;
        }
    }
    return {};
}
