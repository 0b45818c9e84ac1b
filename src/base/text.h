// Small text tests and forms shared by the readers of names and files.
#pragma once

#include <string>
#include <string_view>

// Whether text ends with ending, letters compared without regard to case.
bool ends_with_ignoring_case(std::string_view text, std::string_view ending);
// Whether a and b are the same, letters compared without regard to case.
bool same_ignoring_case(std::string_view a, std::string_view b);
// text with each control character as '?', so outside text cannot drive the terminal.
std::string printable(std::string_view text);
