/*
 * Tests the CRC-16, CRC-32, bank sum and SHA-1 routines against published values, bit-by-bit
 * definitions, zlib and OpenSSL. Input goes in whole, in cycled pieces and from unaligned
 * addresses, and the results must agree. Which implementation runs is state shared by the whole
 * process, so the tests that turn fast paths off or force a SHA-1 path restore the run-time choice
 * before they end; the test of that choice relies on it. Random data comes from constant seeds, so
 * a failure repeats.
 */
#include "download/checksums.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "check_value_paths.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> random_bytes(size_t length, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> data(length);
    for (auto& byte : data) {
        byte = static_cast<uint8_t>(generator());
    }
    return data;
}

std::string hex(const uint8_t* data, size_t length) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}

std::string digest_hex(const Sha1Context& context) {
    auto digest = sha1_digest(context);
    return hex(digest.data(), digest.size());
}

// Larger than any input, so the minimum in for_each_piece is the whole of it. An empty list would
// not do here, as the index is taken modulo the list's size.
const std::vector<size_t> ONE_CALL = {SIZE_MAX};

// Calls feed(bytes, count) over data cut into pieces of the given sizes, cycled.
template <typename Feed>
void for_each_piece(const std::vector<uint8_t>& data, const std::vector<size_t>& pieces, Feed feed) {
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        // The last piece is cut to what is left: 263145 bytes in pieces of 65536 make four full
        // ones and one of 1001. The sizes must include a non-zero one, or the loop never advances.
        // Empty data makes no call at all.
        size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
        feed(data.data() + at, n);
        at += n;
    }
}

std::string sha1_hex(const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
    Sha1Context context;
    sha1_reset(context);
    for_each_piece(data, pieces, [&](const uint8_t* bytes, size_t n) { sha1_input(context, bytes, n); });
    // Finishing pads the message and must come before the digest is read. EXPECT is used because
    // ASSERT needs a function returning void.
    EXPECT_EQ(sha1_result(context), 1);
    return digest_hex(context);
}

// Independent references: the plain definitions, one bit at a time.
uint32_t crc16_bitwise(uint32_t crc, const std::vector<uint8_t>& data) {
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // The register is a full 32 bits wide, so seed bits above the low 16 are shifted down
            // into the CRC instead of being dropped.
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
    }
    return crc;
}

// zlib inverts the register on the way in and on the way out (and takes a
// null buffer as a request for its initial value, so an empty one is not null).
uint32_t crc32_via_zlib(uint32_t seed, const std::vector<uint8_t>& data) {
    static const uint8_t nothing = 0;
    const uint8_t* bytes = data.empty() ? &nothing : data.data();
    // Inverting the seed here cancels zlib's own inversion on entry: 0x2DFD2D88 goes in as
    // 0xD202D277 and the register starts at 0x2DFD2D88.
    uLong inverted = crc32(~seed & 0xFFFFFFFFul, bytes, static_cast<uInt>(data.size()));
    // Narrowed before inverting, since uLong may have 64 bits.
    return ~static_cast<uint32_t>(inverted);
}

// Chained CRC over data cut into pieces.
template <typename Update>
uint32_t crc_in_pieces(Update update, uint32_t seed, const std::vector<uint8_t>& data,
                       const std::vector<size_t>& pieces) {
    uint32_t crc = seed;
    // Each result is the seed of the next piece. This works only because the update functions
    // return the bare register, with no final inversion.
    for_each_piece(data, pieces, [&](const uint8_t* bytes, size_t n) { crc = update(crc, bytes, n); });
    return crc;
}

TEST(Crc, PublishedValuesAndEmptyInput) {
    struct Case {
        const char* text;
        uint32_t seed;
        uint32_t crc16;
    };
    // The empty rows pin down that a CRC over nothing is its seed, which chaining depends on.
    const Case cases[] = {
        {"123456789", 0x0000, 0x2189},
        {"123456789", 0x1234, 0x46D6},
        {"", 0x1234, 0x1234},
        {"", 0x0000, 0x0000},
    };
    for (const auto& c : cases) {
        auto data = bytes_of(c.text);
        EXPECT_EQ(crc16_update(c.seed, data.data(), data.size()), c.crc16) << '"' << c.text << "\" seed " << c.seed;
    }
    auto digits = bytes_of("123456789");
    EXPECT_EQ(crc32_update(0, digits.data(), digits.size()), 0x2DFD2D88u);
    EXPECT_EQ(crc32_update(0x2DFD2D88, digits.data(), 0), 0x2DFD2D88u);
}

TEST(BankChecksum, ErasedBanksAndCarry) {
    struct Case {
        size_t length;
        uint8_t fill;
        uint16_t sum;
    };
    // The sum keeps its low 16 bits and drops the carry. 257 × 0xFF is exactly 0xFFFF, the last
    // total that fits; 258 × 0xFF is 0x100FE and gives 0x00FE, where adding the carry back would
    // give 0x00FF. A full 65536-byte bank of 0xFF totals 0xFF0000, hence 0.
    const Case cases[] = {
        {8192, 0xFF, 0xE000},   // FX boot area
        {32768, 0xFF, 0x8000},  // FX bank
        {65536, 0xFF, 0x0000},  // DSP bank
        {257, 0xFF, 0xFFFF},   {258, 0xFF, 0x00FE}, {0, 0xFF, 0x0000},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data(c.length, c.fill);
        EXPECT_EQ(bank_checksum(data.data(), data.size()), c.sum) << c.length << " bytes";
    }
}

TEST(Sha1, PublishedDigests) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The 56-byte message leaves no room in its block for the padding byte and the 8-byte length,
    // so a second block is needed. The empty one is padding alone.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        auto data = bytes_of(c.message);
        EXPECT_EQ(sha1_hex(data, ONE_CALL), c.digest) << c.message.size() << " bytes";
        EXPECT_EQ(sha1_hex(data, {1}), c.digest) << c.message.size() << " bytes, byte by byte";
    }
}

// Random data of lengths around the block and slice boundaries, at odd
// offsets, against independent implementations.
TEST(Checksums, MatchIndependentImplementations) {
    struct Case {
        size_t length;
        size_t offset;
    };
    // 55 and 119 are the longest lengths whose padding still fits the current block; 56 and 120
    // spill into another. 63, 64 and 65 straddle a whole block.
    const Case cases[] = {
        {1, 0},
        {7, 1},
        {8, 3},
        {9, 0},
        {55, 0},
        {56, 5},
        {63, 0},
        {64, 7},
        {65, 2},
        {119, 0},
        {120, 0},
        {128, 1},
        {1000, 3},
        {8192, 0},
        {32768, 1},
        {65536, 0},
        {3 * 65536 + 17, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes at offset " << c.offset);
        auto buffer = random_bytes(c.offset + c.length, static_cast<uint32_t>(c.length));
        const uint8_t* p = buffer.data() + c.offset;
        // The copy serves the helpers that take a vector; the CRCs and the bank sum under test
        // read at p, so the offset reaches them.
        std::vector<uint8_t> data(p, p + c.length);

        uint8_t expected_sha1[SHA_DIGEST_LENGTH];
        SHA1(p, c.length, expected_sha1);
        EXPECT_EQ(sha1_hex(data, ONE_CALL), hex(expected_sha1, sizeof expected_sha1));

        // The last seed is wider than 16 bits. After a one-byte input its upper part is still in
        // the result, shifted down to 0x0089 in the high half, and crc16_update must agree on that
        // too.
        for (uint32_t seed : {0x0000u, 0x1234u, 0xBEEFu, 0x89ABCDEFu}) {
            EXPECT_EQ(crc16_update(seed, p, c.length), crc16_bitwise(seed, data));
        }
        for (uint32_t seed : {0x00000000u, 0xFFFFFFFFu, 0x2DFD2D88u}) {
            EXPECT_EQ(crc32_update(seed, p, c.length), crc32_via_zlib(seed, data));
        }

        // The largest case adds up to at most 196625 × 255, far below 32 bits, so masking once at
        // the end equals wrapping at each byte.
        uint32_t sum = 0;
        for (uint8_t byte : data) {
            sum += byte;
        }
        EXPECT_EQ(bank_checksum(p, c.length), sum & 0xFFFF);
    }
}

TEST(Checksums, PiecesGiveTheSameValueAsOneCall) {
    auto data = random_bytes(4 * 65536 + 1001, 41);
    // The first split keeps every piece but the last at 65536 bytes; the second has uneven sizes
    // that shift the block alignment from one piece to the next.
    const std::vector<size_t> splits[] = {{65536}, {1, 63, 64, 65, 127, 8191}};
    uint32_t crc16_whole = crc16_update(0x1234, data.data(), data.size());
    uint32_t crc32_whole = crc32_update(0, data.data(), data.size());
    std::string sha1_whole = sha1_hex(data, ONE_CALL);
    for (const auto& split : splits) {
        SCOPED_TRACE(testing::Message() << split.size() << " piece sizes, first " << split[0]);
        EXPECT_EQ(crc_in_pieces(crc16_update, 0x1234, data, split), crc16_whole);
        EXPECT_EQ(crc_in_pieces(crc32_update, 0, data, split), crc32_whole);
        EXPECT_EQ(sha1_hex(data, split), sha1_whole);
    }
}

// Runs check on the fast paths, then with them turned off; where the CPU has
// no fast path both passes take the portable one.
template <typename Check>
void on_both_paths(Check check) {
    struct Path {
        const char* name;
        bool fast;
    };
    for (const Path& path : {Path{"fast path", true}, Path{"portable path", false}}) {
        SCOPED_TRACE(path.name);
        checksums_allow_fast_paths(path.fast);
        // A failed ASSERT inside check returns from check alone, so the other pass still runs and
        // the setting below is still restored.
        check();
    }
    checksums_allow_fast_paths(true);
}

uint32_t crc32_bitwise(uint32_t crc, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
        }
    }
    return crc;
}

// Every length up to a few folds of 64 and slices of 16, each with its own seed.
TEST(Crc32, EveryLengthMatchesTheBitwiseDefinitionAndZlib) {
    constexpr size_t LONGEST = 4096;
    auto buffer = random_bytes(LONGEST + 1, 32);
    const uint8_t* p = buffer.data() + 1;  // off the alignment of the buffer
    // Declared outside the lambda, so the second pass continues the sequence and the two paths see
    // different seeds. Each pass is judged against the references, not against the other.
    std::mt19937 seeds(7);
    on_both_paths([&] {
        for (size_t length = 0; length <= LONGEST; ++length) {
            uint32_t seed = static_cast<uint32_t>(seeds());
            std::vector<uint8_t> data(p, p + length);
            uint32_t crc = crc32_update(seed, p, length);
            ASSERT_EQ(crc, crc32_bitwise(seed, p, length)) << length << " bytes, seed " << seed;
            ASSERT_EQ(crc, crc32_via_zlib(seed, data)) << length << " bytes, seed " << seed;
        }
    });
}

TEST(Sha1, BothPathsGiveThePublishedDigestsAndOpenSslsForRandomLengths) {
    std::mt19937 lengths(11);
    on_both_paths([&] {
        EXPECT_EQ(sha1_hex(bytes_of("abc"), ONE_CALL), "a9993e364706816aba3e25717850c26c9cd0d89d");
        EXPECT_EQ(sha1_hex(bytes_of(std::string(1000000, 'a')), ONE_CALL), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
        for (int i = 0; i < 200; ++i) {
            // Short ones cross each padding boundary; the rest run many blocks in one call.
            size_t length = i < 130 ? static_cast<size_t>(i) : lengths() % 20000;
            // The seed is the index, so for the short lengths both passes hash identical bytes;
            // the longer lengths differ between passes.
            auto data = random_bytes(length, static_cast<uint32_t>(i));
            uint8_t expected[SHA_DIGEST_LENGTH];
            SHA1(data.data(), data.size(), expected);
            ASSERT_EQ(sha1_hex(data, ONE_CALL), hex(expected, sizeof expected)) << length << " bytes";
            // Pieces leave partly filled blocks between calls, which the single call above does
            // not.
            ASSERT_EQ(sha1_hex(data, {1, 63, 64, 130}), hex(expected, sizeof expected)) << length << " bytes";
        }
    });
}

// Each path on its own, forced: a path this CPU cannot run is skipped.
class Sha1OnPath : public testing::TestWithParam<Sha1Path> {};

TEST_P(Sha1OnPath, GivesThePublishedDigestsAndThoseOfPortableAndOpenSsl) {
    Sha1Path path = GetParam();
    // Must come before sha1_path_faults, which forces the path without looking at whether that was
    // accepted and would then be testing another one.
    if (!sha1_path_supported(path)) GTEST_SKIP() << "this CPU cannot run the " << sha1_path_name(path) << " path";
    auto openssl = [](const uint8_t* data, size_t length) {
        std::array<uint8_t, SHA1_DIGEST_SIZE> digest{};
        SHA1(data, length, digest.data());
        return digest;
    };
    // Each fault becomes its own failure, so one run shows all that were gathered.
    for (const std::string& fault : sha1_path_faults(path, openssl)) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Sha1OnPath, testing::ValuesIn(SHA1_PATHS),
                         [](const testing::TestParamInfo<Sha1Path>& info) {
                             std::string name;
                             for (char c : std::string(sha1_path_name(info.param))) {
                                 // GoogleTest accepts only letters, digits and underscores in a
                                 // parameter name, so other characters are dropped; what remains
                                 // must still differ between paths. The cast is needed because
                                 // isalnum is undefined for negative char values.
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

TEST(Sha1, RunTimeChoiceTakesTheBestPathAndAForcedOneOnlyWhereTheCpuRunsIt) {
    Sha1Path best = Sha1Path::PORTABLE;
    for (Sha1Path path : SHA1_PATHS) {
        // The last supported entry wins, so SHA1_PATHS has to be ordered from the least preferred
        // path to the most preferred.
        if (sha1_path_supported(path)) best = path;
    }
    // Holds only if no earlier test in the process left a path forced or the fast paths off.
    EXPECT_EQ(sha1_path(), best);
    for (Sha1Path path : SHA1_PATHS) {
        SCOPED_TRACE(sha1_path_name(path));
        EXPECT_EQ(sha1_force_path(path), sha1_path_supported(path));
        // A refused path leaves the choice as it was, which is best because each round ends by
        // choosing afresh.
        EXPECT_EQ(sha1_path(), sha1_path_supported(path) ? path : best);
        // Turning fast paths off overrides even a forced path.
        checksums_allow_fast_paths(false);
        EXPECT_EQ(sha1_path(), Sha1Path::PORTABLE);
        checksums_allow_fast_paths(true);
        // Drops this round's forced path so that the next round starts from best again.
        sha1_choose_path();
    }
    EXPECT_TRUE(sha1_path_supported(Sha1Path::PORTABLE));
    EXPECT_EQ(sha1_path(), best);
}

TEST(Crc, FastAndTablePathsMatchTheBitwiseDefinitions) {
    // crc_path_faults does not select a path itself, so it is run once under each setting.
    on_both_paths([] {
        for (const std::string& fault : crc_path_faults()) ADD_FAILURE() << fault;
    });
}

TEST(Sha1, InputAfterResultCorruptsUntilReset) {
    auto abc = bytes_of("abc");
    Sha1Context context;
    sha1_reset(context);
    sha1_input(context, abc.data(), abc.size());
    ASSERT_EQ(sha1_result(context), 1);
    ASSERT_EQ(sha1_result(context), 1);  // a second call changes nothing
    EXPECT_EQ(digest_hex(context), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Kept to show that refused input and a failed result leave the finished digest as it was.
    auto digest = sha1_digest(context);

    sha1_input(context, abc.data(), 0);  // empty input is never refused
    EXPECT_EQ(context.corrupted, 0);
    // Real input after the result sets the corrupted flag, and from then on sha1_result answers 0
    // until a reset clears it.
    sha1_input(context, abc.data(), abc.size());
    EXPECT_NE(context.corrupted, 0);
    EXPECT_EQ(sha1_result(context), 0);
    EXPECT_EQ(sha1_digest(context), digest);

    sha1_reset(context);
    sha1_input(context, abc.data(), abc.size());
    ASSERT_EQ(sha1_result(context), 1);
    EXPECT_EQ(sha1_digest(context), digest);
}

TEST(Sha1, LengthOverflowTakesTheWrappingByteThenRefuses) {
    auto data = bytes_of("xyz");
    Sha1Context context;
    sha1_reset(context);
    context.length_high = 0xFFFFFFFF;
    // The length is counted in bits: 0xFFFFFFF0 is 16 short of wrapping. The first byte brings it
    // to 0xFFFFFFF8 and the second wraps both words to 0.
    context.length_low = 0xFFFFFFF0;  // room for two more bytes
    sha1_input(context, data.data(), data.size());
    // The second byte was stored before the overflow was noticed, so two are buffered; the third
    // is refused.
    EXPECT_EQ(context.block_index, 2);
    EXPECT_EQ(context.length_high, 0u);
    EXPECT_EQ(context.length_low, 0u);
    EXPECT_NE(context.corrupted, 0);
    EXPECT_EQ(sha1_result(context), 0);
}

}  // namespace
