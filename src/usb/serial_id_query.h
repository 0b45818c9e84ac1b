// The serial number query a run-time unit answers over USB (ESC [ ^ ] ESC, the
// caret command ^j|^, then GS T I 1), and how its answer is read.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t SERIAL_ID_QUERY[] = {0x1B, 0x5B, 0x5E, 0x5D, 0x1B, 0x5E, 0x6A,
                                              0x7C, 0x5E, 0x1D, 0x54, 0x49, 0x01};
inline constexpr size_t SERIAL_ID_LENGTH = 7;
inline constexpr size_t SERIAL_ID_BUFFER = 10;
inline constexpr uint32_t SERIAL_ID_WAIT_MS = 8000;
// The port status of a unit that is ready (no error, selected): only then is it asked.
inline constexpr uint8_t PORT_STATUS_READY = 0x18;
