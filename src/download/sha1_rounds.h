// The scalar SHA-1 rounds that every path but the SHA-extension one runs,
// and the ways of compressing blocks. Inside the download subsystem only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "download/checksums.h"

namespace sha1_detail {

inline constexpr int ROUNDS = 80;
inline constexpr int ROUNDS_PER_K = 20;
inline constexpr int WORDS_PER_GROUP = 4;  // the SIMD schedule makes four words at a time
inline constexpr int GROUPS = ROUNDS / WORDS_PER_GROUP;
inline constexpr uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
inline constexpr uint32_t INITIAL[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// The round function of round I. Each is written as terms that share no
// bits, so that they add into e in any order; in the majority b enters one
// AND.
template <int I>
[[gnu::always_inline]] inline uint32_t round_function(uint32_t b, uint32_t c, uint32_t d) {
    if constexpr (I < 20) {
        return (b & c) + (~b & d);  // choice; andn where the CPU has it
    } else if constexpr (I < 40 || I >= 60) {
        return b ^ c ^ d;
    } else {
        return (c & d) + (b & (c ^ d));  // majority
    }
}

// The working variables of a block: the five words live in v and change
// roles each round instead of being moved (in round I, a is
// v[(5 - I % 5) % 5], b the next one, and so on); f is the round function of
// the coming round, made one round ahead.
struct Sha1Rounds {
    uint32_t v[5];
    uint32_t f;
};

[[gnu::always_inline]] inline Sha1Rounds start_rounds(const uint32_t (&hash)[5]) {
    return {{hash[0], hash[1], hash[2], hash[3], hash[4]}, round_function<0>(hash[1], hash[2], hash[3])};
}

[[gnu::always_inline]] inline void end_rounds(uint32_t (&hash)[5], const Sha1Rounds& r) {
    for (int i = 0; i < 5; ++i) hash[i] += r.v[i];
}

// One round on its message word plus constant: the new a is written over e
// and b is rotated in place. The chain from round to round runs through a
// alone (rotation by 5 and one addition). The next round's function (its b
// is this round's a) is made here, a round ahead and off that chain; as f no
// longer needs b unrotated, b's rotation may take its register instead of a
// copy.
template <int I>
[[gnu::always_inline]] inline void step(Sha1Rounds& r, uint32_t word_and_k) {
    uint32_t& a = r.v[(5 - I % 5) % 5];
    uint32_t& b = r.v[(6 - I % 5) % 5];
    uint32_t& c = r.v[(7 - I % 5) % 5];
    uint32_t& e = r.v[(9 - I % 5) % 5];
    e += word_and_k;
    e += r.f;
    b = std::rotl(b, 30);
    if constexpr (I + 1 < ROUNDS) r.f = round_function<I + 1>(a, b, c);
    e += std::rotl(a, 5);
}

// Compresses blocks of 64 bytes into hash, one way each. Only the portable
// one runs everywhere; the others only where sha1_path_supported says so.
void compress_portable(uint32_t (&hash)[5], const uint8_t* data, size_t blocks);
void compress_ssse3(uint32_t (&hash)[5], const uint8_t* data, size_t blocks);
void compress_avx2(uint32_t (&hash)[5], const uint8_t* data, size_t blocks);
void compress_shaext(uint32_t (&hash)[5], const uint8_t* data, size_t blocks);

// What the CPU (and this build) can run.
bool cpu_runs(Sha1Path path);

}  // namespace sha1_detail
