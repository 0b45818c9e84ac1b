/*
 * Downloads whole images to a simulated DSP printer and checks what ends up in its flash and in
 * the EEPROM records on page 0xA2. Each test connects a unit, installs a generated image in the
 * run state, calls download_dsp_image and then reads the unit's command log, its memory and the
 * console. Plain images store a CRC-16 of the whole image, while GDS and IGT images store check
 * values over a part of the banks, which the tests compute again for themselves. Faults injected
 * into the unit show that a refused bank or a wrong check value keeps it in download mode with
 * nothing flashed.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "download/bank_download.h"
#include "download_flow.h"
#include "dsp_printer.h"
#include "printer_check_values.h"

namespace {
constexpr uint8_t PAGE_A2 = 0xA2;

class DspDownload : public DownloadFlow {
protected:
    std::shared_ptr<DspPrinter> printer = std::make_shared<DspPrinter>();

    static std::vector<uint8_t> image_bank(const std::vector<uint8_t>& image, unsigned i) {
        return slice(image, i * DSP_BANK, DSP_BANK);
    }
    std::vector<uint8_t> eeprom(uint32_t address, size_t size) { return slice(printer->page(PAGE_A2), address, size); }
    // Most significant byte first, the order of the CRC-32 records: 0x12345678 becomes 12 34 56
    // 78.
    static std::vector<uint8_t> be32(uint32_t v) {
        return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v)};
    }
    // Image banks 5 up to the last, without bank 31, one after the other.
    static std::vector<uint8_t> gaming_range(const std::vector<uint8_t>& image, unsigned banks) {
        std::vector<uint8_t> range;
        // These are the bytes that the gaming check values cover. For 33 banks the loop visits 5
        // to 32, which is 28 banks, and leaves out 31, so 27 remain; for 7 banks only 5 and 6
        // remain.
        for (unsigned i = 5; i < banks; ++i) {
            if (i == 31) continue;
            auto b = image_bank(image, i);
            range.insert(range.end(), b.begin(), b.end());
        }
        return range;
    }
    std::vector<uint8_t> start_gaming(const char* name, unsigned banks) {
        connect(printer, 57600);
        std::vector<uint8_t> image = dsp_image(banks);
        use_image(name, image);
        // No file selection runs in these tests, so the bank count it would have derived from the
        // file is set by hand.
        rs().image_bank_count = banks;
        return image;
    }
    // True for an empty range as well, so it proves something only for a range that holds bytes.
    static bool all(const std::vector<uint8_t>& bytes, uint8_t value) {
        return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
    }
};

TEST_F(DspDownload, ThirtyTwoBanksUseTheirPagesWaitForTheFlashAndStoreTheCrcDespiteR) {
    connect(printer, 19200);
    std::vector<uint8_t> image = dsp_image(32);
    use_image("IMAGE.BIN", image);
    // The CRC record is still expected below, although the option to save it is off.
    rs().options.save_crc = false;  // -R

    download_dsp_image();

    EXPECT_FALSE(rs().download_failed) << out();
    std::vector<uint8_t> pages;
    // Bank i goes to page 0xB0 + i up to bank 30 at 0xCE. Bank 31 breaks the pattern and uses
    // 0xD7, after which page 0xA2 is selected for the CRC record and 0xA1 comes last.
    for (unsigned i = 0; i <= 30; ++i) pages.push_back(static_cast<uint8_t>(0xB0 + i));
    pages.push_back(0xD7);
    pages.push_back(PAGE_A2);
    pages.push_back(0xA1);
    EXPECT_EQ(pages_selected(*printer), pages);
    EXPECT_EQ(count("SUCCESS!\n"), 32u);

    // The plain record covers the whole image with the seed 0x1234 and is stored low byte first,
    // so a CRC of 0xABCD lies in the EEPROM as CD AB.
    uint16_t crc = printer_crc16(0x1234, image.data(), image.size());
    EXPECT_EQ(eeprom(0x2132, 2),
              (std::vector<uint8_t>{static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}));

    EXPECT_TRUE(
        printed("WILL NOW FLASH IMAGE FROM RAM, PLEASE DO NOT POWER OFF PRINTER\n"
                "THIS TASK WILL TAKE APPROX. 29 SECONDS\n"))
        << out();
    // From when the command's last byte was handed over; it reaches the unit a byte's time later.
    const SerialLine& line = *sim.line(PRINTER_PORT);
    uint64_t left_at = printer->commands("leave_download").at(0).time_us - line.byte_time_us(line.settings().baud_rate);
    uint64_t waited = sim.clock.now_us() - left_at;
    EXPECT_GE(waited, 29000000u);
    // Leaves a tenth of a second above the announced 29 seconds, so a wait that is clearly too
    // long fails as well as one that is too short.
    EXPECT_LT(waited, 29100000u);

    EXPECT_EQ(printer->flashes(), 1u);
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(printer->flash_bank(i), image_bank(image, i)) << "bank " << i;
}

TEST_F(DspDownload, ABankRefusedThreeTimesFailsAndTheLaterBanksStillGo) {
    // Page 0xB1 belongs to bank 1, and the fault outlasts all three tries, so that bank can't
    // succeed.
    printer->add_fault({"write", FaultKind::NAK, 0, 0xB1});
    connect(printer, 57600);
    std::vector<uint8_t> image = dsp_image(3);
    use_image("IMAGE.BIN", image);

    download_dsp_image();

    EXPECT_TRUE(rs().download_failed);
    size_t bank1_writes = 0;
    for (const LoggedCommand& w : printer->commands("write")) bank1_writes += w.page == 0xB1;
    EXPECT_EQ(bank1_writes, 3u);
    EXPECT_TRUE(printed("Downloading Bank 1")) << out();
    EXPECT_EQ(count("ERROR!\a CS "), 1u);
    // Banks 0 and 2. Going on after the failure shows the operator every bad bank in one run, but
    // the failure still prevents the flash.
    EXPECT_EQ(count("SUCCESS!\n"), 2u);
    EXPECT_TRUE(printed("Downloading Bank 2"));
    EXPECT_TRUE(printed("Encounters errors, will remain in download mode...\n"));
    EXPECT_FALSE(printed("WILL NOW FLASH"));
    EXPECT_TRUE(printer->commands("leave_download").empty());
    EXPECT_EQ(printer->flashes(), 0u);
}

TEST_F(DspDownload, GdsRecordsCoverImageBanksFiveUpWithoutBank31) {
    std::vector<uint8_t> image = start_gaming("IMAGE.GDS", 33);
    rs().image_is_gds = true;

    download_dsp_image();

    EXPECT_FALSE(rs().download_failed) << out();
    std::vector<uint8_t> range = gaming_range(image, 33);
    ASSERT_EQ(range.size(), 27 * DSP_BANK);
    uint32_t crc32 = printer_crc32(0, range.data(), range.size());
    char line[80];
    std::snprintf(line, sizeof line, "\nCRC32 of image with a seed of 0x0000 is %08X\n", crc32);
    EXPECT_TRUE(printed(line)) << out();
    EXPECT_FALSE(printed("CRC of image with a seed"));
    // The same CRC-32 is written to two places, high byte first, and both copies have to agree.
    EXPECT_EQ(eeprom(0x102E, 4), be32(crc32));
    EXPECT_EQ(eeprom(0x1441, 4), be32(crc32));
    // The GDS path zeroes 512 bytes from 0x1200 and fills 0x2016 to 0x2FFF with 0xFF. That fill
    // range contains 0x2132, where a plain image would keep its CRC.
    EXPECT_TRUE(all(eeprom(0x1200, 512), 0x00));
    EXPECT_TRUE(all(eeprom(0x2016, 0x3000 - 0x2016), 0xFF));
    EXPECT_TRUE(all(eeprom(0x102C, 2), 0xFF));   // no CRC-16
    EXPECT_TRUE(all(eeprom(0x1032, 20), 0xFF));  // no SHA-1
    EXPECT_TRUE(all(eeprom(0x2132, 2), 0xFF));   // no plain record
    // A gaming download ends with the finish command in place of leave_download, and the flash
    // below is still written in full, with the banks that the check value leaves out.
    EXPECT_EQ(printer->log().back().name, "finish");
    EXPECT_TRUE(printer->commands("leave_download").empty());
    EXPECT_TRUE(printed("THIS TASK WILL TAKE APPROX. 29 SECONDS\n"));
    for (unsigned i = 0; i < 33; ++i) EXPECT_EQ(printer->flash_bank(i), image_bank(image, i)) << "bank " << i;
}

TEST_F(DspDownload, IgtRecordsAddCrc16AndSha1) {
    std::vector<uint8_t> image = start_gaming("IMAGE.IGT", 7);
    rs().image_is_igt = true;
    // A marker inside the area that a GDS download would zero. It has to survive, since an IGT
    // download does not clear that area.
    printer->page(PAGE_A2)[0x1200] = 0x42;

    download_dsp_image();

    EXPECT_FALSE(rs().download_failed) << out();
    std::vector<uint8_t> range = gaming_range(image, 7);
    ASSERT_EQ(range.size(), 2 * DSP_BANK);
    uint32_t crc32 = printer_crc32(0, range.data(), range.size());
    uint16_t crc16 = printer_crc16(0, range.data(), range.size());
    EXPECT_EQ(eeprom(0x102E, 4), be32(crc32));
    EXPECT_EQ(eeprom(0x1441, 4), be32(crc32));
    // High byte first, unlike the plain image's record at 0x2132, which has the low byte first.
    EXPECT_EQ(eeprom(0x102C, 2), (std::vector<uint8_t>{static_cast<uint8_t>(crc16 >> 8), static_cast<uint8_t>(crc16)}));
    std::vector<uint8_t> digest(SHA_DIGEST_LENGTH);
    SHA1(range.data(), range.size(), digest.data());
    EXPECT_EQ(eeprom(0x1032, 20), digest);
    std::string words = "Sha-1 of the image is ";
    for (int w = 0; w < 5; ++w) {
        char hex[16];
        // Joins four digest bytes to one number, first byte highest. It is printed without leading
        // zeros, so a word of 0x00ABCDEF appears as ABCDEF.
        uint32_t v = uint32_t{digest[4 * w]} << 24 | uint32_t{digest[4 * w + 1]} << 16 |
                     uint32_t{digest[4 * w + 2]} << 8 | digest[4 * w + 3];
        std::snprintf(hex, sizeof hex, "%X ", v);
        words += hex;
    }
    EXPECT_TRUE(printed(words + "\n")) << out();
    EXPECT_TRUE(all(eeprom(0x2016, 0x3000 - 0x2016), 0xFF));
    EXPECT_EQ(printer->page(PAGE_A2)[0x1200], 0x42);  // the GDS area is left alone
    EXPECT_EQ(printer->log().back().name, "finish");
}

TEST_F(DspDownload, Crc32MismatchOrSilenceWritesNothingAndStaysInDownloadMode) {
    for (FaultKind kind : {FaultKind::CORRUPT, FaultKind::SILENCE}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Each fault gets a unit and a simulator of its own, so the log and the clock hold nothing
        // from the round before.
        printer = std::make_shared<DspPrinter>();
        printer->add_fault({"query_crc32", kind});
        FreshSim fresh(printer, 57600);
        std::vector<uint8_t> image = dsp_image(7);
        use_image("IMAGE.GDS", image);
        rs().image_bank_count = 7;
        rs().image_is_gds = true;

        download_dsp_image();

        const std::string& o = fresh.out();
        std::vector<uint8_t> range = gaming_range(image, 7);
        uint32_t crc32 = printer_crc32(0, range.data(), range.size());
        char line[192];
        // The corrupted reply differs from the right value in its lowest bit, and a silent unit is
        // reported as having returned 0. Both texts end with the notice that the unit stays in
        // download mode.
        std::snprintf(line, sizeof line,
                      "\n\aERROR on CRC32 of image with a seed of 0x0000 is %08X, printer returns %08X\n"
                      "Encounters errors, will remain in download mode...\n",
                      crc32, kind == FaultKind::CORRUPT ? crc32 ^ 1 : 0u);
        EXPECT_NE(o.find(line), std::string::npos) << o;
        EXPECT_TRUE(rs().download_failed);
        // The banks are written before the check, so writes as such are expected, but none may
        // reach the EEPROM page once the check value is wrong.
        for (const LoggedCommand& w : printer->commands("write")) EXPECT_NE(w.page, PAGE_A2);
        EXPECT_EQ(printer->log().back().name, "query_crc32");
        EXPECT_EQ(o.find("WILL NOW FLASH"), std::string::npos);
        if (kind == FaultKind::SILENCE) {
            // A dead unit is reported within about two minutes.
            uint64_t waited = fresh.sim.clock.now_us() - printer->log().back().time_us;
            EXPECT_GE(waited, 120000000u);
            EXPECT_LT(waited, 125000000u);
        }
    }
}
}  // namespace
