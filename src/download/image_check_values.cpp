#include "download/image_check_values.h"

#include <array>

#include "download/checksums.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PRESSFORGE_X86_FOLD 1
#include <immintrin.h>
#endif

namespace {
constexpr uint32_t CRC16_REFLECTED_POLY = 0x8408;

// The reflected CRC-16 with polynomial P is the reflected 32-bit CRC with
// generator x^16 * P (its register keeps the upper half zero), so the
// folding of the reflected CRC-32 applies with constants made for that
// generator: x^32 + x^28 + x^21 + x^16.
constexpr uint64_t GENERATOR = 0x110210000;

constexpr uint64_t x_pow_mod(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32)) r ^= GENERATOR;
    }
    return r;
}

constexpr uint64_t x64_div() {
    uint64_t r = 0, q = 0;
    for (int bit = 64; bit >= 0; --bit) {
        r = (r << 1) | (bit == 64 ? 1 : 0);
        if (r & (uint64_t{1} << 32)) {
            r ^= GENERATOR;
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

// Folding distances: four lanes of 128 bits, one lane, 64 bits; then Barrett.
constexpr uint64_t fold_constant(unsigned n) {
    return reflect(x_pow_mod(n), 32) << 1;
}
alignas(16) constexpr uint64_t K1K2[2] = {fold_constant(4 * 128 + 32), fold_constant(4 * 128 - 32)};
alignas(16) constexpr uint64_t K3K4[2] = {fold_constant(128 + 32), fold_constant(128 - 32)};
alignas(16) constexpr uint64_t K5K0[2] = {fold_constant(64), 0};
alignas(16) constexpr uint64_t POLY_MU[2] = {reflect(GENERATOR, 33), reflect(x64_div(), 33)};

#ifdef PRESSFORGE_X86_FOLD
#define FOLD_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

FOLD_TARGET inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

FOLD_TARGET inline __m128i fold_into(__m128i x, __m128i k, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The byte sum of a block of 64 in eight 16-bit lanes. Only the sum modulo
// 65536 is wanted, so the lanes may wrap. (Pairs are added by multiplying
// with ones, which keeps the shuffle port free for the multiplications.)
FOLD_TARGET inline __m128i sum64(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ones = _mm_set1_epi8(1);
    return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones)),
                         _mm_add_epi16(_mm_maddubs_epi16(c, ones), _mm_maddubs_epi16(d, ones)));
}

// length >= 64 and a multiple of 16. The byte sum of the blocks of 64 is
// added to sum on the way (a loaded block is summed while it is folded).
FOLD_TARGET uint32_t crc_fold(uint32_t crc, const uint8_t* data, size_t length, uint64_t& sum) {
    __m128i x1 = load(data);
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    __m128i sums = sum64(x1, x2, x3, x4);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    data += 64;
    length -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(K1K2));
    for (; length >= 64; data += 64, length -= 64) {
        __m128i y1 = load(data), y2 = load(data + 16), y3 = load(data + 32), y4 = load(data + 48);
        sums = _mm_add_epi16(sums, sum64(y1, y2, y3, y4));
        x1 = fold_into(x1, k, y1);
        x2 = fold_into(x2, k, y2);
        x3 = fold_into(x3, k, y3);
        x4 = fold_into(x4, k, y4);
    }
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    for (uint16_t lane : lanes) sum += lane;
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(K3K4));
    x1 = fold_into(x1, k, x2);
    x1 = fold_into(x1, k, x3);
    x1 = fold_into(x1, k, x4);
    for (; length >= 16; data += 16, length -= 16) {
        for (int i = 0; i < 16; ++i) sum += data[i];
        x1 = fold_into(x1, k, load(data));
    }

    // 128 bits to 64, then to the 32-bit register by Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(K5K0));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(POLY_MU));
    t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10), low32);
    x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(t, k, 0x00));
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool has_fold() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

// The 16 x 16 matrix over GF(2) of the register update by zero bytes, as
// the images of the 16 unit vectors.
using ZeroOperator = std::array<uint16_t, 16>;

uint16_t apply(const ZeroOperator& m, uint32_t v) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i) {
        if ((v >> i) & 1) r ^= m[i];
    }
    return r;
}

ZeroOperator compose(const ZeroOperator& outer, const ZeroOperator& inner) {
    ZeroOperator m{};
    for (int i = 0; i < 16; ++i) m[i] = apply(outer, inner[i]);
    return m;
}
}  // namespace

uint32_t image_bank_check(uint32_t crc, const uint8_t* data, size_t length, uint16_t& sum) {
    uint64_t total = 0;
#ifdef PRESSFORGE_X86_FOLD
    if (length >= 64 && crc < 0x10000 && has_fold()) {
        size_t folded = length & ~size_t{15};
        crc = crc_fold(crc, data, folded, total);
        data += folded;
        length -= folded;
    }
#endif
    sum = static_cast<uint16_t>(total + bank_checksum(data, length));
    return crc16_update(crc, data, length);
}

uint32_t crc16_after_zeros(uint32_t crc, uint64_t length) {
    ZeroOperator step{};  // one zero byte
    for (int i = 0; i < 16; ++i) {
        uint32_t r = uint32_t{1} << i;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? CRC16_REFLECTED_POLY : 0);
        step[i] = static_cast<uint16_t>(r);
    }
    uint32_t r = crc & 0xFFFF;
    for (; length > 0; length >>= 1) {
        if (length & 1) r = apply(step, r);
        step = compose(step, step);
    }
    return r;
}
