/*
 * Checks which parts and headers the package readers accept and where they place the image. A part
 * needs an end inside the file and a size within the buffer limit, a header needs the minimum
 * length of its version, and the image never starts inside the header. Each test runs a table of
 * cases through one reader function.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/nff_header.h"

namespace {
TEST(NffParts, MustLieWithinTheFileAndFitTheImageBuffer) {
    struct Case {
        uint64_t offset;
        uint32_t size;
        uint64_t file_size;
        bool readable;
    };
    // A part may end exactly at the end of the file: 95 + 100 = 195 is readable in 195 bytes but
    // not in 194. An empty part may start at the end, but not behind it.
    const Case cases[] = {
        {95, 100, 195, true},
        {95, 100, 194, false},
        {195, 0, 195, true},
        {196, 0, 195, false},
        {0, NFF_PART_MAX, NFF_PART_MAX, true},
        {0, NFF_PART_MAX + 1, 100000000, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
        {0xFFFFFFF0u, 0x20, 0xFFFFFFFFu, false},  // the end passes 2^32
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nff_part_problem({c.offset, c.size}, c.file_size) == nullptr, c.readable)
            << c.offset << " " << c.size << " " << c.file_size;
    }
}

TEST(NffHeader, ShortestHeadersOfEachVersion) {
    struct Case {
        uint8_t version;
        size_t length;
        bool accepted;
    };
    // Each version is tried one byte below and at its shortest length. Version 200 is accepted at
    // 95 bytes, as version 3 is, so a high version number is no reason for refusal.
    for (const Case& c : {Case{1, 27, false}, Case{1, 28, true}, Case{2, 92, false}, Case{2, 93, true},
                          Case{3, 94, false}, Case{3, 95, true}, Case{0, 94, false}, Case{200, 95, true}}) {
        std::string bytes(c.length, '\x41');
        bytes[0] = static_cast<char>(c.version);
        PackageHeader h;
        h.unlock_code = 7;
        bool read = read_package_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), h);
        EXPECT_EQ(read, c.accepted) << int(c.version) << " " << c.length;
        if (!read) {
            EXPECT_EQ(h.unlock_code, 7) << "a refused header leaves the record alone";
        }
    }
    PackageHeader empty;
    EXPECT_FALSE(read_package_header(nullptr, 0, empty));
}

TEST(NffHeader, TheImageStartsAtTheFurtherOfHeaderLengthAndImageOffset) {
    PackageHeader h;
    h.header_length = 95;
    for (auto [offset, start] :
         {std::pair<uint32_t, uint64_t>{0, 95}, {95, 95}, {96, 96}, {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        h.image_offset = offset;
        EXPECT_EQ(nff_image_part(h).offset, start);
    }
}
}  // namespace
