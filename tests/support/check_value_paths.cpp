/*
 * Compares SHA-1 and CRC routines with published values and slower references, and gathers one
 * line of text per mismatch instead of asserting, so callers need no test framework. The SHA-1
 * check forces the path under test for the whole process, switches to the portable path and back
 * for each generated length, and gives the choice back at the end. The CRC check forces nothing:
 * it tests whichever path is in force when it is called. Generators have constant seeds, so a
 * failure repeats on the next run.
 */
#include "check_value_paths.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace {
std::string hex(const std::array<uint8_t, SHA1_DIGEST_SIZE>& digest) {
    std::string text;
    char pair[3];
    for (uint8_t byte : digest) {
        // Two digits and the terminating zero fill the three bytes; the padded format keeps 0x0a
        // as "0a", so digests compare as equal-length text.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The digest of length bytes fed in pieces of the given sizes, cycled (one
// call when piece is 0).
std::array<uint8_t, SHA1_DIGEST_SIZE> sha1_in_pieces(const uint8_t* data, size_t length,
                                                     const std::vector<size_t>& pieces) {
    Sha1Context context;
    sha1_reset(context);
    // An empty list makes one piece of the whole input. With {1, 63, 64, 65, 130} and 200 bytes
    // the pieces are 1, 63, 64, 65 and the last 7. Zero length never enters the loop, so only the
    // padding is hashed.
    for (size_t at = 0, i = 0; at < length; ++i) {
        size_t piece = pieces.empty() ? length : pieces[i % pieces.size()];
        size_t n = std::min(piece, length - at);
        sha1_input(context, data + at, n);
        at += n;
    }
    sha1_result(context);
    return sha1_digest(context);
}

std::string line(const char* what, size_t length, size_t offset, const std::string& got, const std::string& wanted) {
    char head[160];
    // Only the head is bounded by the buffer; the digests are appended as strings and cannot be
    // cut short.
    std::snprintf(head, sizeof head, "%s, %zu bytes at offset %zu: ", what, length, offset);
    return head + got + " instead of " + wanted;
}

uint32_t crc_bitwise(uint32_t crc, const uint8_t* data, size_t length, uint32_t poly) {
    for (size_t i = 0; i < length; ++i) {
        // The low bit leaves first, so the polynomial is written bit-reversed. From crc 0 and
        // polynomial 0x8408, the byte 0x01 gives 0x8408 after one step and 0x1189 after eight.
        // Nothing is inverted before or after, so no input returns the seed.
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
    }
    return crc;
}
}  // namespace

std::vector<std::string> sha1_path_faults(Sha1Path path, const Sha1Reference& reference) {
    std::vector<std::string> faults;
    // 1 + 63 completes a block, 64 is a block on its own, 65 leaves one byte buffered, and 130
    // then fills that block, runs another and leaves 3. The next cycle therefore starts off the
    // block boundary.
    const std::vector<std::vector<size_t>> feeds = {{}, {1, 63, 64, 65, 130}};

    struct Published {
        std::string message;
        const char* digest;
    };
    const Published published[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    sha1_force_path(path);
    for (const Published& p : published) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(p.message.data());
        for (const auto& feed : feeds) {
            std::string got = hex(sha1_in_pieces(bytes, p.message.size(), feed));
            if (got != p.digest) faults.push_back(line("published digest", p.message.size(), 0, got, p.digest));
        }
    }

    // Every length across the padding and the first blocks, then lengths of
    // many blocks, each at an offset off the alignment of the buffer.
    constexpr size_t EVERY_LENGTH_UP_TO = 300;
    constexpr int LONG_LENGTHS = 60;
    constexpr size_t LONGEST = 40000;
    std::mt19937 generator(21);
    // The spare 16 bytes hold the largest offset, 15, behind the longest length.
    std::vector<uint8_t> buffer(LONGEST + 16);
    for (auto& byte : buffer) byte = static_cast<uint8_t>(generator());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= EVERY_LENGTH_UP_TO; ++n) lengths.push_back(n);
    for (int i = 0; i < LONG_LENGTHS; ++i) lengths.push_back(generator() % LONGEST);
    for (size_t length : lengths) {
        // Tying the offset to the length covers all 16 offsets within the short lengths: 55 bytes
        // start at 7, 64 bytes at 0.
        size_t offset = length % 16;
        const uint8_t* data = buffer.data() + offset;
        // The portable value is made first, in one call, and the tested path must be forced again
        // before the feeds. When the tested path is the portable one, this still compares pieces
        // with one call.
        sha1_force_path(Sha1Path::PORTABLE);
        std::string portable = hex(sha1_in_pieces(data, length, {}));
        sha1_force_path(path);
        for (const auto& feed : feeds) {
            std::string got = hex(sha1_in_pieces(data, length, feed));
            if (got != portable) faults.push_back(line("against the portable path", length, offset, got, portable));
        }
        if (reference) {
            // An error common to both paths would pass the comparison above; only an outside value
            // shows it.
            std::string wanted = hex(reference(data, length));
            if (portable != wanted) {
                faults.push_back(line("portable path against the reference", length, offset, portable, wanted));
            }
        }
        if (faults.size() > 10) break;  // the first few tell the story
    }
    // Breaking out of the loop also ends here, so the forced path does not outlive the check.
    sha1_choose_path();
    return faults;
}

std::vector<std::string> crc_path_faults() {
    std::vector<std::string> faults;
    const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
    struct Published {
        const char* what;
        uint32_t got, wanted;
    };
    // These CRC-32 values are of the bare register, without the usual inversions, hence not the
    // familiar 0xCBF43926 for the same digits.
    const Published published[] = {
        {"CRC-16 of the digits, seed 0", crc16_update(0, digits, 9), 0x2189},
        {"CRC-16 of the digits, seed 0x1234", crc16_update(0x1234, digits, 9), 0x46D6},
        {"CRC-32 of the digits, seed 0", crc32_update(0, digits, 9), 0x2DFD2D88},
    };
    for (const Published& p : published) {
        if (p.got != p.wanted) faults.push_back(std::string(p.what) + " is wrong");
    }

    constexpr size_t LONGEST = 1100;  // past several steps of 64 and lanes of 16
    std::mt19937 generator(16);
    std::vector<uint8_t> buffer(LONGEST + 1);
    for (auto& byte : buffer) byte = static_cast<uint8_t>(generator());
    const uint8_t* data = buffer.data() + 1;
    // Length 0 is included: the seed must come back unchanged.
    for (size_t length = 0; length <= LONGEST && faults.size() <= 10; ++length) {
        uint32_t seed16 = generator() & 0xFFFF;
        uint32_t seed32 = static_cast<uint32_t>(generator());
        uint32_t crc16 = crc16_update(seed16, data, length);
        uint32_t crc32 = crc32_update(seed32, data, length);
        char text[120];
        if (crc16 != crc_bitwise(seed16, data, length, 0x8408)) {
            std::snprintf(text, sizeof text, "CRC-16 of %zu bytes from seed %04X", length,
                          static_cast<unsigned>(seed16));
            faults.push_back(text);
        }
        if (crc32 != crc_bitwise(seed32, data, length, 0xEDB88320)) {
            std::snprintf(text, sizeof text, "CRC-32 of %zu bytes from seed %08X", length,
                          static_cast<unsigned>(seed32));
            faults.push_back(text);
        }
    }
    return faults;
}
