// The multi-drop bus of Vorne boards (ninth bit made with mark/space parity)
// and the STX/ETX frame of the printers that speak it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr unsigned MULTIDROP_BROADCAST_ADDRESS = 0;

// The parity the search and the resources run the line at: -Y when above 0,
// else space on a multi-drop bus, else none.
uint8_t line_parity();
// Address byte (mark parity), 1 ms, length byte (space parity), on the serial line.
void send_multidrop_prefix(unsigned address, unsigned length);
// The prefix for a command of this length when the run is on a multi-drop bus.
void send_command_prefix(unsigned length);
// One frame of n data bytes; always true.
bool send_frame(const uint8_t* data, size_t n);
