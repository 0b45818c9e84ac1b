#include "download/boot_download.h"

#include <gtest/gtest.h>

#include "base/run_end.h"
#include "download/bank_download.h"
#include "download_flow.h"
#include "dsp_printer.h"
#include "images/dsp_boot_image.h"

namespace {
constexpr uint64_t SECOND_US = 1000000;

class BootDownload : public DownloadFlow {
protected:
    std::shared_ptr<DspPrinter> printer = std::make_shared<DspPrinter>();
    // From the moment the command's last byte was handed to the port (it reaches the unit a byte's time later).
    uint64_t flash_wait_us() const {
        const SerialLine& line = *sim.line(PRINTER_PORT);
        uint64_t handed_over_us = line.received().back().time_us - line.byte_time_us(line.settings().baud_rate);
        return sim.clock.now_us() - handed_over_us;
    }
};

TEST_F(BootDownload, BuiltInBootGoesToAKestravoUnitAsFiveBanks) {
    connect(printer, 19200);
    rs().unit.kestravo = true;
    rs().boot_download_needed = true;
    rs().loader_file_present = true;

    download_dsp_boot();

    EXPECT_FALSE(rs().download_failed) << out();
    EXPECT_TRUE(printed("*** SENDING NEW BOOT (Built-In, FOR KESTRAVO 3/4 ONLY!!!) ***\n"));
    EXPECT_TRUE(printed("CRC of image with a seed of 0x1234 is "));
    EXPECT_EQ(count("SUCCESS!\n"), 5u);
    EXPECT_EQ(pages_selected(*printer), (std::vector<uint8_t>{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xA1}));
    EXPECT_TRUE(printed("THIS TASK WILL TAKE APPROX. 19 SECONDS\n"));
    // On a serial line the unit cannot be watched restarting: the time is waited out.
    EXPECT_GE(flash_wait_us(), 19 * SECOND_US);
    EXPECT_LT(flash_wait_us(), 19 * SECOND_US + SECOND_US / 10);
    EXPECT_FALSE(rs().boot_download_needed);
    EXPECT_FALSE(rs().loader_file_present);
    std::vector<uint8_t> boot(DSP_BOOT_IMAGE.begin(), DSP_BOOT_IMAGE.end());
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(printer->flash_bank(i), slice(boot, i * DSP_BANK, DSP_BANK));
    // No CRC record for a boot.
    EXPECT_EQ(printer->page(0xA2)[0x2132], 0xFF);
}

TEST_F(BootDownload, ThePlaceholderBootIsNeverSentToAUnit) {
    if (!dsp_boot_image_is_placeholder()) GTEST_SKIP() << "the maker's boot is built in";
    allow_placeholder_boot(false);
    connect(printer, 57600);
    rs().unit.kestravo = true;

    download_dsp_boot();

    EXPECT_TRUE(printed("ERROR, THIS BUILD HOLDS NO BUILT-IN BOOT (ONLY A PLACEHOLDER), NOTHING SENT\n"));
    EXPECT_TRUE(printed("Encounters errors, will remain in download mode...\n"));
    EXPECT_TRUE(rs().download_failed);
    EXPECT_TRUE(printer->log().empty());
}

TEST_F(BootDownload, BootFileOfOneBankAndOneByteIsTwoBanks) {
    connect(printer, 57600);
    std::vector<uint8_t> file = dsp_image(1);
    file.push_back(0x77);
    write_file("NEW.nbt", text(file));
    rs().new_boot_selected = true;
    rs().new_boot_path = "NEW.nbt";
    rs().unit.kestravo = true;  // a chosen file wins over the built-in boot
    rs().options.prompts_enabled = false;

    download_dsp_boot();

    EXPECT_TRUE(printed("*** SENDING NEW BOOT (found a boot image in current directory) ***\nOpening NEW.nbt...\n"))
        << out();
    EXPECT_EQ(pages_selected(*printer), (std::vector<uint8_t>{0xB0, 0xB1, 0xA1}));
    EXPECT_TRUE(printed("THIS TASK WILL TAKE APPROX. 17 SECONDS\n"));
    EXPECT_GE(flash_wait_us(), 17 * SECOND_US);
    std::vector<uint8_t> second(DSP_BANK, 0x00);
    second[0] = 0x77;
    EXPECT_EQ(printer->flash_bank(1), second);
}

// Nothing asked for was flashed, so the run fails.
TEST_F(BootDownload, NoBootToSendEndsTheRunAfterALineAndFails) {
    connect(printer, 57600);
    rs().new_boot_path = "MISSING.nbt";
    sim.console.type("\n");
    try {
        download_dsp_boot();
        FAIL() << "the run goes on";
    } catch (const RunEnd& end) {
        EXPECT_EQ(end.status, EXIT_STATUS_FAILED);
    }
    EXPECT_EQ(out(), "ERROR, NO NEW BOOT TO DOWNLOAD....Press Enter to exit\r");
    EXPECT_EQ(sim.console.input_left(), 0u);
    EXPECT_TRUE(printer->log().empty());
}

// The image download after a failed boot clears download_failed for its own
// checks, but the pass still knows that a download failed.
TEST_F(BootDownload, AFailedBootStillFailsThePassAfterAGoodImage) {
    printer->add_fault({"write", FaultKind::CORRUPT, 1, 0xB0});
    connect(printer, 57600);
    write_file("NEW.nbt", text(dsp_image(1, 7)));
    rs().new_boot_selected = true;
    rs().new_boot_path = "NEW.nbt";
    use_image("IMAGE.BIN", dsp_image(2));

    download_dsp_boot();
    ASSERT_TRUE(rs().download_failed);
    download_dsp_image();

    EXPECT_EQ(count("Encounters errors, will remain in download mode...\n"), 1u) << out();
    EXPECT_EQ(printer->commands("leave_download").size(), 1u);  // the image went through
    EXPECT_TRUE(rs().download_failed);
}
}  // namespace
