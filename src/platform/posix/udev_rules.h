// The rules file that lets the user at the seat open the USB units: the one
// installed beside the program, or, for a program run from a build tree, the
// checkout's.
#pragma once

#include <string>

// The rules file to name to the operator of the program at exe_path: for
// <prefix>/bin/NAME it is <prefix>/lib/udev/rules.d/70-pressforge.rules when
// that file exists; otherwise the checkout's udev/70-pressforge.rules.
std::string udev_rules_file_for(const std::string& exe_path);

// The same for the running program.
std::string udev_rules_file();

// True when rules_file lies in a folder udev reads its rules from (a prefix
// other than /usr installs them where udev does not look).
bool udev_reads(const std::string& rules_file);
