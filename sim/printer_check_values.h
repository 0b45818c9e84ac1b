// The printers' own check values, computed the way a loader would: bitwise,
// with no tables, independent of the utility's code.
#pragma once

#include <cstddef>
#include <cstdint>

// Sum of the bytes modulo 65536.
uint16_t printer_sum16(const uint8_t* data, size_t length);
// Reflected CCITT CRC-16 (0x8408), seeded, no inversion.
uint16_t printer_crc16(uint16_t seed, const uint8_t* data, size_t length);
// Reflected CRC-32 (0xEDB88320), seeded, no inversion.
uint32_t printer_crc32(uint32_t seed, const uint8_t* data, size_t length);
