// The real utility, looking on USB by itself, against the simulator's units
// behind the emulated bus: they restart, come back under their new identity
// and end up holding the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "fx_printer.h"
#include "sim_usb_gateway.h"
#include "test_images.h"
#include "usb_printer_front.h"

namespace fs = std::filesystem;

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t EZUSB_IN_CORE = 0x2131;
// Short enough to keep the tests quick, long enough for the utility to see the unit leave.
constexpr uint32_t RESTART_MS = 300;

class UsbFlash : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("pressforge-usb-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write_image(const std::vector<uint8_t>& image) {
        std::ofstream(dir / "IMAGE.BIN", std::ios::binary) << text(image);
    }
    int run_utility(const std::string& interrupt_after_text = "", int interrupt_delay_ms = 0) {
        SimUsbGateway::Child child;
        child.argv = {PRESSFORGE_BINARY, "-K", "IMAGE.BIN"};
        child.directory = dir.string();
        child.output_file = (dir / "out.txt").string();
        child.interrupt_after_text = interrupt_after_text;
        child.interrupt_delay_ms = interrupt_delay_ms;
        return gateway.run(child);
    }
    std::string out() const {
        std::ifstream in(dir / "out.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool printed(const std::string& t) const { return out().find(t) != std::string::npos; }

    SimUsbGateway gateway;
    fs::path dir;
};

TEST_F(UsbFlash, RunTimeDspPrinterIsSwitchedComesBackInDownloadModeAndIsFlashed) {
    std::vector<uint8_t> image = dsp_image(1);
    write_image(image);
    auto unit = usb_dsp_printer(gateway.clock(), KESTRAVO_DSP);
    answer_quickly(unit->printer(), RESTART_MS);
    gateway.with_sim([&] { gateway.bus().plug(unit); });

    EXPECT_EQ(run_utility(), 0) << out();

    EXPECT_TRUE(printed("Found 1 KESTRAVO DSP\n")) << out();
    EXPECT_TRUE(printed("Found 1 DSP Unit(s) in Download Mode\n")) << out();
    gateway.with_sim([&] {
        DspPrinter& dsp = unit->printer_as<DspPrinter>();
        EXPECT_FALSE(dsp.commands("enter_download").empty());
        EXPECT_EQ(gateway.bus().arrivals(*unit), 3);  // at run time, in download mode, at run time again
        EXPECT_EQ(dsp.flash_bank(0), image);
    });
}

TEST_F(UsbFlash, EzusbChipInCoreTakesItsLoaderComesBackAsAnFxUnitAndIsFlashed) {
    std::vector<uint8_t> image = fx_image(1);
    write_image(image);
    auto chip = std::make_shared<EzusbChip>(gateway.clock(), ANCHOR, EZUSB_IN_CORE);
    std::shared_ptr<UsbPrinterFront> unit = usb_fx_download_unit(gateway.clock());
    answer_quickly(unit->printer(), RESTART_MS);
    chip->restart_ms = RESTART_MS;
    chip->comes_back_as = [unit] { return unit; };
    gateway.with_sim([&] { gateway.bus().plug(chip); });

    EXPECT_EQ(run_utility(), 0) << out();

    EXPECT_TRUE(printed("Found 1 Anchor (In core!), will send new boot to support USB downloading...\n")) << out();
    gateway.with_sim([&] {
        EXPECT_FALSE(chip->loaded_image().empty());
        EXPECT_FALSE(chip->held());
        FxPrinter& fx = unit->printer_as<FxPrinter>();
        EXPECT_EQ(fx.boot(), slice(image, 0, FX_BOOT));
        EXPECT_EQ(fx.bank(0), slice(image, FX_BOOT, FX_BANK));
    });
}
TEST_F(UsbFlash, AnInterruptionWhileTheSwitchedUnitRestartsEndsTheRunAtOnce) {
    std::vector<uint8_t> image = dsp_image(1);
    write_image(image);
    auto unit = usb_dsp_printer(gateway.clock(), KESTRAVO_DSP);
    answer_quickly(unit->printer(), RESTART_MS);
    gateway.with_sim([&] { gateway.bus().plug(unit); });

    // A second into the twelve the unit is given to restart into download mode.
    EXPECT_EQ(run_utility("Found 1 KESTRAVO DSP\n", 1000), 1) << out();
    std::cout << "signal to the interrupted line in the USB restart wait: " << gateway.interrupted_line_after_ms()
              << " ms\n";

    EXPECT_TRUE(printed("interrupted: the unit is in download mode, flash it again\n")) << out();
    EXPECT_FALSE(printed("Found 1 DSP Unit(s) in Download Mode")) << out();
    gateway.with_sim([&] {
        DspPrinter& dsp = unit->printer_as<DspPrinter>();
        EXPECT_FALSE(dsp.commands("enter_download").empty());
        EXPECT_NE(dsp.flash_bank(0), image);
    });
}
}  // namespace
