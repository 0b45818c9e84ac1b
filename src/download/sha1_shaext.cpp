// SHA-1 on the SHA extensions: four rounds per instruction, the message
// words made by the extension's own schedule instructions.
#include "download/sha1_rounds.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

namespace sha1_detail {
namespace {
#define SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds of group G (rounds 4G to 4G + 3). m holds the message words of
// the last four groups, group g in m[g % 4], each vector first word highest;
// e is E of the group's first round plus its words; abcd and e move on.
template <int G>
[[gnu::always_inline]] SHA_TARGET inline void sha1_ni_group(__m128i& abcd, __m128i& e, __m128i (&m)[4]) {
    if constexpr (G >= 4) {
        // W[i] = rotl(W[i-3] ^ W[i-8] ^ W[i-14] ^ W[i-16], 1), four at a time.
        __m128i partial = _mm_xor_si128(_mm_sha1msg1_epu32(m[G % 4], m[(G + 1) % 4]), m[(G + 2) % 4]);
        m[G % 4] = _mm_sha1msg2_epu32(partial, m[(G + 3) % 4]);
    }
    __m128i with_words = G == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(e, m[G % 4]);
    e = abcd;  // its A, rotated, is the next group's E
    abcd = _mm_sha1rnds4_epu32(abcd, with_words, G / 5);
}

template <int... G>
[[gnu::always_inline]] SHA_TARGET inline void sha1_ni_groups(__m128i& abcd, __m128i& e, __m128i (&m)[4],
                                                             std::integer_sequence<int, G...>) {
    (sha1_ni_group<G>(abcd, e, m), ...);
}
}  // namespace

SHA_TARGET void compress_shaext(uint32_t (&hash)[5], const uint8_t* data, size_t blocks) {
    // Big-endian words, the first in the highest lane.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(hash[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += SHA1_BLOCK_SIZE) {
        const __m128i abcd_before = abcd;
        const __m128i e_before = e;
        __m128i m[4];
        for (int i = 0; i < 4; ++i) {
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), reverse);
        }
        sha1_ni_groups(abcd, e, m, std::make_integer_sequence<int, GROUPS>{});
        e = _mm_sha1nexte_epu32(e, e_before);
        abcd = _mm_add_epi32(abcd, abcd_before);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(abcd, 0x1B));
    hash[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}
}  // namespace sha1_detail
#else
namespace sha1_detail {
void compress_shaext(uint32_t (&)[5], const uint8_t*, size_t) {
    __builtin_trap();  // chosen only where cpu_runs says so
}
}  // namespace sha1_detail
#endif
