#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "fx_printer.h"
#include "images/dsp_boot_image.h"
#include "run/run_loop.h"
#include "sim_fixture.h"
#include "test_images.h"
#include "ti_dsp_core.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t MARVOLIN_DSP = 0x2001;
constexpr uint16_t MARVOLIN_CUTS = 0x6000;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t CYPRESS = 0x04B4;
const char NOT_ON_USB[] = "Didn't find any Corvanta Products in USB ports\n";

class UsbSearch : public SimRun {
protected:
    bool printed(const std::string& t) const { return out().find(t) != std::string::npos; }
    size_t at(const std::string& t) const { return out().find(t); }
    std::shared_ptr<UsbPrinterFront> plug(std::shared_ptr<UsbPrinterFront> unit) {
        sim.attach_usb(unit);
        return unit;
    }
    std::shared_ptr<UsbPrinterFront> plug_dsp(uint16_t product) { return plug(usb_dsp_printer(sim.clock, product)); }
    static DspPrinter& dsp(const std::shared_ptr<UsbPrinterFront>& unit) { return unit->printer_as<DspPrinter>(); }
    static FxPrinter& fx(const std::shared_ptr<UsbPrinterFront>& unit) { return unit->printer_as<FxPrinter>(); }
    static bool switched(const std::shared_ptr<UsbPrinterFront>& unit) {
        return !dsp(unit).commands("enter_download").empty();
    }
    // When the unit took its first image bank (UINT64_MAX: never).
    static uint64_t first_write_us(Printer& p) {
        for (const LoggedCommand& c : p.log()) {
            if (c.mode == PrinterMode::DOWNLOAD && c.name == "write") return c.time_us;
        }
        return UINT64_MAX;
    }
    std::vector<uint8_t> dsp_image_file(const std::string& name = "IMAGE.BIN") {
        std::vector<uint8_t> image = dsp_image(1);
        write_file(name, text(image));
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
};

TEST_F(UsbSearch, RunTimeDspUnitIsSwitchedFoundInDownloadModeAndFlashed) {
    std::vector<uint8_t> image = dsp_image_file();
    auto unit = plug_dsp(KESTRAVO_DSP);

    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();

    EXPECT_TRUE(printed("Found 1 KESTRAVO DSP\n")) << out();
    EXPECT_TRUE(run_state().kestravo_unit);
    EXPECT_EQ(run_state().dsp_unit, DSP_UNIT_MARK);
    EXPECT_TRUE(switched(unit));
    EXPECT_TRUE(printed("Found 1 DSP Unit(s) in Download Mode\n")) << out();
    EXPECT_EQ(dsp(unit).flash_bank(0), image);
    EXPECT_FALSE(printed(NOT_ON_USB)) << out();
}

TEST_F(UsbSearch, TheWaitForUnitsInDownloadModeEndsAsSoonAsTheyAreThere) {
    dsp_image_file();
    auto unit = plug_dsp(KESTRAVO_DSP);
    uint64_t write_at = UINT64_MAX;
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();
    write_at = first_write_us(dsp(unit));
    // 12 s after the command, then at most one second of the return wait before the flash.
    ASSERT_NE(write_at, UINT64_MAX);
    uint64_t command_at = dsp(unit).commands("enter_download").front().time_us;
    EXPECT_LT(write_at - command_at, 14'000'000u);
}

TEST_F(UsbSearch, TwoProductsStopTheRun) {
    dsp_image_file();
    plug_dsp(KESTRAVO_DSP);
    plug_dsp(MARVOLIN_DSP);
    sim.console.type("\n");
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 1);
    EXPECT_TRUE(
        printed("Found 1 KESTRAVO DSP\nFound 1 MARVOLIN DSP\n"
                "\nFound more than 1 type of Corvanta Printers connected to the USB Ports\n"
                "Please disconnect all the other units and restart\nPress Enter to Continue...\n"))
        << out();
    EXPECT_EQ(sim.console.input_left(), 0u);
}

TEST_F(UsbSearch, UnitsOfOneProductAreSwitchedInIndexOrderAndAllFlashed) {
    std::vector<uint8_t> image = dsp_image_file();
    auto first = plug_dsp(KESTRAVO_DSP);
    auto second = plug_dsp(KESTRAVO_DSP);
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();
    EXPECT_TRUE(printed("Found 2 KESTRAVO DSP\n"));
    ASSERT_TRUE(switched(first) && switched(second));
    EXPECT_LT(dsp(first).commands("enter_download")[0].time_us, dsp(second).commands("enter_download")[0].time_us);
    EXPECT_EQ(dsp(first).flash_bank(0), image);
    EXPECT_EQ(dsp(second).flash_bank(0), image);
}

TEST_F(UsbSearch, DeviceNumberTakesOnlyThatUnitAndTheWaitIsBounded) {
    std::vector<uint8_t> image = dsp_image_file();
    std::vector<std::shared_ptr<UsbPrinterFront>> units;
    for (int i = 0; i < 3; ++i) units.push_back(plug_dsp(KESTRAVO_DSP));
    EXPECT_EQ(run({"-K", "-D2", "IMAGE.BIN"}), 0) << out();
    EXPECT_FALSE(switched(units[0]));
    EXPECT_TRUE(switched(units[1]));
    EXPECT_FALSE(switched(units[2]));
    EXPECT_TRUE(printed("Found Selected DSP Device #2 in Download Mode\n")) << out();
    EXPECT_EQ(dsp(units[1]).flash_bank(0), image);
}

TEST_F(UsbSearch, PortNumberChoosesTheUnitOnThatPortOrNone) {
    struct Case {
        std::string option;
        int switched_index;  // -1: none
        std::string line;
        int status;
    };
    const std::vector<Case> cases = {
        {"-N2", 1, "Found Match on Port Number 2 corresponding to Device 1\n", 0},
        {"-N7", -1, "Didn't find a Corvanta Product on port number 7\n", 0},
    };
    dsp_image_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        SimPlatform fresh;
        set_platform(&fresh);
        std::vector<std::shared_ptr<UsbPrinterFront>> units;
        for (int port = 1; port <= 2; ++port) {
            units.push_back(usb_dsp_printer(fresh.clock, KESTRAVO_DSP));
            fresh.usb.plug_at(units.back(), 0, port);
        }
        EXPECT_EQ(run_program({"Pressforge.exe", "-K", c.option, "IMAGE.BIN"}), c.status);
        const std::string& o = fresh.console.out();
        EXPECT_NE(o.find(c.line), std::string::npos) << o;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(switched(units[i]), i == c.switched_index) << i;
    }
    set_platform(&sim);
}
}  // namespace
