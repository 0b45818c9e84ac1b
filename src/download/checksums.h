// Check values that prove a download: additive bank checksum, reflected
// CRC-16 (CCITT polynomial) and CRC-32, and SHA-1. All are pure functions of
// the bytes given; the only state is what the caller holds. Where the CPU has
// them, chosen at run time, the CRCs fold with carry-less multiplication and
// SHA-1 takes the SHA extensions, or else makes its message words with AVX2
// or SSSE3; the results are those of the portable paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Reflected CRC-16 on 0x8408, no inversion, seeded by the caller. Chain calls
// over several ranges by passing the previous result back as crc.
uint32_t crc16_update(uint32_t crc, const uint8_t* data, size_t length);

// Reflected CRC-32 on 0xEDB88320, no initial or final inversion (callers seed
// with 0). Chains like crc16_update.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);

// Tests: false sends every check value down its portable path; true (the
// default) lets each take its fast path where the CPU has one.
void checksums_allow_fast_paths(bool allowed);
// Whether this CPU has, and may use, carry-less multiplication for the CRCs.
bool crc32_fast_path_available();

// The ways SHA-1 compresses its blocks, slowest first.
enum class Sha1Path {
    PORTABLE,  // plain C++, every CPU
    SSSE3,     // message words four at a time, pipelined with the rounds
    AVX2,      // those of two blocks at once; the rounds with BMI1 and BMI2
    SHA_EXT,   // the SHA extensions
};
inline constexpr Sha1Path SHA1_PATHS[] = {Sha1Path::PORTABLE, Sha1Path::SSSE3, Sha1Path::AVX2, Sha1Path::SHA_EXT};
const char* sha1_path_name(Sha1Path path);
// Whether this CPU (and this build) can run the path.
bool sha1_path_supported(Sha1Path path);
// The path SHA-1 takes now: the best this CPU runs, unless forced or fast
// paths are off.
Sha1Path sha1_path();
// Tests and benchmarks: take this path from now on; false (and no change)
// when the CPU cannot run it. sha1_choose_path goes back to the best.
bool sha1_force_path(Sha1Path path);
void sha1_choose_path();

// Sum of the bytes, each 0..255, modulo 65536.
uint16_t bank_checksum(const uint8_t* data, size_t length);

inline constexpr size_t SHA1_BLOCK_SIZE = 64;
inline constexpr size_t SHA1_DIGEST_SIZE = 20;

// One SHA-1 computation; start it with sha1_reset.
struct Sha1Context {
    uint32_t hash[5];      // H0..H4; the digest once sha1_result succeeds
    uint32_t length_low;   // message length in bits, low half
    uint32_t length_high;  // message length in bits, high half
    uint8_t block[SHA1_BLOCK_SIZE];
    int32_t block_index;  // bytes now in block, 0..63 between calls
    int32_t computed;     // padding done, digest final
    int32_t corrupted;    // input refused; the digest is not valid
};

void sha1_reset(Sha1Context& context);
// Input after sha1_result, or beyond 2^64 - 1 bits, sets corrupted.
void sha1_input(Sha1Context& context, const uint8_t* data, size_t length);
// 1 when hash holds a valid digest, 0 when the context is corrupted.
int sha1_result(Sha1Context& context);
// The five digest words, each most significant byte first.
std::array<uint8_t, SHA1_DIGEST_SIZE> sha1_digest(const Sha1Context& context);
