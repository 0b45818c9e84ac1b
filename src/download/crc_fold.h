// Folding of reflected CRCs with carry-less multiplication (PCLMULQDQ): 64
// bytes per step in four lanes, then a Barrett reduction to the register.
// Any generator of degree 32 serves; a CRC-16 is folded as the 32-bit CRC of
// generator x^16 * P, whose register keeps its upper half zero.
#pragma once

#include <cstddef>
#include <cstdint>

struct CrcFoldConstants {
    alignas(16) uint64_t lanes4[2];   // folding over four lanes of 128 bits
    alignas(16) uint64_t lanes1[2];   // over one lane
    alignas(16) uint64_t to64[2];     // 128 bits to 64
    alignas(16) uint64_t barrett[2];  // the generator and x^64 / generator, reflected
};

namespace crc_fold_detail {
constexpr uint64_t x_pow_mod(uint64_t generator, unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32)) r ^= generator;
    }
    return r;
}

constexpr uint64_t x64_div(uint64_t generator) {
    uint64_t r = 0, q = 0;
    for (int bit = 64; bit >= 0; --bit) {
        r = (r << 1) | (bit == 64 ? 1 : 0);
        if (r & (uint64_t{1} << 32)) {
            r ^= generator;
            if (bit <= 32) q |= uint64_t{1} << bit;
        }
    }
    return q;
}

constexpr uint64_t reflect(uint64_t v, int bits) {
    uint64_t r = 0;
    for (int i = 0; i < bits; ++i) {
        if ((v >> i) & 1) r |= uint64_t{1} << (bits - 1 - i);
    }
    return r;
}

constexpr uint64_t fold_constant(uint64_t generator, unsigned n) {
    return reflect(x_pow_mod(generator, n), 32) << 1;
}
}  // namespace crc_fold_detail

// The constants for a generator given with its x^32 term (0x104C11DB7 for CRC-32).
constexpr CrcFoldConstants crc_fold_constants(uint64_t generator) {
    using namespace crc_fold_detail;
    return {{fold_constant(generator, 4 * 128 + 32), fold_constant(generator, 4 * 128 - 32)},
            {fold_constant(generator, 128 + 32), fold_constant(generator, 128 - 32)},
            {fold_constant(generator, 64), 0},
            {reflect(generator, 33), reflect(x64_div(generator), 33)}};
}

// The utility's two CRCs: CRC-32, and the CCITT CRC-16 (x^16 + x^12 + x^5 + 1)
// times x^16, whose register then keeps its upper half zero.
inline constexpr CrcFoldConstants CRC32_FOLD = crc_fold_constants(0x104C11DB7);
inline constexpr CrcFoldConstants CRC16_FOLD = crc_fold_constants(0x110210000);
inline constexpr uint32_t CRC16_REGISTER_END = 0x10000;

// True where the CPU can fold (and tests have not turned it off).
bool crc_fold_available();
// Tests: false sends every CRC down its table-driven path.
void crc_fold_allow(bool allowed);

// The fold takes whole 16-byte lanes, and at least four of them.
inline constexpr size_t CRC_FOLD_STEP = 16;
inline constexpr size_t CRC_FOLD_MIN_LENGTH = 4 * CRC_FOLD_STEP;

// The register after length bytes from crc; length >= CRC_FOLD_MIN_LENGTH and a
// multiple of CRC_FOLD_STEP.
// Only where crc_fold_available().
uint32_t crc_fold(const CrcFoldConstants& k, uint32_t crc, const uint8_t* data, size_t length);
// The same, also adding the bytes to sum on the way.
uint32_t crc_fold_with_sum(const CrcFoldConstants& k, uint32_t crc, const uint8_t* data, size_t length, uint64_t& sum);
