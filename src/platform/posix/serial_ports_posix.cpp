// The serial devices of this system for the port listing: the built-in UARTs
// that have a line behind them, USB adapters, and whatever PRESSFORGE_COM<n>
// names, each with the COM number that reaches it and whether this user may
// open it. Nothing is written to any of them.
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/native_platform.h"
#include "platform/posix/serial_access.h"

namespace {
constexpr unsigned ENVIRONMENT_PORTS_MAX = 255;  // PRESSFORGE_COM1 .. PRESSFORGE_COM255
constexpr const char* DEVICE_PREFIXES[] = {"ttyS", "ttyUSB", "ttyACM"};
constexpr const char* BY_ID_FOLDER = "/dev/serial/by-id";

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return path;
    return resolved;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The number of a name like ttyUSB12 after its prefix, for a natural order.
long trailing_number(const std::string& name) {
    size_t digits = name.find_last_not_of("0123456789");
    if (digits == std::string::npos || digits + 1 >= name.size()) return -1;
    return std::strtol(name.c_str() + digits + 1, nullptr, 10);
}

// Whether this user may open the device now: the permission first, then an
// open without a byte written (a port another program holds exclusively is busy).
SerialOpenFailure access_of(const std::string& device) {
    if (access(device.c_str(), R_OK | W_OK) != 0) return serial_failure_of(device, errno, true);
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return serial_failure_of(device, errno, true);
    termios t{};
    int error = tcgetattr(fd, &t) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0) return serial_failure_of(device, error, true);
    return {};
}
}  // namespace

std::vector<SerialPortRecord> NativePlatform::serial_ports() {
    // Canonical device -> record, so a device named twice is listed once.
    std::map<std::string, SerialPortRecord> found;
    auto add = [&found](const std::string& device) -> SerialPortRecord& {
        std::string key = canonical(device);
        SerialPortRecord& r = found[key];
        if (r.device.empty()) r.device = device;
        return r;
    };
    for (const std::string& name : folder_entries("/dev")) {
        for (const char* prefix : DEVICE_PREFIXES) {
            std::string p = prefix;
            if (name.rfind(p, 0) != 0 || trailing_number(name) < 0) continue;
            if (name.size() != p.size() + std::to_string(trailing_number(name)).size()) continue;
            std::string device = "/dev/" + name;
            if (serial_node_without_line(device)) continue;
            add(device);
        }
    }
    for (unsigned n = 1; n <= ENVIRONMENT_PORTS_MAX; ++n) {
        if (!serial_mapped_by_environment(n)) continue;
        SerialPortRecord& r = add(serial_device_path(n));
        if (r.port_number == 0) {
            r.port_number = n;
            r.mapped_by_environment = true;
        }
    }
    for (auto& [key, r] : found) {
        // A built-in UART keeps its default number unless the environment gives that number away.
        if (r.port_number == 0 && r.device.rfind("/dev/ttyS", 0) == 0) {
            unsigned n = static_cast<unsigned>(trailing_number(r.device)) + 1;
            if (!serial_mapped_by_environment(n)) r.port_number = n;
        }
        r.access = access_of(r.device);
    }
    for (const std::string& link : folder_entries(BY_ID_FOLDER)) {
        std::string alias = std::string(BY_ID_FOLDER) + "/" + link;
        auto at = found.find(canonical(alias));
        if (at != found.end() && at->second.device != alias) at->second.aliases.push_back(alias);
    }
    std::vector<SerialPortRecord> records;
    for (auto& [key, r] : found) records.push_back(std::move(r));
    // Ports with a COM number first, by number; then the others by kind and number.
    std::stable_sort(records.begin(), records.end(), [](const SerialPortRecord& a, const SerialPortRecord& b) {
        unsigned an = a.port_number ? a.port_number : UINT_MAX, bn = b.port_number ? b.port_number : UINT_MAX;
        if (an != bn) return an < bn;
        std::string ak = a.device.substr(0, a.device.find_last_not_of("0123456789") + 1);
        std::string bk = b.device.substr(0, b.device.find_last_not_of("0123456789") + 1);
        if (ak != bk) return ak < bk;
        return trailing_number(a.device) < trailing_number(b.device);
    });
    return records;
}
