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

// One round on its message word plus constant. The five working variables
// live in v and change roles each round instead of being moved: in round I,
// a is v[(5 - I % 5) % 5], b the next one, and so on; the new a is written
// over e and b is rotated in place.
//
// The chain from round to round runs through a alone (rotation by 5 and one
// addition); b was made two rounds earlier, so f is summed into e apart from
// it. Each f is written as a sum of terms that share no bits, so that b
// enters one operation and the terms add into e in any order.
template <int I>
[[gnu::always_inline]] inline void step(uint32_t (&v)[5], uint32_t word_and_k) {
    uint32_t& a = v[(5 - I % 5) % 5];
    uint32_t& b = v[(6 - I % 5) % 5];
    uint32_t& c = v[(7 - I % 5) % 5];
    uint32_t& d = v[(8 - I % 5) % 5];
    uint32_t& e = v[(9 - I % 5) % 5];
    e += word_and_k;
    if constexpr (I < 20) {
        e += (b & c) + (~b & d);  // choice; andn where the CPU has it
    } else if constexpr (I < 40 || I >= 60) {
        e += b ^ (c ^ d);
    } else {
        e += (c & d) + (b & (c ^ d));  // majority
    }
    e += std::rotl(a, 5);
    b = std::rotl(b, 30);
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
