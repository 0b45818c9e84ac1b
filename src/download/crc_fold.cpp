/*
 * Advances a reflected CRC register over a run of bytes, and can add up the same bytes in that
 * pass. Both public fold functions run one template, whose SUM switch is settled at compile time.
 * Callers must ask crc_fold_available() first, because the instructions are not in every x86 CPU
 * and the fold for other targets traps. That answer joins a CPU check with fold_allowed, the flag
 * that crc_fold_allow sets.
 */
#include "download/crc_fold.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PRESSFORGE_X86_FOLD 1
#include <immintrin.h>
#endif

namespace {
bool fold_allowed = true;

#ifdef PRESSFORGE_X86_FOLD
// Lets these functions use the instructions while the rest of the build keeps its own target. The
// helpers carry it too, so that they can be inlined into fold.
#define FOLD_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

FOLD_TARGET inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// An aligned load, which faults on other addresses; the alignas(16) on the members of
// CrcFoldConstants is what makes it valid.
FOLD_TARGET inline __m128i constants(const uint64_t (&pair)[2]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(pair));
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
    // The bytes are the unsigned operand and the ones the signed. A pair gives at most 255 + 255 =
    // 510, so the saturating add inside never saturates.
    const __m128i ones = _mm_set1_epi8(1);
    return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones)),
                         _mm_add_epi16(_mm_maddubs_epi16(c, ones), _mm_maddubs_epi16(d, ones)));
}

// With SUM, a loaded block is summed while it is folded.
template <bool SUM>
FOLD_TARGET uint32_t fold(const CrcFoldConstants& constant, uint32_t crc, const uint8_t* data, size_t length,
                          uint64_t& sum) {
    __m128i x1 = load(data);
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    __m128i sums = _mm_setzero_si128();
    if constexpr (SUM) sums = sum64(x1, x2, x3, x4);
    // In a reflected CRC the old register is XORed into the first four message bytes. This comes
    // after the first sum64, so the sum sees the bytes as they were.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    data += 64;
    length -= 64;
    __m128i k = constants(constant.lanes4);
    // For 160 bytes, 64 are loaded above, one step here takes 64, and the last 32 go through the
    // single-lane loop.
    for (; length >= 64; data += 64, length -= 64) {
        __m128i y1 = load(data), y2 = load(data + 16), y3 = load(data + 32), y4 = load(data + 48);
        if constexpr (SUM) sums = _mm_add_epi16(sums, sum64(y1, y2, y3, y4));
        x1 = fold_into(x1, k, y1);
        x2 = fold_into(x2, k, y2);
        x3 = fold_into(x3, k, y3);
        x4 = fold_into(x4, k, y4);
    }
    if constexpr (SUM) {
        alignas(16) uint16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
        // The lanes may have wrapped, so only the low 16 bits of sum are meaningful to the caller.
        for (uint16_t lane : lanes) sum += lane;
    }
    k = constants(constant.lanes1);
    // x1 holds the earliest bytes, so it is folded onto x2, x3 and x4 in that order; another order
    // would give another CRC.
    x1 = fold_into(x1, k, x2);
    x1 = fold_into(x1, k, x3);
    x1 = fold_into(x1, k, x4);
    for (; length >= 16; data += 16, length -= 16) {
        if constexpr (SUM) {
            for (int i = 0; i < 16; ++i) sum += data[i];
        }
        x1 = fold_into(x1, k, load(data));
    }

    // 128 bits to 64, then to the 32-bit register by Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    // k still holds lanes1 here, and 0x10 pairs the low half of x1 with its second constant, so
    // this must come before k is reloaded.
    __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(constant.to64));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);
    k = constants(constant.barrett);
    t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10), low32);
    x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(t, k, 0x00));
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool cpu_can_fold() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    return supported;
}
#else
bool cpu_can_fold() {
    return false;
}

template <bool SUM>
uint32_t fold(const CrcFoldConstants&, uint32_t, const uint8_t*, size_t, uint64_t&) {
    __builtin_trap();  // callers ask crc_fold_available() first
}
#endif
}  // namespace

bool crc_fold_available() {
    return fold_allowed && cpu_can_fold();
}

void crc_fold_allow(bool allowed) {
    fold_allowed = allowed;
}

uint32_t crc_fold(const CrcFoldConstants& k, uint32_t crc, const uint8_t* data, size_t length) {
    uint64_t unused = 0;
    return fold<false>(k, crc, data, length, unused);
}

uint32_t crc_fold_with_sum(const CrcFoldConstants& k, uint32_t crc, const uint8_t* data, size_t length, uint64_t& sum) {
    return fold<true>(k, crc, data, length, sum);
}
