// SHA-1 with the message words made by SIMD, software-pipelined: while the
// scalar rounds of one block run, the words of the next are made four at a
// time (SSSE3) or those of the next two blocks eight at a time (AVX2, one
// block in each 128-bit half), in the same straight-line code, one group of
// words between every few rounds, into the other half of a double buffer.
// The rounds never wait for the schedule, and the schedule fills the issue
// slots the round chain leaves free. The AVX2 path also takes BMI1 and BMI2
// for the rounds (andn in the choice, rorx for the rotations).
#include <tuple>

#include "download/sha1_rounds.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>

namespace sha1_detail {
namespace {
#define SSSE3_TARGET __attribute__((target("ssse3")))
#define AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

// The message word of round I of a block, stored with its constant; the
// schedule stores STRIDE words per group, the block's four at LANE * 4.
template <int STRIDE, int LANE, int I>
[[gnu::always_inline]] inline void round_from(Sha1Rounds& r, const uint32_t* wk) {
    step<I>(r, wk[(I / WORDS_PER_GROUP) * STRIDE + LANE * WORDS_PER_GROUP + I % WORDS_PER_GROUP]);
}

// The schedule, four words of a block per lane group. The last eight groups
// are kept in m, group g in m[g % 8]. Groups 4 to 7: the last of four needs
// W[i-3], the first of the same four, so it is made without it and the
// first's share added afterwards (rotation and exclusive or commute). From
// word 32 on, W[i] = rotl(W[i-6] ^ W[i-16] ^ W[i-28] ^ W[i-32], 2), and no
// four depend on each other. In 256 bits the same operations run on two
// blocks at once, each 128-bit half a block of its own.

SSSE3_TARGET inline __m128i rotl_lanes(__m128i x, int n) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

template <int G>
[[gnu::always_inline]] SSSE3_TARGET inline void schedule128(__m128i (&m)[8], const uint8_t* block, uint32_t* wk) {
    __m128i w;
    if constexpr (G < 4) {
        const __m128i big_endian = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), big_endian);
    } else if constexpr (G < 8) {
        __m128i w14 = _mm_alignr_epi8(m[(G - 3) % 8], m[(G - 4) % 8], 8);
        __m128i x = _mm_xor_si128(_mm_xor_si128(m[(G - 4) % 8], w14),
                                  _mm_xor_si128(m[(G - 2) % 8], _mm_srli_si128(m[(G - 1) % 8], 4)));
        __m128i r = rotl_lanes(x, 1);
        w = _mm_xor_si128(r, rotl_lanes(_mm_slli_si128(r, 12), 1));
    } else {
        __m128i w6 = _mm_alignr_epi8(m[(G - 1) % 8], m[(G - 2) % 8], 8);
        __m128i x = _mm_xor_si128(_mm_xor_si128(w6, m[(G - 4) % 8]), _mm_xor_si128(m[(G - 7) % 8], m[G % 8]));
        w = rotl_lanes(x, 2);
    }
    m[G % 8] = w;
    const __m128i k = _mm_set1_epi32(static_cast<int>(K[G * WORDS_PER_GROUP / ROUNDS_PER_K]));
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + WORDS_PER_GROUP * G), _mm_add_epi32(w, k));
}

template <int... G>
[[gnu::always_inline]] SSSE3_TARGET inline void schedule128_all(__m128i (&m)[8], const uint8_t* block, uint32_t* wk,
                                                                std::integer_sequence<int, G...>) {
    (schedule128<G>(m, block, wk), ...);
}

// Rounds 4G to 4G + 3 of a block; with NEXT, group G of the next block's
// words in the middle of them.
template <bool NEXT, int G>
[[gnu::always_inline]] SSSE3_TARGET inline void group128(Sha1Rounds& r, const uint32_t* wk, __m128i (&m)[8],
                                                         const uint8_t* next, uint32_t* wk_next) {
    round_from<WORDS_PER_GROUP, 0, 4 * G>(r, wk);
    round_from<WORDS_PER_GROUP, 0, 4 * G + 1>(r, wk);
    if constexpr (NEXT) schedule128<G>(m, next, wk_next);
    round_from<WORDS_PER_GROUP, 0, 4 * G + 2>(r, wk);
    round_from<WORDS_PER_GROUP, 0, 4 * G + 3>(r, wk);
}

template <bool NEXT, int... G>
[[gnu::always_inline]] SSSE3_TARGET inline void block128(Sha1Rounds& r, const uint32_t* wk, __m128i (&m)[8],
                                                         const uint8_t* next, uint32_t* wk_next,
                                                         std::integer_sequence<int, G...>) {
    (group128<NEXT, G>(r, wk, m, next, wk_next), ...);
}

constexpr int PAIR_STRIDE = 2 * WORDS_PER_GROUP;

template <int G>
[[gnu::always_inline]] AVX2_TARGET inline void schedule256(__m256i (&m)[8], const uint8_t* first, const uint8_t* second,
                                                           uint32_t* wk) {
    __m256i w;
    if constexpr (G < 4) {
        const __m256i big_endian = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15,
                                                   8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
        __m256i both = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * G))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * G)), 1);
        w = _mm256_shuffle_epi8(both, big_endian);
    } else if constexpr (G < 8) {
        __m256i w14 = _mm256_alignr_epi8(m[(G - 3) % 8], m[(G - 4) % 8], 8);
        __m256i x = _mm256_xor_si256(_mm256_xor_si256(m[(G - 4) % 8], w14),
                                     _mm256_xor_si256(m[(G - 2) % 8], _mm256_srli_si256(m[(G - 1) % 8], 4)));
        __m256i r = _mm256_or_si256(_mm256_slli_epi32(x, 1), _mm256_srli_epi32(x, 31));
        __m256i first_share = _mm256_slli_si256(r, 12);
        w = _mm256_xor_si256(r, _mm256_or_si256(_mm256_slli_epi32(first_share, 1), _mm256_srli_epi32(first_share, 31)));
    } else {
        __m256i w6 = _mm256_alignr_epi8(m[(G - 1) % 8], m[(G - 2) % 8], 8);
        __m256i x = _mm256_xor_si256(_mm256_xor_si256(w6, m[(G - 4) % 8]), _mm256_xor_si256(m[(G - 7) % 8], m[G % 8]));
        w = _mm256_or_si256(_mm256_slli_epi32(x, 2), _mm256_srli_epi32(x, 30));
    }
    m[G % 8] = w;
    const __m256i k = _mm256_set1_epi32(static_cast<int>(K[G * WORDS_PER_GROUP / ROUNDS_PER_K]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + PAIR_STRIDE * G), _mm256_add_epi32(w, k));
}

template <int... G>
[[gnu::always_inline]] AVX2_TARGET inline void schedule256_all(__m256i (&m)[8], const uint8_t* first,
                                                               const uint8_t* second, uint32_t* wk,
                                                               std::integer_sequence<int, G...>) {
    (schedule256<G>(m, first, second, wk), ...);
}

// Rounds 4G to 4G + 3 of block LANE of a pair; with NEXT, every other group
// brings one group of the next pair's words, the first block's rounds the
// first ten, the second's the other ten.
template <int LANE, bool NEXT, int G>
[[gnu::always_inline]] AVX2_TARGET inline void group256(Sha1Rounds& r, const uint32_t* wk, __m256i (&m)[8],
                                                        const uint8_t* first, const uint8_t* second,
                                                        uint32_t* wk_next) {
    round_from<PAIR_STRIDE, LANE, 4 * G>(r, wk);
    round_from<PAIR_STRIDE, LANE, 4 * G + 1>(r, wk);
    if constexpr (NEXT && G % 2 == 0) schedule256<LANE * GROUPS / 2 + G / 2>(m, first, second, wk_next);
    round_from<PAIR_STRIDE, LANE, 4 * G + 2>(r, wk);
    round_from<PAIR_STRIDE, LANE, 4 * G + 3>(r, wk);
}

template <int LANE, bool NEXT, int... G>
[[gnu::always_inline]] AVX2_TARGET inline void block256(Sha1Rounds& r, const uint32_t* wk, __m256i (&m)[8],
                                                        const uint8_t* first, const uint8_t* second, uint32_t* wk_next,
                                                        std::integer_sequence<int, G...>) {
    (group256<LANE, NEXT, G>(r, wk, m, first, second, wk_next), ...);
}

using AllGroups = std::make_integer_sequence<int, GROUPS>;

template <int LANE, bool NEXT>
[[gnu::always_inline]] AVX2_TARGET inline void pair_block(uint32_t (&hash)[5], const uint32_t* wk, __m256i (&m)[8],
                                                          const uint8_t* first, const uint8_t* second,
                                                          uint32_t* wk_next) {
    Sha1Rounds r = start_rounds(hash);
    block256<LANE, NEXT>(r, wk, m, first, second, wk_next, AllGroups{});
    end_rounds(hash, r);
}

bool cpu_has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
           __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
}
}  // namespace

SSSE3_TARGET void compress_ssse3(uint32_t (&hash)[5], const uint8_t* data, size_t blocks) {
    if (blocks == 0) return;
    alignas(16) uint32_t wk[2][ROUNDS];
    __m128i m[8];
    schedule128_all(m, data, wk[0], AllGroups{});
    for (size_t n = 0; n < blocks; ++n) {
        const uint32_t* now = wk[n % 2];
        uint32_t* next = wk[(n + 1) % 2];
        Sha1Rounds r = start_rounds(hash);
        if (n + 1 < blocks) {
            block128<true>(r, now, m, data + (n + 1) * SHA1_BLOCK_SIZE, next, AllGroups{});
        } else {
            block128<false>(r, now, m, nullptr, nullptr, AllGroups{});
        }
        end_rounds(hash, r);
    }
}

AVX2_TARGET void compress_avx2(uint32_t (&hash)[5], const uint8_t* data, size_t blocks) {
    if (blocks == 0) return;
    // Block n of the message and the one after it; a lone last block fills both halves.
    auto pair = [&](size_t n) {
        return std::pair{data + n * SHA1_BLOCK_SIZE, data + (n + 1 < blocks ? n + 1 : n) * SHA1_BLOCK_SIZE};
    };
    alignas(32) uint32_t wk[2][2 * ROUNDS];
    __m256i m[8];
    auto [first, second] = pair(0);
    schedule256_all(m, first, second, wk[0], AllGroups{});
    for (size_t n = 0; n < blocks; n += 2) {
        const uint32_t* now = wk[n / 2 % 2];
        uint32_t* next = wk[(n / 2 + 1) % 2];
        if (n + 2 < blocks) {
            std::tie(first, second) = pair(n + 2);
            pair_block<0, true>(hash, now, m, first, second, next);
            pair_block<1, true>(hash, now, m, first, second, next);
        } else {
            pair_block<0, false>(hash, now, m, nullptr, nullptr, nullptr);
            if (n + 1 < blocks) pair_block<1, false>(hash, now, m, nullptr, nullptr, nullptr);
        }
    }
}

bool cpu_runs(Sha1Path path) {
    switch (path) {
        case Sha1Path::PORTABLE: return true;
        case Sha1Path::SSSE3: return __builtin_cpu_supports("ssse3");
        case Sha1Path::AVX2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
        case Sha1Path::SHA_EXT: {
            static const bool supported = cpu_has_sha_extensions();
            return supported;
        }
    }
    return false;
}
}  // namespace sha1_detail
#else
namespace sha1_detail {
// Chosen only where cpu_runs says so.
void compress_ssse3(uint32_t (&)[5], const uint8_t*, size_t) {
    __builtin_trap();
}
void compress_avx2(uint32_t (&)[5], const uint8_t*, size_t) {
    __builtin_trap();
}
bool cpu_runs(Sha1Path path) {
    return path == Sha1Path::PORTABLE;
}
}  // namespace sha1_detail
#endif
