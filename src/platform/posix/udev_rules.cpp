#include "platform/posix/udev_rules.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string_view>

namespace {
constexpr const char* CHECKOUT_RULES_FILE = "udev/70-pressforge.rules";
// Relative to the install prefix, where udev reads the rules packages bring.
constexpr const char* INSTALLED_RULES_FILE = "lib/udev/rules.d/70-pressforge.rules";
constexpr const char* PROGRAM_DIR = "bin";
constexpr std::string_view UDEV_RULES_FOLDERS[] = {"/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/etc/udev/rules.d"};

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
}  // namespace

std::string udev_rules_file_for(const std::string& exe_path) {
    std::string program_dir = parent_of(exe_path);
    if (program_dir.empty() || program_dir.substr(program_dir.rfind('/') + 1) != PROGRAM_DIR) {
        return CHECKOUT_RULES_FILE;
    }
    std::string installed = parent_of(program_dir) + "/" + INSTALLED_RULES_FILE;
    return access(installed.c_str(), F_OK) == 0 ? installed : CHECKOUT_RULES_FILE;
}

std::string udev_rules_file() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return CHECKOUT_RULES_FILE;
    return udev_rules_file_for(std::string(exe, static_cast<size_t>(n)));
}

bool udev_reads(const std::string& rules_file) {
    std::string folder = parent_of(rules_file);
    return std::find(std::begin(UDEV_RULES_FOLDERS), std::end(UDEV_RULES_FOLDERS), folder) !=
           std::end(UDEV_RULES_FOLDERS);
}
