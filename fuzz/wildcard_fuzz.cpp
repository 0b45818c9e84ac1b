// File-name patterns: wildcard_match agrees with a plain dynamic-programming
// matcher, and file_name_less is a strict total order.
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/wildcard.h"

namespace {
bool same_letter(char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// matches[i][j]: the first i characters of the pattern match the first j of the name.
bool reference_match(const std::string& pattern, const std::string& name) {
    // Row 0 and column 0 stand for the empty pattern and the empty name, so each table side is one
    // longer than its string.
    std::vector<std::vector<bool>> matches(pattern.size() + 1, std::vector<bool>(name.size() + 1, false));
    matches[0][0] = true;
    for (size_t i = 1; i <= pattern.size(); ++i) {
        char p = pattern[i - 1];
        for (size_t j = 0; j <= name.size(); ++j) {
            if (p == '*') {
                // A star either matches nothing (the cell above) or takes one more character (the
                // cell to the left). At j = 0 only the first is possible, which lets "*" match an
                // empty name.
                matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
            } else if (j > 0) {
                matches[i][j] = matches[i - 1][j - 1] && (p == '?' || same_letter(p, name[j - 1]));
            }
        }
    }
    return matches[pattern.size()][name.size()];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    // The first zero byte splits pattern from name, and later zeros stay in the name. Without one,
    // the whole input is the pattern and the name is empty.
    size_t cut = input.find('\0');
    std::string pattern = input.substr(0, cut);
    std::string name = cut == std::string::npos ? "" : input.substr(cut + 1);

    check(wildcard_match(pattern, name) == reference_match(pattern, name));
    check(wildcard_match("*", name) && wildcard_match(name, name));

    bool less = file_name_less(pattern, name), greater = file_name_less(name, pattern);
    check(!file_name_less(name, name) && !(less && greater));
    // Names that differ only in letter case must still be ordered one way.
    check(pattern == name || less || greater);
    return 0;
}
