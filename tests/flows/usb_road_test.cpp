// The USB road around its main paths: which unit each step takes, how long it
// waits and for what, units that cannot be opened, are lost or fail, and what
// the run's status says about them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "fx_printer.h"
#include "sim_fixture.h"
#include "test_images.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO = 0x1000;
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t EZUSB_IN_CORE = 0x2131;
constexpr int FAILED = 1;
constexpr uint64_t SECOND_US = 1'000'000;

class UsbRoad : public SimRun {
protected:
    bool printed(const std::string& t) const { return out().find(t) != std::string::npos; }
    bool said(const std::string& t) const { return sim.console.err().find(t) != std::string::npos; }
    size_t at(const std::string& t) const { return out().find(t); }
    std::string all() const { return out() + "\n-- standard error --\n" + sim.console.err(); }

    std::shared_ptr<UsbPrinterFront> plug(std::shared_ptr<UsbPrinterFront> unit, int port = 0) {
        if (port > 0) {
            sim.usb.plug_at(unit, 0, port);
        } else {
            sim.attach_usb(unit);
        }
        return unit;
    }
    static Printer& printer(const std::shared_ptr<UsbPrinterFront>& unit) { return unit->printer(); }
    static DspPrinter& dsp(const std::shared_ptr<UsbPrinterFront>& unit) { return unit->printer_as<DspPrinter>(); }
    static FxPrinter& fx(const std::shared_ptr<UsbPrinterFront>& unit) { return unit->printer_as<FxPrinter>(); }
    static bool switched(const std::shared_ptr<UsbPrinterFront>& unit) {
        return !unit->printer().commands("enter_download").empty();
    }
    static bool written(const std::shared_ptr<UsbPrinterFront>& unit) {
        for (const LoggedCommand& c : unit->printer().log()) {
            if (c.mode == PrinterMode::DOWNLOAD && c.name == "write") return true;
        }
        return false;
    }
    std::vector<uint8_t> dsp_image_file() {
        std::vector<uint8_t> image = dsp_image(1);
        write_file("IMAGE.BIN", text(image));
        return image;
    }
    std::vector<uint8_t> fx_image_file() {
        std::vector<uint8_t> image = fx_image(1);
        write_file("IMAGE.BIN", text(image));
        return image;
    }
    static void expect_fx_holds(FxPrinter& p, const std::vector<uint8_t>& image) {
        EXPECT_EQ(p.boot(), slice(image, 0, FX_BOOT));
        EXPECT_EQ(p.bank(0), slice(image, FX_BOOT, FX_BANK));
    }
    uint64_t seconds() const { return sim.clock.now_us() / SECOND_US; }
};

// Flashed, a unit in download mode restarts into its firmware under a run-time
// product: the wait for it to leave ends, and resources find it as a printer.
TEST_F(UsbRoad, FlashedUnitsComeBackAsRunTimePrinters) {
    std::vector<uint8_t> image = dsp_image_file();
    auto unit = plug(usb_dsp_download_unit(sim.clock));
    sim.console.type("n\n");
    EXPECT_EQ(run({"-Z", "IMAGE.BIN"}), 0) << all();
    EXPECT_EQ(dsp(unit).flash_bank(0), image);
    EXPECT_FALSE(printed("More Time is required")) << all();
    EXPECT_EQ(sim.usb.present().size(), 1u);
    EXPECT_EQ(unit->descriptors().product, DSP_RUN_TIME_PRODUCT);
}

TEST_F(UsbRoad, ResourcesAfterAnFxUnitInDownloadModeFindItAtRunTime) {
    std::vector<uint8_t> image = fx_image_file();
    write_file("logo.pcx", "PCX");
    auto unit = plug(usb_fx_download_unit(sim.clock));
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << all();
    expect_fx_holds(fx(unit), image);
    EXPECT_TRUE(printed("Found 1 MARVOLIN\n")) << all();
    EXPECT_FALSE(printed("can't find printer anymore")) << all();
    EXPECT_EQ(printer(unit).firmware().resources.graphics.at('D'), (std::vector<uint8_t>{'P', 'C', 'X'}));
}
}  // namespace
