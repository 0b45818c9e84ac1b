// Which USB units of one kind a step works on: all, the -D device, the unit on
// the -N port. Indices count the kind's devices in the system's order.
#pragma once

#include <cstdint>

inline constexpr uint8_t NO_PORT_MATCH = 0xFF;

// Matching devices present; 0 also without a device list.
int usb_units_present(uint32_t vendor, uint32_t product);

// The index among the first count devices (count taken as 8 bits) whose
// port is port_number; NO_PORT_MATCH when none is.
uint8_t usb_match_port(uint32_t vendor, uint32_t product, unsigned port_number, int count);

// Whether -D or -N chose one unit.
bool usb_unit_selected();
// What usb_chosen_index answers besides an index.
inline constexpr int ALL_UNITS = -1;
inline constexpr int NO_UNIT = -2;
// The index of the unit -D and -N choose among the count units of a kind, by
// one rule for every step: -D d leaves the first d units, -N p takes the one
// among them on port p. ALL_UNITS when neither was given; NO_UNIT when -N
// matches none (that is said). A -D beyond the units there is said and ends
// the run (status 1): no step could work on it.
int usb_chosen_index(uint32_t vendor, uint32_t product, int count);
