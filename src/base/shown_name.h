// A name from the folder, a package or the command line as the console shows
// it: names may hold any byte, and none of them may drive the terminal.
#pragma once

#include <string>

// The name with every control character (C0, DEL, and C1 whether as a raw byte
// or in its UTF-8 form) shown as '?'; printable ASCII, well-formed UTF-8 and
// the other bytes of 8-bit code pages stay as they are.
std::string shown_name(const std::string& name);
