// Small text tests and forms shared by the readers of names and files.
#pragma once

#include <string>
#include <string_view>

// Whether text ends with ending, letters compared without regard to case.
bool ends_with_ignoring_case(std::string_view text, std::string_view ending);
// Whether a and b are the same, letters compared without regard to case.
bool same_ignoring_case(std::string_view a, std::string_view b);
// text as a JSON string: quotes, backslashes and control bytes escaped, bytes
// above 0x7E as \u00XX, so a file stays ASCII whatever the names hold.
std::string json_string(std::string_view text);
// A console line as the operator read it: without the bell and the blanks at its ends.
std::string line_as_read(std::string_view line);
