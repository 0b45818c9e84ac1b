/*
 * Writes image files to a temporary path, loads them into the shared image buffer and checks the
 * banks, the sums and CRCs in the run state, and which files are refused. An FX image puts its
 * boot area in bank 0 and the rest in pieces of FX_BANK_SIZE from bank 1 on; a DSP image starts at
 * bank 1 with pieces of BANK_SIZE. The buffer keeps its contents from one load to the next, so the
 * two fill tests load a longer image first. The other tests hold the combined bank check against
 * the plain CRC and sum functions, and check the bank pages and the built-in boot image.
 */
#include "download/image_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

#include "base/run_state.h"
#include "download/bank_download.h"
#include "download/checksums.h"
#include "download/image_check_values.h"
#include "images/dsp_boot_image.h"

namespace {
class ImageBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_state();
        // ctest runs the cases in parallel processes, and other checkouts run them too: one file each.
        path_ = (std::filesystem::temp_directory_path() /
                 (std::string("pressforge-") + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                  std::to_string(std::random_device{}()) + ".bin"))
                    .string();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Every call overwrites the same file and returns a reference to the same path, so a test has
    // one image on disk at a time and must load it before making the next.
    const std::string& file(const std::vector<uint8_t>& bytes) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path_;
    }
    // The bytes count up from 7 and wrap from 255 to 0, so data copied from an offset slightly
    // wrong does not compare equal. The first byte is set apart because the loaders judge the kind
    // of image by it.
    static std::vector<uint8_t> counting(size_t size, uint8_t first) {
        std::vector<uint8_t> bytes(size);
        std::iota(bytes.begin(), bytes.end(), uint8_t{7});
        bytes[0] = first;
        return bytes;
    }
    // Returns a copy, so a later load cannot change what a test has already taken out.
    static std::vector<uint8_t> buffer(size_t k, size_t from, size_t size) {
        const uint8_t* b = image_buffer().bank(k) + from;
        return {b, b + size};
    }

private:
    std::string path_;
};

TEST_F(ImageBufferTest, FxImageFillsTheBootAreaThen32KbOfEachBankAndClearsTheTail) {
    std::vector<uint8_t> image = counting(FX_BOOT_SIZE + FX_BANK_SIZE + 100, 0xC0);
    // A longer image first: the second load must not leave any of it behind.
    ASSERT_EQ(load_fx_image(file(std::vector<uint8_t>(FX_BOOT_SIZE + 3 * FX_BANK_SIZE, 0xB4))).banks, 3u);

    ImageLoad load = load_fx_image(file(image));

    ASSERT_EQ(load.result, IMAGE_LOADED);
    // The count leaves out the boot area: one full bank and the 100 bytes begun in a second make
    // 2.
    EXPECT_EQ(load.banks, 2u);
    EXPECT_EQ(buffer(0, 0, FX_BOOT_SIZE), std::vector<uint8_t>(image.begin(), image.begin() + FX_BOOT_SIZE));
    EXPECT_EQ(buffer(1, 0, FX_BANK_SIZE),
              std::vector<uint8_t>(image.begin() + FX_BOOT_SIZE, image.begin() + FX_BOOT_SIZE + FX_BANK_SIZE));
    EXPECT_EQ(buffer(2, 0, 100), std::vector<uint8_t>(image.end() - 100, image.end()));
    // The longer image left 0xB4 in these bytes, so zeros here prove that the load cleared them.
    EXPECT_EQ(buffer(2, 100, FX_BANK_SIZE - 100), std::vector<uint8_t>(FX_BANK_SIZE - 100, 0));
    const RunState& rs = run_state();
    EXPECT_EQ(rs.bank_sums[0], bank_checksum(image.data(), FX_BOOT_SIZE));
    EXPECT_EQ(rs.bank_sums[2], bank_checksum(image.data() + FX_BOOT_SIZE + FX_BANK_SIZE, 100));

    // The CRCs are a separate step after the load and need its result; rs is a reference, so it
    // shows them once they are stored.
    set_image_crcs(load);
    std::vector<uint8_t> sent = image;
    // The CRCs cover the last bank in full, so the file's bytes are padded with zeros from 100 up
    // to FX_BANK_SIZE before comparing.
    sent.resize(FX_BOOT_SIZE + 2 * FX_BANK_SIZE, 0);
    EXPECT_EQ(rs.image_crc16, crc16_update(0x0000, sent.data(), sent.size()));
    EXPECT_EQ(rs.image_crc16_seeded, crc16_update(0x1234, sent.data(), sent.size()));
}

TEST_F(ImageBufferTest, DspImageFillsBanksFromOneAndClearsTheTail) {
    ASSERT_EQ(load_dsp_image(file(std::vector<uint8_t>(3 * BANK_SIZE, 0x55))).banks, 3u);
    // One byte more than a bank: the smallest image that needs bank 2, with all of that bank but
    // its first byte to be cleared.
    std::vector<uint8_t> image = counting(BANK_SIZE + 1, 0x00);

    ImageLoad load = load_dsp_image(file(image));

    ASSERT_EQ(load.result, IMAGE_LOADED);
    EXPECT_EQ(load.banks, 2u);
    EXPECT_EQ(loaded_dsp_banks(), 2u);
    EXPECT_EQ(buffer(1, 0, BANK_SIZE), std::vector<uint8_t>(image.begin(), image.end() - 1));
    std::vector<uint8_t> last(BANK_SIZE, 0);
    last[0] = image.back();
    EXPECT_EQ(buffer(2, 0, BANK_SIZE), last);
    // The sum of a bank that holds a single byte is that byte.
    EXPECT_EQ(run_state().bank_sums[2], image.back());
}

TEST_F(ImageBufferTest, FirstByteAndSizeLimits) {
    struct Case {
        bool fx;
        uint8_t first;
        size_t size;
        ImageLoadResult result;
    };
    // Both kinds may fill 63 banks; for FX the boot area comes on top of them.
    const size_t fx_max = FX_BOOT_SIZE + 63 * FX_BANK_SIZE;
    const size_t fx_min = FX_BOOT_SIZE + 1;  // one byte of bank 0: something to write
    const size_t dsp_max = 63 * BANK_SIZE;
    // The 10-byte FX rows show the order of the checks: 0xB3 is refused for its kind, while 0xB2
    // passes that and is refused for having nothing beyond the boot area. 0xC0 is accepted by both
    // loaders, so the caller's choice of loader decides how such a file is read.
    const Case cases[] = {
        {true, 0xB2, fx_min, IMAGE_LOADED},
        {true, 0xB4, fx_min, IMAGE_LOADED},
        {true, 0xB6, fx_min, IMAGE_LOADED},
        {true, 0xC0, fx_min, IMAGE_LOADED},
        {true, 0xC2, fx_min, IMAGE_LOADED},
        {true, 0xB3, 10, IMAGE_WRONG_KIND},
        {true, 0xB2, FX_BOOT_SIZE, IMAGE_BOOT_ONLY},
        {true, 0xB2, 10, IMAGE_BOOT_ONLY},
        {true, 0x00, 10, IMAGE_WRONG_KIND},
        {true, 0xB2, 0, IMAGE_EMPTY},
        {true, 0xB2, fx_max, IMAGE_LOADED},
        {true, 0xB2, fx_max + 1, IMAGE_TOO_LARGE},
        {false, 0xB2, 10, IMAGE_WRONG_KIND},
        {false, 0xB4, 10, IMAGE_WRONG_KIND},
        {false, 0xB6, 10, IMAGE_WRONG_KIND},
        {false, 0xC0, 10, IMAGE_LOADED},
        {false, 0xFF, 10, IMAGE_LOADED},
        {false, 0x00, 0, IMAGE_EMPTY},
        {false, 0x01, dsp_max, IMAGE_LOADED},
        {false, 0x01, dsp_max + 1, IMAGE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.fx ? "FX " : "DSP ") << int{c.first} << " " << c.size);
        std::vector<uint8_t> bytes(c.size, 0x5A);
        // An empty image has no first byte to set.
        if (!bytes.empty()) bytes[0] = c.first;
        ImageLoad load = c.fx ? load_fx_image(file(bytes)) : load_dsp_image(file(bytes));
        EXPECT_EQ(load.result, c.result);
        // Among the loaded rows this picks the two of maximum size, which must fill all 63 banks.
        if (c.result == IMAGE_LOADED && c.size > fx_min) {
            EXPECT_EQ(load.banks, 63u);
        }
    }
    EXPECT_EQ(load_fx_image("no-such-image.bin").result, IMAGE_NOT_OPENED);
}

// The folded CRC and the vector sum must give exactly what the plain functions give.
TEST(ImageCheckValues, AgreeWithThePlainFunctionsForEveryLengthAndSeed) {
    std::vector<uint8_t> data(BANK_SIZE * 3 + 77);
    uint32_t x = 12345;
    // Takes bits 16 to 23 because the low bits of such a generator repeat after a few steps. The
    // fixed start gives the same data on every run, so a failing length can be repeated.
    for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    std::vector<size_t> lengths;
    // Lengths 0 to 300 include every possible remainder for code that works in blocks of up to 256
    // bytes, and the empty input.
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    // The checks start at offset 1, so the longest length is one short of the data.
    for (size_t n : {FX_BOOT_SIZE, FX_BANK_SIZE, BANK_SIZE, data.size() - 1}) lengths.push_back(n);
    for (size_t n : lengths) {
        for (uint32_t seed : {0x0000u, 0x1234u, 0xFFFFu}) {
            // Filled by image_bank_check(), which returns the CRC and hands back the sum of the
            // same bytes through this argument.
            uint16_t sum = 0;
            // From offset 1, so the folded loads are not aligned.
            ASSERT_EQ(image_bank_check(seed, data.data() + 1, n, sum), crc16_update(seed, data.data() + 1, n))
                << n << " " << seed;
            ASSERT_EQ(sum, bank_checksum(data.data() + 1, n)) << n;
        }
    }
    // A CRC is linear under XOR, so a seed's effect can be worked out apart from the data: it is
    // the seed run over as many zero bytes. crc16_after_zeros() must give that value, and the last
    // check combines it with the CRC from seed 0.
    const std::vector<uint8_t> zeros(BANK_SIZE * 2 + 5, 0);
    for (size_t n : {size_t{0}, size_t{1}, size_t{17}, size_t{BANK_SIZE}, zeros.size()}) {
        EXPECT_EQ(crc16_after_zeros(0x1234, n), crc16_update(0x1234, zeros.data(), n)) << n;
    }
    // The seeded CRC from the plain one, as the loader makes it.
    EXPECT_EQ(crc16_update(0x1234, data.data(), data.size()),
              crc16_update(0, data.data(), data.size()) ^ crc16_after_zeros(0x1234, data.size()));
}

TEST(DspBankPages, LowBanksFromB0HighBanksFromB8) {
    // The page is 0xB0 + (k - 1) up to bank 31 and 0xB8 + (k - 1) from bank 32: 31 gives 0xB0 + 30
    // = 0xCE, and 32 gives 0xB8 + 31 = 0xD7. The cases sit on both sides of that step and at both
    // ends.
    const std::pair<unsigned, uint8_t> cases[] = {{1, 0xB0}, {31, 0xCE}, {32, 0xD7}, {33, 0xD8}, {63, 0xF6}};
    for (auto [k, page] : cases) EXPECT_EQ(dsp_bank_page(k), page) << k;
}

TEST(DspBootImage, HasTheSizeAndLayoutOfTheMakersBoot) {
    ASSERT_EQ(DSP_BOOT_IMAGE.size(), 327680u);
    // Walks back over the zero padding; last ends one past the final nonzero byte, so last - 1 is
    // that byte's index.
    size_t last = DSP_BOOT_IMAGE.size();
    while (last > 0 && DSP_BOOT_IMAGE[last - 1] == 0) --last;
    EXPECT_EQ(last - 1, 191505u);
    EXPECT_FALSE(is_dsp_refused_start(DSP_BOOT_IMAGE[0]));
}
}  // namespace
