// Start-up, the pass loop and the ends of the run.
#pragma once

#include <string>
#include <vector>

#include "discovery/usb_search.h"

inline constexpr unsigned USB_LAYER_VERSION = 101;

unsigned usb_layer_version();
// Serial defaults, banner, 64-bit note, calibration.
void start_up();
// The USB search a pass runs; tests stand in for the USB road with their own.
using UsbSearch = void (*)();
// One pass; ends the run (RunEnd) or returns when another pass is wanted.
void run_pass(const std::vector<std::string>& arguments, UsbSearch search = usb_search);
// The whole run; its exit status.
int run_program(const std::vector<std::string>& arguments, UsbSearch search = usb_search);
