#include "download/checksums.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "download/crc_fold.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PRESSFORGE_X86_SHA 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t CRC16_POLY = 0x8408;
constexpr uint32_t CRC32_POLY = 0xEDB88320;

// TABLES[0] is the byte-wise table of a reflected CRC; TABLES[k][i] is the
// register after byte i followed by k zero bytes, so sixteen bytes fold in one
// step (slicing-by-16) with the same result as sixteen byte-wise steps.
template <typename Register>
using CrcTables = std::array<std::array<Register, 256>, 16>;

template <typename Register>
constexpr CrcTables<Register> make_crc_tables(uint32_t poly) {
    CrcTables<Register> tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 1) ? (reg >> 1) ^ poly : reg >> 1;
        }
        tables[0][i] = static_cast<Register>(reg);
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (size_t i = 0; i < 256; ++i) {
            Register prev = tables[k - 1][i];
            tables[k][i] = static_cast<Register>((prev >> 8) ^ tables[0][prev & 0xFF]);
        }
    }
    return tables;
}

constexpr CrcTables<uint16_t> CRC16_TABLES = make_crc_tables<uint16_t>(CRC16_POLY);
static_assert(CRC16_TABLES[0][1] == 0x1189 && CRC16_TABLES[0][2] == 0x2312 && CRC16_TABLES[0][3] == 0x329B);
constexpr CrcTables<uint32_t> CRC32_TABLES = make_crc_tables<uint32_t>(CRC32_POLY);
static_assert(CRC32_TABLES[0][1] == 0x77073096 && CRC32_TABLES[0][255] == 0x2D02EF8D);

// The generator of CRC32_POLY with its x^32 term, unreflected.
constexpr CrcFoldConstants CRC32_FOLD = crc_fold_constants(0x104C11DB7);

bool fast_paths_allowed = true;

// Byte-assembled loads: independent of host byte order and alignment; the
// compiler turns them into single loads (plus a byte swap for big-endian).
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Four bytes of a 16-byte slice, starting at byte first; byte j still has
// 15 - j bytes after it.
template <typename Register>
inline uint32_t crc_slice(const CrcTables<Register>& t, uint32_t word, size_t first) {
    return uint32_t{t[15 - first][word & 0xFF]} ^ t[14 - first][(word >> 8) & 0xFF] ^
           t[13 - first][(word >> 16) & 0xFF] ^ t[12 - first][word >> 24];
}

// The whole 32-bit register goes into the first word, so any seed gives
// exactly the byte-wise result. The other twelve look-ups do not depend on
// the register; kept apart, they stay off the loop-carried chain.
template <typename Register>
uint32_t crc_sliced(const CrcTables<Register>& t, uint32_t crc, const uint8_t* data, size_t length) {
    for (; length >= 16; data += 16, length -= 16) {
        uint32_t ahead = crc_slice(t, load_le32(data + 4), 4) ^ crc_slice(t, load_le32(data + 8), 8) ^
                         crc_slice(t, load_le32(data + 12), 12);
        crc = crc_slice(t, load_le32(data) ^ crc, 0) ^ ahead;
    }
    for (; length > 0; ++data, --length) {
        crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
    }
    return crc;
}

constexpr uint32_t SHA1_ROUNDS = 80;
constexpr uint32_t SHA1_K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
constexpr uint32_t SHA1_ROUNDS_PER_K = 20;

// One SHA-1 round on its message word plus constant. The five working
// variables live in v and change roles each round instead of being moved: in
// round I, a is v[(5 - I % 5) % 5], b the next one, and so on; the new a is
// written over e and b is rotated in place.
template <int I>
[[gnu::always_inline]] inline void sha1_step(uint32_t (&v)[5], uint32_t word_and_k) {
    uint32_t& a = v[(5 - I % 5) % 5];
    uint32_t& b = v[(6 - I % 5) % 5];
    uint32_t& c = v[(7 - I % 5) % 5];
    uint32_t& d = v[(8 - I % 5) % 5];
    uint32_t& e = v[(9 - I % 5) % 5];
    uint32_t f;
    if constexpr (I < 20) {
        f = d ^ (b & (c ^ d));
    } else if constexpr (I < 40 || I >= 60) {
        f = b ^ c ^ d;
    } else {
        f = (b & c) + (d & (b ^ c));  // majority; the two terms share no bits
    }
    e += std::rotl(a, 5) + f + word_and_k;
    b = std::rotl(b, 30);
}

// A round with its message word made on the way, in a ring of sixteen.
template <int I>
[[gnu::always_inline]] inline void sha1_round(uint32_t (&v)[5], uint32_t (&w)[16], const uint8_t* block) {
    uint32_t& word = w[I & 15];
    if constexpr (I < 16) {
        word = load_be32(block + 4 * I);
    } else {
        word = std::rotl(w[(I - 3) & 15] ^ w[(I - 8) & 15] ^ w[(I - 14) & 15] ^ word, 1);
    }
    sha1_step<I>(v, word + SHA1_K[I / SHA1_ROUNDS_PER_K]);
}

template <int... I>
[[gnu::always_inline]] inline void sha1_rounds(uint32_t (&v)[5], uint32_t (&w)[16], const uint8_t* block,
                                               std::integer_sequence<int, I...>) {
    (sha1_round<I>(v, w, block), ...);
}

void sha1_compress(uint32_t (&hash)[5], const uint8_t* block) {
    uint32_t v[5] = {hash[0], hash[1], hash[2], hash[3], hash[4]};
    uint32_t w[16];
    sha1_rounds(v, w, block, std::make_integer_sequence<int, SHA1_ROUNDS>{});
    for (int i = 0; i < 5; ++i) {
        hash[i] += v[i];
    }
}

// Rounds on message words made beforehand, four at a time.
template <int... I>
[[gnu::always_inline]] inline void sha1_steps(uint32_t (&v)[5], const uint32_t (&wk)[SHA1_ROUNDS],
                                              std::integer_sequence<int, I...>) {
    (sha1_step<I>(v, wk[I]), ...);
}

#ifdef PRESSFORGE_X86_SHA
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

SHA_TARGET void sha1_compress_ni(uint32_t (&hash)[5], const uint8_t* data, size_t blocks) {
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
        sha1_ni_groups(abcd, e, m, std::make_integer_sequence<int, 20>{});
        e = _mm_sha1nexte_epu32(e, e_before);
        abcd = _mm_add_epi32(abcd, abcd_before);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(abcd, 0x1B));
    hash[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#define SCHEDULE_TARGET __attribute__((target("ssse3")))

SCHEDULE_TARGET inline __m128i rotl_lanes(__m128i x, int n) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// All eighty message words of a block, each plus its round constant, made four
// at a time off the chain of the rounds; m[g] holds words 4g to 4g + 3, the
// first in the lowest lane.
SCHEDULE_TARGET void sha1_schedule(const uint8_t* block, uint32_t (&wk)[SHA1_ROUNDS]) {
    constexpr int GROUPS = SHA1_ROUNDS / 4;
    __m128i m[GROUPS];
    const __m128i big_endian = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), big_endian);
    }
    // The last of four needs W[i-3], the first of the same four: it is made
    // without, then the first's share (rotation and exclusive or commute) is added.
#pragma GCC unroll 4
    for (int g = 4; g < 8; ++g) {
        __m128i w14 = _mm_alignr_epi8(m[g - 3], m[g - 4], 8);
        __m128i x = _mm_xor_si128(_mm_xor_si128(m[g - 4], w14), _mm_xor_si128(m[g - 2], _mm_srli_si128(m[g - 1], 4)));
        __m128i r = rotl_lanes(x, 1);
        m[g] = _mm_xor_si128(r, rotl_lanes(_mm_slli_si128(r, 12), 1));
    }
    // From word 32 on, W[i] = rotl(W[i-6] ^ W[i-16] ^ W[i-28] ^ W[i-32], 2): no four depend on each other.
#pragma GCC unroll 12
    for (int g = 8; g < GROUPS; ++g) {
        __m128i w6 = _mm_alignr_epi8(m[g - 1], m[g - 2], 8);
        __m128i x = _mm_xor_si128(_mm_xor_si128(w6, m[g - 4]), _mm_xor_si128(m[g - 7], m[g - 8]));
        m[g] = rotl_lanes(x, 2);
    }
#pragma GCC unroll 20
    for (int g = 0; g < GROUPS; ++g) {
        __m128i k = _mm_set1_epi32(static_cast<int>(SHA1_K[g * 4 / SHA1_ROUNDS_PER_K]));
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * g), _mm_add_epi32(m[g], k));
    }
}

void sha1_compress_scheduled(uint32_t (&hash)[5], const uint8_t* data, size_t blocks) {
    alignas(16) uint32_t wk[SHA1_ROUNDS];
    for (; blocks > 0; --blocks, data += SHA1_BLOCK_SIZE) {
        sha1_schedule(data, wk);
        uint32_t v[5] = {hash[0], hash[1], hash[2], hash[3], hash[4]};
        sha1_steps(v, wk, std::make_integer_sequence<int, SHA1_ROUNDS>{});
        for (int i = 0; i < 5; ++i) hash[i] += v[i];
    }
}

bool cpu_has_ssse3() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

bool cpu_has_sha() {
    static const bool supported = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
               __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
    }();
    return supported;
}
#else
bool cpu_has_sha() {
    return false;
}

bool cpu_has_ssse3() {
    return false;
}

void sha1_compress_scheduled(uint32_t (&)[5], const uint8_t*, size_t) {
    __builtin_trap();  // callers ask cpu_has_ssse3() first
}

void sha1_compress_ni(uint32_t (&)[5], const uint8_t*, size_t) {
    __builtin_trap();  // callers ask cpu_has_sha() first
}
#endif

void sha1_compress_blocks(uint32_t (&hash)[5], const uint8_t* data, size_t blocks) {
    if (sha1_fast_path_available()) {
        sha1_compress_ni(hash, data, blocks);
        return;
    }
    if (fast_paths_allowed && cpu_has_ssse3()) {
        sha1_compress_scheduled(hash, data, blocks);
        return;
    }
    for (; blocks > 0; --blocks, data += SHA1_BLOCK_SIZE) sha1_compress(hash, data);
}

void sha1_process_block(Sha1Context& context) {
    sha1_compress_blocks(context.hash, context.block, 1);
    context.block_index = 0;
}

}  // namespace

uint32_t crc16_update(uint32_t crc, const uint8_t* data, size_t length) {
    return crc_sliced(CRC16_TABLES, crc, data, length);
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    if (length >= CRC_FOLD_MIN_LENGTH && crc32_fast_path_available()) {
        size_t folded = length & ~(CRC_FOLD_STEP - 1);
        crc = crc_fold(CRC32_FOLD, crc, data, folded);
        data += folded;
        length -= folded;
    }
    return crc_sliced(CRC32_TABLES, crc, data, length);
}

void checksums_allow_fast_paths(bool allowed) {
    fast_paths_allowed = allowed;
    crc_fold_allow(allowed);
}

bool crc32_fast_path_available() {
    return crc_fold_available();
}

bool sha1_fast_path_available() {
    return fast_paths_allowed && cpu_has_sha();
}

uint16_t bank_checksum(const uint8_t* data, size_t length) {
    // A 16-bit accumulator wraps modulo 65536 by itself. The fixed-length
    // inner loop is what lets -O2 vectorise it (into 16-bit lanes).
    constexpr size_t CHUNK = 1024;
    uint16_t sum = 0;
    for (; length >= CHUNK; data += CHUNK, length -= CHUNK) {
        for (size_t i = 0; i < CHUNK; ++i) {
            sum = static_cast<uint16_t>(sum + data[i]);
        }
    }
    for (size_t i = 0; i < length; ++i) {
        sum = static_cast<uint16_t>(sum + data[i]);
    }
    return sum;
}

void sha1_reset(Sha1Context& context) {
    context.hash[0] = 0x67452301;
    context.hash[1] = 0xEFCDAB89;
    context.hash[2] = 0x98BADCFE;
    context.hash[3] = 0x10325476;
    context.hash[4] = 0xC3D2E1F0;
    context.length_low = 0;
    context.length_high = 0;
    context.block_index = 0;
    context.computed = 0;
    context.corrupted = 0;
}

void sha1_input(Sha1Context& context, const uint8_t* data, size_t length) {
    if (length == 0) {
        return;
    }
    if (context.computed || context.corrupted) {
        context.corrupted = 1;
        return;
    }
    // Bytes accepted before the 64-bit bit count wraps; the byte that wraps
    // it is still taken, the rest are refused.
    uint64_t bits = uint64_t{context.length_high} << 32 | context.length_low;
    uint64_t room = (~bits >> 3) + 1;
    bool overflow = room <= length;
    size_t take = overflow ? static_cast<size_t>(room) : length;
    bits += uint64_t{take} * 8;
    context.length_low = static_cast<uint32_t>(bits);
    context.length_high = static_cast<uint32_t>(bits >> 32);

    size_t index = static_cast<size_t>(context.block_index);
    if (index > 0) {
        size_t fill = std::min(take, SHA1_BLOCK_SIZE - index);
        std::memcpy(context.block + index, data, fill);
        data += fill;
        take -= fill;
        index += fill;
        if (index < SHA1_BLOCK_SIZE) {
            context.block_index = static_cast<int32_t>(index);
            context.corrupted = overflow;
            return;
        }
        sha1_process_block(context);
    }
    // Whole blocks straight from the caller's buffer, without the copy.
    size_t blocks = take / SHA1_BLOCK_SIZE;
    sha1_compress_blocks(context.hash, data, blocks);
    data += blocks * SHA1_BLOCK_SIZE;
    take -= blocks * SHA1_BLOCK_SIZE;
    std::memcpy(context.block, data, take);
    context.block_index = static_cast<int32_t>(take);
    context.corrupted = overflow;
}

int sha1_result(Sha1Context& context) {
    if (context.corrupted) {
        return 0;
    }
    if (context.computed) {
        return 1;
    }
    size_t index = static_cast<size_t>(context.block_index);
    context.block[index++] = 0x80;
    if (index > SHA1_BLOCK_SIZE - 8) {
        std::memset(context.block + index, 0, SHA1_BLOCK_SIZE - index);
        sha1_process_block(context);
        index = 0;
    }
    std::memset(context.block + index, 0, SHA1_BLOCK_SIZE - 8 - index);
    for (int i = 0; i < 4; ++i) {
        context.block[56 + i] = static_cast<uint8_t>(context.length_high >> (24 - 8 * i));
        context.block[60 + i] = static_cast<uint8_t>(context.length_low >> (24 - 8 * i));
    }
    sha1_process_block(context);
    context.computed = 1;
    return 1;
}

std::array<uint8_t, SHA1_DIGEST_SIZE> sha1_digest(const Sha1Context& context) {
    std::array<uint8_t, SHA1_DIGEST_SIZE> digest{};
    for (size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<uint8_t>(context.hash[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}
