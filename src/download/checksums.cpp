#include "download/checksums.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "download/crc_fold.h"
#include "download/sha1_rounds.h"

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

bool fast_paths_allowed = true;

// Byte-assembled loads: independent of host byte order and alignment; the
// compiler turns them into single loads (plus a byte swap for big-endian).
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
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

std::optional<Sha1Path> forced_sha1_path;

Sha1Path best_sha1_path() {
    static const Sha1Path best = [] {
        for (Sha1Path path : {Sha1Path::SHA_EXT, Sha1Path::AVX2, Sha1Path::SSSE3}) {
            if (sha1_detail::cpu_runs(path)) return path;
        }
        return Sha1Path::PORTABLE;
    }();
    return best;
}

void sha1_compress_blocks(uint32_t (&hash)[5], const uint8_t* data, size_t blocks) {
    switch (sha1_path()) {
        case Sha1Path::SHA_EXT: return sha1_detail::compress_shaext(hash, data, blocks);
        case Sha1Path::AVX2: return sha1_detail::compress_avx2(hash, data, blocks);
        case Sha1Path::SSSE3: return sha1_detail::compress_ssse3(hash, data, blocks);
        case Sha1Path::PORTABLE: break;
    }
    sha1_detail::compress_portable(hash, data, blocks);
}

void sha1_process_block(Sha1Context& context) {
    sha1_compress_blocks(context.hash, context.block, 1);
    context.block_index = 0;
}

}  // namespace

uint32_t crc16_update(uint32_t crc, const uint8_t* data, size_t length) {
    if (length >= CRC_FOLD_MIN_LENGTH && crc < CRC16_REGISTER_END && crc_fold_available()) {
        size_t folded = length & ~(CRC_FOLD_STEP - 1);
        crc = crc_fold(CRC16_FOLD, crc, data, folded);
        data += folded;
        length -= folded;
    }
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

const char* sha1_path_name(Sha1Path path) {
    switch (path) {
        case Sha1Path::PORTABLE: return "portable";
        case Sha1Path::SSSE3: return "SSSE3";
        case Sha1Path::AVX2: return "AVX2";
        case Sha1Path::SHA_EXT: return "SHA extensions";
    }
    return "?";
}

bool sha1_path_supported(Sha1Path path) {
    return sha1_detail::cpu_runs(path);
}

Sha1Path sha1_path() {
    if (!fast_paths_allowed) return Sha1Path::PORTABLE;
    return forced_sha1_path.value_or(best_sha1_path());
}

bool sha1_force_path(Sha1Path path) {
    if (!sha1_path_supported(path)) return false;
    forced_sha1_path = path;
    return true;
}

void sha1_choose_path() {
    forced_sha1_path.reset();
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
    std::copy(std::begin(sha1_detail::INITIAL), std::end(sha1_detail::INITIAL), context.hash);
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
