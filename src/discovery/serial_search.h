// Printers on the serial ports: find, identify, flash, send resources.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::array<uint32_t, 6> BAUD_LIST = {9600, 19200, 38400, 57600, 4800, 2400};

// Tries the ports of this pass until one unit was flashed; ends the run after
// a multi-drop broadcast.
void serial_search();
