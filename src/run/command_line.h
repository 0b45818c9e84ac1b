// The command line: options and the image file name.
#pragma once

#include <string>
#include <vector>

// Reads the arguments after the program name (arguments[0]) into the run state.
// Ends the run through print_usage on an unrecognised option, and with status 1
// when a text value does not fit its field.
void parse_command_line(const std::vector<std::string>& arguments);

// Prints the usage text, waits for a line and ends the run with this status
// (0 for the help forms -? and /?, 1 for an unrecognised option).
[[noreturn]] void print_usage(int status);

// A decimal number read as the C library's text-to-integer conversion reads it
// (leading space, a sign, digits up to the first other character, 0 without
// digits), saturated to the 32-bit range instead of overflowing.
int32_t parse_decimal(const char* text);
