#include "base/text.h"

#include <cctype>

namespace {
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHARACTER = 0x7F;
}  // namespace

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && same_ignoring_case(text.substr(text.size() - ending.size()), ending);
}

std::string printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        auto u = static_cast<unsigned char>(c);
        if (u < FIRST_PRINTABLE || u == DELETE_CHARACTER) c = '?';
    }
    return shown;
}
