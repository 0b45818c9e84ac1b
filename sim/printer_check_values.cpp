/*
 * Computes a byte sum and two bitwise CRCs over a buffer; none keeps state between calls, and an
 * empty buffer gives 0 or the seed.
 */
#include "printer_check_values.h"

uint16_t printer_sum16(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += data[i];
    // The 32-bit sum can only wrap at a multiple of 65536, so the low 16 bits stay right for any
    // length.
    return static_cast<uint16_t>(sum);
}

uint16_t printer_crc16(uint16_t seed, const uint8_t* data, size_t length) {
    uint16_t reg = seed;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            // Bits enter lowest first. With no final inversion, a result passed as the next seed
            // continues the same CRC over split data.
            bool feedback = ((reg ^ (data[i] >> bit)) & 1) != 0;
            reg = static_cast<uint16_t>(reg >> 1);
            if (feedback) reg ^= 0x8408;
        }
    }
    return reg;
}

uint32_t printer_crc32(uint32_t seed, const uint8_t* data, size_t length) {
    uint32_t reg = seed;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            bool feedback = ((reg ^ (data[i] >> bit)) & 1) != 0;
            reg >>= 1;
            if (feedback) reg ^= 0xEDB88320u;
        }
    }
    return reg;
}
