// The Tarplen bus: frames to one printer type, its address byte sent with the
// ninth bit set (mark parity), the rest with it clear (space parity).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t TARPLEN_ADDRESS = 0x02;
inline constexpr uint8_t TARPLEN_FILLER = 0x00;  // counted by m[2], carries nothing
inline constexpr uint8_t TARPLEN_STATUS_MASK = 0x2F;
inline constexpr uint8_t TARPLEN_CRC_READY = 0x23;

// m[0] is the address, m[2] counts every byte after it (L + 2).
inline constexpr uint8_t TARPLEN_CRC_QUERY[] = {0x02, 0x22, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr uint8_t TARPLEN_ENTER_DOWNLOAD[] = {0x02, 0x3F, 0x08, 0x1D, 0x5B, 0x7D};

// Sends message m of length L (0: the poll, the address alone) and, for a
// message, reads and discards the printer's five reply bytes.
void tarplen_send(const uint8_t* message, size_t length);
// The printer's CRC of its flash (seed 0x0000), 0 when it never answered.
uint32_t tarplen_read_crc();
