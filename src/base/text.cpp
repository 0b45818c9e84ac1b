#include "base/text.h"

#include <cctype>
#include <cstdio>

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

std::string json_string(std::string_view text) {
    constexpr unsigned char FIRST_PRINTABLE = 0x20;
    constexpr unsigned char LAST_PRINTABLE = 0x7E;
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < FIRST_PRINTABLE || u > LAST_PRINTABLE) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string line_as_read(std::string_view line) {
    std::string out;
    for (char c : line) {
        if (c != '\a') out += c;
    }
    size_t first = out.find_first_not_of(' ');
    size_t last = out.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}
