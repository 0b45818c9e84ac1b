#include "platform/free_file_name.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace {
constexpr unsigned LAST_NUMBER = 999;  // trace-2.txt .. trace-999.txt

bool name_taken(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

// "trace.txt", 2 -> "trace-2.txt"; a name without an ending gets the number at its end.
std::string numbered(const std::string& name, unsigned n) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}
}  // namespace

bool is_plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string::npos;
}

NewFile create_free_file(const std::string& name) {
    NewFile made;
    if (!is_plain_file_name(name)) return made;
    for (unsigned n = 1; n <= LAST_NUMBER; ++n) {
        std::string candidate = n == 1 ? name : numbered(name, n);
        // A name that is there is passed by; one that fails otherwise ends the search.
        if (name_taken(candidate)) continue;
        made.file = create_new_file(candidate);
        if (!made.file && name_taken(candidate)) continue;  // taken in between
        made.name = candidate;
        made.renamed = n > 1;
        return made;
    }
    return made;
}
