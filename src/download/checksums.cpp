#include "download/checksums.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t CRC16_POLY = 0x8408;
constexpr uint32_t CRC32_POLY = 0xEDB88320;

// CRC16_TABLES[0] is the byte-wise table; CRC16_TABLES[k][i] is the register
// after byte i followed by k zero bytes, so sixteen bytes fold in one step
// (slicing-by-16) with the same result as sixteen byte-wise steps.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 16>;

constexpr Crc16Tables make_crc16_tables() {
    Crc16Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 1) ? (reg >> 1) ^ CRC16_POLY : reg >> 1;
        }
        tables[0][i] = static_cast<uint16_t>(reg);
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (size_t i = 0; i < 256; ++i) {
            uint16_t prev = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((prev >> 8) ^ tables[0][prev & 0xFF]);
        }
    }
    return tables;
}

constexpr Crc16Tables CRC16_TABLES = make_crc16_tables();
static_assert(CRC16_TABLES[0][1] == 0x1189 && CRC16_TABLES[0][2] == 0x2312 &&
              CRC16_TABLES[0][3] == 0x329B);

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
inline uint32_t crc16_slice(uint32_t word, size_t first) {
    const auto& t = CRC16_TABLES;
    return uint32_t{t[15 - first][word & 0xFF]} ^ t[14 - first][(word >> 8) & 0xFF] ^
           t[13 - first][(word >> 16) & 0xFF] ^ t[12 - first][word >> 24];
}

// One SHA-1 round. The five working variables live in v and change roles each
// round instead of being moved: in round I, a is v[(5 - I % 5) % 5], b the
// next one, and so on; the new a is written over e and b is rotated in place.
template <int I>
[[gnu::always_inline]] inline void sha1_round(uint32_t (&v)[5], uint32_t (&w)[16],
                                              const uint8_t* block) {
    uint32_t& a = v[(5 - I % 5) % 5];
    uint32_t& b = v[(6 - I % 5) % 5];
    uint32_t& c = v[(7 - I % 5) % 5];
    uint32_t& d = v[(8 - I % 5) % 5];
    uint32_t& e = v[(9 - I % 5) % 5];
    uint32_t& word = w[I & 15];
    if constexpr (I < 16) {
        word = load_be32(block + 4 * I);
    } else {
        word = std::rotl(w[(I - 3) & 15] ^ w[(I - 8) & 15] ^ w[(I - 14) & 15] ^ word, 1);
    }
    uint32_t f;
    uint32_t k;
    if constexpr (I < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
    } else if constexpr (I < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if constexpr (I < 60) {
        f = (b & c) + (d & (b ^ c));  // majority; the two terms share no bits
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
    }
    e += std::rotl(a, 5) + f + k + word;
    b = std::rotl(b, 30);
}

template <int... I>
[[gnu::always_inline]] inline void sha1_rounds(uint32_t (&v)[5], uint32_t (&w)[16],
                                               const uint8_t* block,
                                               std::integer_sequence<int, I...>) {
    (sha1_round<I>(v, w, block), ...);
}

void sha1_compress(uint32_t (&hash)[5], const uint8_t* block) {
    uint32_t v[5] = {hash[0], hash[1], hash[2], hash[3], hash[4]};
    uint32_t w[16];
    sha1_rounds(v, w, block, std::make_integer_sequence<int, 80>{});
    for (int i = 0; i < 5; ++i) {
        hash[i] += v[i];
    }
}

void sha1_process_block(Sha1Context& context) {
    sha1_compress(context.hash, context.block);
    context.block_index = 0;
}

}  // namespace

uint32_t crc16_update(uint32_t crc, const uint8_t* data, size_t length) {
    // The whole 32-bit register goes into the first word, so any seed gives
    // exactly the byte-wise result. The other twelve look-ups do not depend on
    // the register; kept apart, they stay off the loop-carried chain.
    for (; length >= 16; data += 16, length -= 16) {
        uint32_t ahead = crc16_slice(load_le32(data + 4), 4) ^
                         crc16_slice(load_le32(data + 8), 8) ^
                         crc16_slice(load_le32(data + 12), 12);
        crc = crc16_slice(load_le32(data) ^ crc, 0) ^ ahead;
    }
    for (; length > 0; ++data, --length) {
        crc = (crc >> 8) ^ CRC16_TABLES[0][(crc ^ *data) & 0xFF];
    }
    return crc;
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (CRC32_POLY & (0u - (crc & 1u)));
        }
    }
    return crc;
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
    for (; take >= SHA1_BLOCK_SIZE; data += SHA1_BLOCK_SIZE, take -= SHA1_BLOCK_SIZE) {
        sha1_compress(context.hash, data);
    }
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
