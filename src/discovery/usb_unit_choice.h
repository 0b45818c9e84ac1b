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
// The selected unit's device number (index + 1) among count devices of the
// kind; with -N it is stored in usb_device_number. 0 when -N matches none of
// them: that is said, and the kind is passed over.
int usb_selected_device(uint32_t vendor, uint32_t product, int count);

// The selected unit's index among count units of a kind in download mode.
// Once the search has switched the selected unit alone, it is the one unit
// in download mode, whatever its number was at run time.
int usb_selected_index(int device_number, int count);
