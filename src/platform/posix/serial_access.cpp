#include "platform/posix/serial_access.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {
constexpr const char* BUILT_IN_UART_PREFIX = "/dev/ttyS";
constexpr const char* SYS_TTY_CLASS = "/sys/class/tty/";
constexpr const char* UNKNOWN_UART_TYPE = "0";  // the kernel's PORT_UNKNOWN
constexpr mode_t GROUP_READ_WRITE = S_IRGRP | S_IWGRP;
constexpr mode_t ALL_PERMISSIONS = 0777;

// What gives this user the device: the group that may read and write it, or,
// when no group may, a change of its owner or mode.
std::string permission_fix(const std::string& device) {
    struct stat st {};
    if (stat(device.c_str(), &st) == 0 && (st.st_mode & GROUP_READ_WRITE) == GROUP_READ_WRITE && st.st_gid != 0) {
        const group* g = getgrgid(st.st_gid);
        std::string name = g ? g->gr_name : std::to_string(st.st_gid);
        return "join the group " + name + " (sudo usermod -aG " + name + " \"$USER\") and log in again, or run as root";
    }
    char mode[8] = "";
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & ALL_PERMISSIONS));
    return device + " is open to its owner only (mode " + mode +
           "): give it to a group such as dialout (sudo chgrp dialout " + device + " && sudo chmod g+rw " + device +
           ") and join that group, or run as root";
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::string serial_device_path(unsigned port_number) {
    if (port_number == 0) return "";
    std::string name = SERIAL_ENVIRONMENT_PREFIX + std::to_string(port_number);
    const char* mapped = std::getenv(name.c_str());
    if (mapped && *mapped) return mapped;
    return BUILT_IN_UART_PREFIX + std::to_string(port_number - 1);
}

bool serial_mapped_by_environment(unsigned port_number) {
    std::string name = SERIAL_ENVIRONMENT_PREFIX + std::to_string(port_number);
    const char* mapped = std::getenv(name.c_str());
    return mapped && *mapped;
}

bool serial_node_without_line(const std::string& device) {
    if (device.rfind(BUILT_IN_UART_PREFIX, 0) != 0) return false;
    std::ifstream type(SYS_TTY_CLASS + base_name(device) + "/type");
    std::string value;
    // Without the kernel's word, the node is taken for a line.
    if (!(type >> value)) return false;
    return value == UNKNOWN_UART_TYPE;
}

SerialOpenFailure serial_failure_of(const std::string& device, int error_code, bool named_by_operator) {
    SerialOpenFailure f;
    f.device = device;
    f.reason = std::strerror(error_code);
    switch (error_code) {
        case ENOENT:
        case ENXIO:
        case ENODEV: f.fault = SerialOpenFault::NO_DEVICE; break;
        case EACCES:
        case EPERM: f.fault = SerialOpenFault::NO_PERMISSION; break;
        case EBUSY: f.fault = SerialOpenFault::BUSY; break;
        default: f.fault = SerialOpenFault::OTHER; break;
    }
    if (!named_by_operator && serial_node_without_line(device)) f.fault = SerialOpenFault::NO_DEVICE;
    switch (f.fault) {
        case SerialOpenFault::NO_PERMISSION: f.advice = permission_fix(device); break;
        case SerialOpenFault::BUSY:
            f.advice = "another program holds the port: end it (fuser -v " + device + " names it) and run again";
            break;
        case SerialOpenFault::OTHER: f.advice = "check that " + device + " is a serial line and its cable"; break;
        case SerialOpenFault::NO_DEVICE:
            if (named_by_operator) f.advice = "check the device name and that the adapter is plugged in";
            break;
        case SerialOpenFault::NONE: break;
    }
    return f;
}
