// File-name patterns as the Windows file search reads them, shared by the backends.
#pragma once

#include <string>

// True when name matches pattern; '*' matches any run, '?' one character,
// letter case ignored.
bool wildcard_match(const std::string& pattern, const std::string& name);

// Case-insensitive name order, the order the Windows file system lists a directory in.
bool file_name_less(const std::string& a, const std::string& b);
