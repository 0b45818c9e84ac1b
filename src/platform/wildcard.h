// File-name patterns as the Windows file search reads them, shared by the backends.
#pragma once

#include <string>

// True when name matches pattern; '*' matches any run, '?' one character,
// letter case ignored.
bool wildcard_match(const std::string& pattern, const std::string& name);

// Case-insensitive name order (names compared in upper case), the order NTFS lists a
// directory in; names that differ only in case (POSIX) follow in byte order.
bool file_name_less(const std::string& a, const std::string& b);
