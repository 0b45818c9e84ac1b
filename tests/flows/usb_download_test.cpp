#include <gtest/gtest.h>

#include "download/bank_download.h"
#include "download/printer_commands.h"
#include "download_flow.h"
#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "fx_printer.h"
#include "ti_dsp_core.h"
#include "usb/dsp_boot_senders.h"
#include "usb/usb_devices.h"
#include "usb/usb_driver_requests.h"
#include "usb_pipe_device.h"
#include "usb_printer_front.h"

namespace {
constexpr uint8_t ACK = 0x06;

// The same drivers over USB: commands go as whole transfers, replies come
// from the IN pipe. The unit's answers are scripted in order.
class UsbDownload : public DownloadFlow {
protected:
    void SetUp() override {
        DownloadFlow::SetUp();
        rs().usb_unit = std::make_unique<VirtualUsbHandle>(device);
        use_usb_link();
    }
    void TearDown() override {
        rs().usb_unit.reset();
        DownloadFlow::TearDown();
    }
    std::vector<size_t> request_sizes() const {
        std::vector<size_t> sizes;
        for (const auto& r : device->out_requests()) sizes.push_back(r.data.size());
        return sizes;
    }

    std::shared_ptr<UsbPipeDevice> device =
        std::make_shared<UsbPipeDevice>(sim.clock, UsbDeviceRecord{"USB\\VID_0F0F&PID_6FFF", "usb-1", 1, 1});
};

// With nothing queued, both attempts time out and the query reports CHECKSUM_NONE instead of a
// sum.
TEST_F(UsbDownload, ChecksumQueryIsAskedTwiceWithEightSecondsEach) {
    EXPECT_EQ(query_checksum(), CHECKSUM_NONE);
    EXPECT_EQ(device->in_timeouts(), (std::vector<uint32_t>{8000, 8000}));
    EXPECT_EQ(request_sizes(), (std::vector<size_t>{2, 2}));

    // The sum follows the ACK low byte first: 0x34 + 0x12 * 256 = 0x1234.
    device->queue_in({ACK, 0x34, 0x12});
    EXPECT_EQ(query_checksum(), 0x1234);
}

TEST_F(UsbDownload, DspBankGoesAsOneTransferOfTheCommandAndTheBank) {
    std::vector<uint8_t> image = dsp_image(1);
    use_image("IMAGE.BIN", image);
    rs().options.prompts_enabled = false;
    // The checksum is the byte sum kept to 16 bits, so it wraps at 65536; the reply below splits
    // it low byte first.
    uint16_t sum = 0;
    for (uint8_t b : image) sum = static_cast<uint16_t>(sum + b);
    device->queue_in({ACK, 0x00, 0x00});                                                        // before the bank
    device->queue_in({ACK});                                                                    // the bank
    device->queue_in({ACK, static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)});  // after it
    device->queue_in({ACK});                                                                    // the CRC record

    download_dsp_image();

    EXPECT_FALSE(rs().download_failed) << out();
    EXPECT_TRUE(printed("Downloading Bank 0....SUCCESS!\n")) << out();
    std::vector<size_t> expected = {3, 2};  // page, checksum query
    // The 6 command bytes and the 65536 bank bytes share one stream: 16 * 4096 takes 65536 of them
    // and leaves 6 for the last request.
    for (int i = 0; i < 16; ++i) expected.push_back(4096);
    expected.push_back(6);                                // 65542 bytes in 4096-byte requests
    expected.insert(expected.end(), {2, 3, 8, 3, 1, 1});  // query; page, CRC record; page, GS 0xFF byte by byte
    EXPECT_EQ(request_sizes(), expected);
    std::vector<uint8_t> bank_command;
    // Requests 0 and 1 are the page and the query, so the bank fills 2 to 18: sixteen full
    // requests and the tail. Joining them shows that no byte is lost or moved at a seam.
    for (size_t i = 2; i < 19; ++i) {
        const auto& d = device->out_requests()[i].data;
        bank_command.insert(bank_command.end(), d.begin(), d.end());
    }
    std::vector<uint8_t> wanted = {0x1D, 0x11, 0x00, 0x00, 0x00, 0x00};
    wanted.insert(wanted.end(), image.begin(), image.end());
    EXPECT_EQ(bank_command, wanted);
}
}  // namespace

namespace {
// The drivers against the unit models behind their USB front: the loader
// takes the banks over the bulk pipes and writes them where they belong.
class UsbUnitDownload : public DownloadFlow {
protected:
    void open_unit(uint16_t product) {
        use_usb_link();
        ASSERT_NE(usb_open_device(0x0F0F, product, 0), nullptr);
    }
    void TearDown() override {
        usb_close_device(rs().usb_unit.get());
        DownloadFlow::TearDown();
    }
};

TEST_F(UsbUnitDownload, ADspUnitInDownloadModeFlashesTheBanksAndGoesBackToRunTime) {
    auto unit = std::make_shared<UsbPrinterFront>(sim.clock, std::make_shared<DspPrinter>(PrinterMode::DOWNLOAD),
                                                  0x1001, 0x6FFF);
    sim.usb.plug(unit);
    std::vector<uint8_t> image = dsp_image(2);
    use_image("IMAGE.BIN", image);
    rs().options.prompts_enabled = false;
    open_unit(0x6FFF);

    download_dsp_image();

    EXPECT_FALSE(rs().download_failed) << out();
    const DspPrinter& dsp = unit->printer_as<DspPrinter>();
    for (unsigned bank = 0; bank < 2; ++bank) {
        EXPECT_EQ(dsp.flash_bank(bank), slice(image, bank * DSP_BANK, DSP_BANK)) << bank;
    }
    // Virtual time for the flashed unit to restart: it leaves the bus as 0x6FFF and is then
    // counted as 0x1001.
    sim.sleep_ms(30000);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0x6FFF), 0);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0x1001), 1);
}

TEST_F(UsbUnitDownload, AnFxUnitInDownloadModeTakesItsBanksOverThePipes) {
    auto unit = usb_fx_download_unit(sim.clock);
    sim.usb.plug(unit);
    std::vector<uint8_t> image = fx_image(2);
    use_image("IMAGE.BIN", image);
    rs().options.prompts_enabled = false;
    open_unit(0xFFFF);

    download_fx_image();

    EXPECT_FALSE(rs().download_failed) << out();
    FxPrinter& fx = unit->printer_as<FxPrinter>();
    for (unsigned bank = 0; bank < 2; ++bank) {
        // FX banks start behind the boot, so bank 1 is compared with the image from FX_BOOT +
        // FX_BANK on.
        EXPECT_EQ(fx.bank(bank), slice(image, FX_BOOT + bank * FX_BANK, FX_BANK)) << bank;
    }
}
}  // namespace

namespace {
// The whole bring-up: a chip in core takes its loader, or a DSP its boot, and
// the unit that comes back in download mode takes its image.
TEST_F(UsbUnitDownload, UnitsBroughtUpFromCoreModeTakeTheirImage) {
    auto fx = usb_fx_download_unit(sim.clock);
    auto chip = std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2235);
    chip->comes_back_as = [fx] { return fx; };
    sim.usb.plug(chip);
    UsbHandle* h = usb_open_device(0x0547, 0x2235, 0);
    ezusb_load_firmware(h, true, LOADER_FX);
    usb_close_device(h);
    sim.sleep_ms(8000);
    std::vector<uint8_t> fx_bytes = fx_image(1);
    use_image("FX.BIN", fx_bytes);
    rs().options.prompts_enabled = false;
    open_unit(0xFFFF);
    download_fx_image();
    EXPECT_FALSE(rs().download_failed) << out();
    EXPECT_EQ(fx->printer_as<FxPrinter>().bank(0), slice(fx_bytes, FX_BOOT, FX_BANK));
    usb_close_device(rs().usb_unit.get());

    auto dsp = std::make_shared<UsbPrinterFront>(sim.clock, std::make_shared<DspPrinter>(PrinterMode::DOWNLOAD), 0x1001,
                                                 0x6FFF);
    auto core = std::make_shared<TiDspCore>(sim.clock);
    core->comes_back_as = [dsp] { return dsp; };
    sim.usb.plug(core);
    h = usb_open_device(0x0451, 0x9001, 0);
    EXPECT_EQ(ezusb_send_boot_file(h), 1);
    usb_close_device(h);
    sim.sleep_ms(4000);
    std::vector<uint8_t> dsp_bytes = dsp_image(1);
    use_image("DSP.BIN", dsp_bytes);
    open_unit(0x6FFF);
    download_dsp_image();
    EXPECT_FALSE(rs().download_failed) << out();
    EXPECT_EQ(dsp->printer_as<DspPrinter>().flash_bank(0), dsp_bytes);
}
}  // namespace
