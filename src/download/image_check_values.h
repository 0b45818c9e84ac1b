// The check values of a whole image, computed while it loads: fast paths for
// the bank checksum and the image CRC-16, with the same results as
// bank_checksum and crc16_update (which they fall back to where the CPU lacks
// carry-less multiplication).
#pragma once

#include <cstddef>
#include <cstdint>

// crc16_update (crc, data, length), folded 64 bytes at a time with
// PCLMULQDQ, and bank_checksum (data, length) into sum, in one pass.
uint32_t image_bank_check(uint32_t crc, const uint8_t* data, size_t length, uint16_t& sum);
// The CRC-16 register after length zero bytes, from crc. With no inversion
// the CRC is linear, so crc16(seed, data) = crc16(0, data) ^ crc16_after_zeros(seed, length).
uint32_t crc16_after_zeros(uint32_t crc, uint64_t length);
