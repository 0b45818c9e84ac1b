// A later unit of the run is taken for what it is found to be, not for the
// unit worked on before it: the operator flashes a unit, swaps it for the
// next, answers Y and picks the next unit's image from the menu.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsp_printer.h"
#include "fx_printer.h"
#include "sim_fixture.h"
#include "test_images.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t MARVOLIN_DSP = 0x2001;
constexpr unsigned SERIAL_PORT = 2;  // one of the default ports
constexpr int FAILED = 1;
// The menu lists A.BIN as 1 and B.BIN as 2: the first pass takes A, the second B.
const char MENU[] = "Please select the binary file to download 1 to 2 : ";
const char UNLOCK[] = "Verifying Unlock";
const char KESTRAVO_BOOT[] = "*** SENDING NEW BOOT (Built-In, FOR KESTRAVO 3/4 ONLY!!!) ***\n";

// Once first is flashed it is taken away as it restarts, and next (null:
// nothing) is plugged into its port.
void swap_after_flash(VirtualUsbBus& bus, const std::shared_ptr<UsbPrinterFront>& first,
                      std::shared_ptr<UsbPrinterFront> next) {
    Printer& p = first->printer();
    p.on_restart = [&bus, &p, front = first.get(), restart = p.on_restart, next](uint32_t ms) {
        if (p.mode() == PrinterMode::RUN_TIME) {
            bus.replace(*front, next, ms);
        } else {
            restart(ms);
        }
    };
}

// What the run printed from the second pass on (empty when there was none).
std::string second_pass(const std::string& o) {
    size_t first = o.find(MENU);
    size_t at = first == std::string::npos ? first : o.find(MENU, first + 1);
    return at == std::string::npos ? std::string() : o.substr(at);
}

using LaterUnit = SimRun;

TEST_F(LaterUnit, AnFxUnitAfterADspUnitGetsNoUnlockQuery) {
    struct Case {
        const char* name;
        bool on_usb;  // in download mode on USB; else at run time on a serial port
        const char* answers;
    };
    const Case cases[] = {{"on USB", true, "1\ny\n2\nn\n"}, {"on a serial port", false, "1\ny\n2\nk"}};
    std::vector<uint8_t> dsp_bytes = dsp_image(1);
    std::vector<uint8_t> fx_bytes = fx_image(1);
    write_file("A.BIN", text(dsp_bytes));
    write_file("B.BIN", text(fx_bytes));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform fresh;
        auto dsp = usb_dsp_download_unit(fresh.clock);
        fresh.attach_usb(dsp);
        auto usb_fx = usb_fx_download_unit(fresh.clock);
        auto serial_fx =
            std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, FxPrinter::RUN_TIME_BAUD, FxPrinter::DOWNLOAD_BAUD);
        if (c.on_usb) {
            swap_after_flash(fresh.usb, dsp, usb_fx);
        } else {
            swap_after_flash(fresh.usb, dsp, nullptr);
            fresh.attach_serial(SERIAL_PORT, serial_fx);
        }
        FxPrinter& fx = c.on_usb ? usb_fx->printer_as<FxPrinter>() : *serial_fx;
        fresh.console.type(c.answers);
        set_platform(&fresh);
        int status = run({"-Z"});
        set_platform(&sim);
        const std::string& o = fresh.console.out();

        EXPECT_EQ(status, 0) << o;
        EXPECT_EQ(dsp->printer_as<DspPrinter>().flash_bank(0), dsp_bytes);
        std::string later = second_pass(o);
        ASSERT_FALSE(later.empty()) << o;
        EXPECT_EQ(later.find(UNLOCK), std::string::npos) << later;
        EXPECT_EQ(fx.boot(), slice(fx_bytes, 0, FX_BOOT));
        EXPECT_EQ(fx.bank(0), slice(fx_bytes, FX_BOOT, FX_BANK));
    }
}

// The built-in boot is for Kestravo units only: a later unit of another model
// whose boot is too old for its image, with no boot file at hand, gets none.
TEST_F(LaterUnit, ADspUnitAfterAKestravoGetsNoKestravoBoot) {
    write_file("A.BIN", text(dsp_image(1)));
    write_file("B.BIN", text(dsp_image(20)));
    auto kestravo = usb_dsp_printer(sim.clock, KESTRAVO_DSP);
    auto marvolin = usb_dsp_printer(sim.clock, MARVOLIN_DSP);
    auto& old_boot = marvolin->printer_as<DspPrinter>();
    old_boot.boot_banks = std::nullopt;
    old_boot.firmware().identity.model = "MARVOLIN DSP";
    old_boot.firmware().identity.status_record = "|S|T|A|T|2.86A";
    sim.attach_usb(kestravo);
    swap_after_flash(sim.usb, kestravo, marvolin);
    sim.console.type("1\ny\n2\n\n");

    EXPECT_EQ(run({"-Z"}), FAILED) << out();

    std::string later = second_pass(out());
    ASSERT_FALSE(later.empty()) << out();
    EXPECT_NE(later.find("Found 1 MARVOLIN DSP\n"), std::string::npos) << later;
    EXPECT_EQ(later.find(KESTRAVO_BOOT), std::string::npos) << later;
    EXPECT_NE(later.find("Need to download a new boot (CASE #1), current boot doesn't support 20 banks\n"),
              std::string::npos)
        << later;
    EXPECT_NE(later.find("ERROR, NO NEW BOOT TO DOWNLOAD....Press Enter to exit\r"), std::string::npos) << later;
    EXPECT_TRUE(old_boot.commands("write").empty());
}
}  // namespace
