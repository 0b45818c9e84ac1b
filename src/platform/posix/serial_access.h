// Which device a COM number reaches on this system, and why a device does not
// open, in the operator's terms: shared by the port open and the port listing.
#pragma once

#include <string>

#include "platform/platform.h"

inline constexpr const char* SERIAL_ENVIRONMENT_PREFIX = "PRESSFORGE_COM";

// PRESSFORGE_COM<n> when set, else /dev/ttyS<n-1>; empty for port 0.
std::string serial_device_path(unsigned port_number);
// Whether PRESSFORGE_COM<n> names the device of port n.
bool serial_mapped_by_environment(unsigned port_number);
// What an open of device that failed with the system's error code means, with
// the fix. A default-mapped port that is only a node without a line behind it
// counts as no device, so the search stays quiet about it.
SerialOpenFailure serial_failure_of(const std::string& device, int error_code, bool named_by_operator);
// A built-in UART node (/dev/ttyS<k>) whose driver found no hardware behind it.
bool serial_node_without_line(const std::string& device);
