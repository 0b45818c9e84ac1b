#include "platform/wildcard.h"

#include <cctype>
#include <cstddef>

namespace {
// Upper case, as NTFS compares names: "A_B" sorts after "AAB" because '_' lies above the letters.
int fold(char c) {
    return std::toupper(static_cast<unsigned char>(c));
}
}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& name) {
    // Greedy match with backtracking to the last '*': linear in practice, no recursion.
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool file_name_less(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}
