// The USB road around its main paths: which unit each step takes, how long it
// waits and for what, units that cannot be opened, are lost or fail, and what
// the run's status says about them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "fx_printer.h"
#include "platform/trace.h"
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
constexpr uint8_t PAGE_CONFIG = 0xA2;
constexpr size_t CONFIG_CHUNK = 248;
constexpr uint32_t CONFIG_ADDRESS = 0x2100;  // of the file C2100.bix; the LRC lies below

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
    EXPECT_FALSE(printed("can't find printer anymore")) << all();
    EXPECT_EQ(printer(unit).firmware().resources.graphics.at('D'), (std::vector<uint8_t>{'P', 'C', 'X'}));
}

// A selected unit is watched by itself: the others in download mode wait for their turn.
TEST_F(UsbRoad, ASelectedUnitBesideAnotherInDownloadModeEndsOnceItHasLeft) {
    std::vector<uint8_t> image = dsp_image_file();
    auto first = plug(usb_dsp_download_unit(sim.clock));
    auto second = plug(usb_dsp_download_unit(sim.clock));
    EXPECT_EQ(run({"-Z", "-D2", "IMAGE.BIN"}), 0) << all();
    EXPECT_TRUE(printed("Found Selected DSP Device #2 in Download Mode\n")) << all();
    EXPECT_EQ(dsp(second).flash_bank(0), image);
    EXPECT_FALSE(written(first));
    EXPECT_FALSE(printed("did not leave download mode")) << all();
    EXPECT_LT(seconds(), 60u);
}

// -N picks among the units -D leaves: both steps take the same unit, or none.
TEST_F(UsbRoad, DeviceAndPortNumbersChooseOneUnitForBothSteps) {
    struct Case {
        std::vector<std::string> options;
        int taken;  // index of the unit switched and flashed; -1: none
        std::string line;
        int status;
    };
    const Case cases[] = {
        {{"-D1", "-N2"}, -1, "Didn't find a Corvanta Product on port number 2\n", FAILED},
        {{"-D2", "-N2"}, 1, "Found Match on Port Number 2 corresponding to Device 1\n", 0},
        {{"-D2", "-N1"}, 0, "Found Match on Port Number 1 corresponding to Device 0\n", 0},
    };
    std::vector<uint8_t> image = dsp_image_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + c.options[1]);
        SimPlatform fresh;
        std::vector<std::shared_ptr<UsbPrinterFront>> units;
        for (int port = 1; port <= 2; ++port) {
            units.push_back(usb_dsp_printer(fresh.clock, KESTRAVO_DSP));
            fresh.usb.plug_at(units.back(), 0, port);
        }
        set_platform(&fresh);
        std::vector<std::string> args = {"-K", c.options[0], c.options[1], "IMAGE.BIN"};
        int status = run(args);
        set_platform(&sim);
        const std::string& o = fresh.console.out();
        EXPECT_EQ(status, c.status) << o;
        // The run-time step says it, before the unit is switched.
        size_t line = o.find(c.line);
        ASSERT_NE(line, std::string::npos) << o;
        EXPECT_LT(line, o.find("Verify version for boot")) << o;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(switched(units[i]), i == c.taken) << i;
            EXPECT_EQ(dsp(units[i]).flash_bank(0) == image, i == c.taken) << i;
        }
    }
}

// Whatever download product they come back under, the wait ends when the switched units are there.
TEST_F(UsbRoad, TheWaitForAnFxUnitEndsOnceItIsInDownloadMode) {
    std::vector<uint8_t> image = fx_image_file();
    auto unit = plug(usb_fx_printer(sim.clock, KESTRAVO));
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << all();
    expect_fx_holds(fx(unit), image);
    // The first command at run time, the next one from the download driver.
    std::vector<LoggedCommand> entered = fx(unit).commands("enter_download");
    ASSERT_GE(entered.size(), 2u);
    EXPECT_EQ(entered[1].mode, PrinterMode::DOWNLOAD);
    EXPECT_LT(entered[1].time_us - entered[0].time_us, 20 * SECOND_US);
}

// A unit the system will not let this user open is passed over after the line that says why.
TEST_F(UsbRoad, AUnitThatCannotBeOpenedIsSkippedAndFailsTheRun) {
    for (bool beside_a_good_one : {false, true}) {
        SCOPED_TRACE(beside_a_good_one);
        SimPlatform fresh;
        std::vector<uint8_t> image = dsp_image_file();
        auto refused = usb_dsp_printer(fresh.clock, KESTRAVO_DSP);
        refused->refuse_access = true;
        fresh.attach_usb(refused);
        auto good = usb_dsp_printer(fresh.clock, KESTRAVO_DSP);
        if (beside_a_good_one) fresh.attach_usb(good);
        set_platform(&fresh);
        int status = run({"-K", "IMAGE.BIN"});
        set_platform(&sim);
        const std::string& o = fresh.console.out();
        EXPECT_EQ(status, FAILED) << o;
        EXPECT_NE(o.find("No permission to open the USB device at "), std::string::npos) << o;
        EXPECT_TRUE(printer(refused).log().empty());
        EXPECT_EQ(o.find("error writing"), std::string::npos) << o;
        EXPECT_EQ(o.find("did not come back"), std::string::npos) << o;
        if (beside_a_good_one) {
            EXPECT_EQ(dsp(good).flash_bank(0), image) << o;
        } else {
            EXPECT_EQ(o.find("Verify version for boot"), std::string::npos) << o;
            EXPECT_LT(fresh.clock.now_us(), 5 * SECOND_US) << o;
        }
    }
}

// Each unit that left for download mode or took its loader and never came back is named.
TEST_F(UsbRoad, AUnitLostAmongSeveralIsNamedAndFailsTheRun) {
    enum Kind { DSP_AT_RUN_TIME, FX_AT_RUN_TIME, CHIP_IN_CORE };
    for (Kind kind : {DSP_AT_RUN_TIME, FX_AT_RUN_TIME, CHIP_IN_CORE}) {
        SCOPED_TRACE(kind);
        SimPlatform fresh;
        std::vector<uint8_t> image = kind == DSP_AT_RUN_TIME ? dsp_image_file() : fx_image_file();
        std::vector<std::shared_ptr<UsbPrinterFront>> units;
        for (int port = 1; port <= 2; ++port) {
            bool lost = port == 2;
            std::shared_ptr<UsbPrinterFront> unit;
            if (kind == CHIP_IN_CORE) {
                unit = usb_fx_download_unit(fresh.clock);
                auto chip = std::make_shared<EzusbChip>(fresh.clock, ANCHOR, EZUSB_IN_CORE);
                chip->comes_back_as = [unit, lost]() -> std::shared_ptr<UsbPeer> { return lost ? nullptr : unit; };
                fresh.usb.plug_at(chip, 0, port);
            } else {
                unit = kind == DSP_AT_RUN_TIME ? usb_dsp_printer(fresh.clock, KESTRAVO_DSP)
                                               : usb_fx_printer(fresh.clock, KESTRAVO);
                unit->printer().set_dies_at_restart(lost);
                fresh.usb.plug_at(unit, 0, port);
            }
            units.push_back(unit);
        }
        set_platform(&fresh);
        int status = run({"-K", "IMAGE.BIN"});
        set_platform(&sim);
        std::string o = fresh.console.out() + fresh.console.err();
        EXPECT_EQ(status, FAILED) << o;
        EXPECT_NE(fresh.console.err().find("ERROR!\a Unit #2 on USB bus 0 port 2 "), std::string::npos) << o;
        EXPECT_NE(fresh.console.err().find("did not come back"), std::string::npos) << o;
        EXPECT_NE(fresh.console.err().find("Unit #1 on USB bus 0 port 1 flashed\n"), std::string::npos) << o;
        if (kind == DSP_AT_RUN_TIME) {
            EXPECT_EQ(dsp(units[0]).flash_bank(0), image) << o;
        } else {
            expect_fx_holds(fx(units[0]), image);
        }
    }
}

// A device number beyond the units present is said at once; nothing is sent to any unit.
TEST_F(UsbRoad, ADeviceNumberBeyondTheUnitsFoundIsSaidAtOnce) {
    enum Kind { AT_RUN_TIME, IN_DOWNLOAD_MODE, CHIP_IN_CORE };
    for (Kind kind : {AT_RUN_TIME, IN_DOWNLOAD_MODE, CHIP_IN_CORE}) {
        SCOPED_TRACE(kind);
        SimPlatform fresh;
        kind == CHIP_IN_CORE ? fx_image_file() : dsp_image_file();
        std::shared_ptr<UsbModel> device;
        std::shared_ptr<UsbPrinterFront> unit;
        if (kind == CHIP_IN_CORE) {
            device = std::make_shared<EzusbChip>(fresh.clock, ANCHOR, EZUSB_IN_CORE);
        } else {
            unit =
                kind == AT_RUN_TIME ? usb_dsp_printer(fresh.clock, KESTRAVO_DSP) : usb_dsp_download_unit(fresh.clock);
            device = unit;
        }
        fresh.attach_usb(device);
        set_platform(&fresh);
        int status = run({"-K", "-D5", "IMAGE.BIN"});
        set_platform(&sim);
        std::string o = fresh.console.out() + fresh.console.err();
        EXPECT_EQ(status, FAILED) << o;
        EXPECT_NE(fresh.console.err().find("ERROR!\a There is no USB unit #5: 1 unit(s) found\n"), std::string::npos)
            << o;
        EXPECT_EQ(o.find("error writing"), std::string::npos) << o;
        EXPECT_EQ(o.find("#5 in Download Mode"), std::string::npos) << o;
        if (unit) {
            EXPECT_TRUE(printer(unit).log().empty());
        }
        EXPECT_EQ(device->count(UsbRequestKind::VENDOR_REQUEST), 0u);
        EXPECT_LT(fresh.clock.now_us(), 5 * SECOND_US) << o;
    }
}

// A switch none of whose bytes reached the unit switched nothing.
TEST_F(UsbRoad, ADownloadModeCommandThatWasNotSentSwitchesNothing) {
    dsp_image_file();
    auto unit = plug(usb_dsp_printer(sim.clock, KESTRAVO_DSP));
    unit->add_fault({UsbRequestKind::BULK_WRITE, UsbFaultKind::STALL, 0});
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), FAILED) << all();
    EXPECT_FALSE(switched(unit));
    EXPECT_FALSE(printed("sent into download mode did not come back")) << all();
    EXPECT_LT(seconds(), 10u) << all();
}

// The line of a unit's outcome names it, so a failure among several can be found.
TEST_F(UsbRoad, EachUnitsOutcomeNamesTheUnit) {
    std::vector<uint8_t> image = dsp_image_file();
    auto first = plug(usb_dsp_download_unit(sim.clock), 1);
    auto second = plug(usb_dsp_download_unit(sim.clock), 2);
    dsp(first).add_fault({"write", FaultKind::NAK});
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), FAILED) << all();
    EXPECT_TRUE(printed("ERROR!\a CS ")) << all();
    EXPECT_EQ(dsp(second).flash_bank(0), image);
    EXPECT_TRUE(said("ERROR!\a Unit #1 on USB bus 0 port 1 was not flashed\n")) << all();
    EXPECT_TRUE(said("Unit #2 on USB bus 0 port 2 flashed\n")) << all();

    // A unit chosen by its serial number is named by it too.
    SimPlatform fresh;
    fresh.usb.plug_at(usb_dsp_printer(fresh.clock, KESTRAVO_DSP), 0, 3);
    set_platform(&fresh);
    EXPECT_EQ(run({"-K", "-IA000001", "IMAGE.BIN"}), 0) << fresh.console.out();
    set_platform(&sim);
    EXPECT_NE(fresh.console.err().find("Unit #1 on USB bus 0 port 3 (serial A000001) flashed\n"), std::string::npos)
        << fresh.console.err();
}

// Configuration files follow the image banks' rule: three silent chunks in a row end the download.
TEST_F(UsbRoad, ASilentFxUnitEndsTheConfigurationFilesAfterThreeChunks) {
    fx_image_file();
    write_file("C2100.bix", text(pattern(20 * CONFIG_CHUNK, 9)));
    auto unit = plug(usb_fx_download_unit(sim.clock));
    fx(unit).add_fault({"write", FaultKind::SILENCE, 0, PAGE_CONFIG});
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), FAILED) << all();
    size_t chunks = 0;
    size_t bank_writes = 0;
    for (const LoggedCommand& c : fx(unit).commands("write")) {
        uint32_t address = c.bytes[2] | c.bytes[3] << 8;
        if (c.page != PAGE_CONFIG) ++bank_writes;
        if (c.page == PAGE_CONFIG && address >= CONFIG_ADDRESS) ++chunks;
    }
    EXPECT_EQ(chunks, 3u);
    EXPECT_EQ(bank_writes, 0u);
    EXPECT_TRUE(said("ERROR!\a The unit stopped answering: 3 configuration chunks in a row got no reply")) << all();
    EXPECT_LT(seconds(), 60u) << all();
}

// Resources alone go to every unit of the type and the run ends after the units.
TEST_F(UsbRoad, ResourcesAloneAreSentAndEndTheRun) {
    struct Case {
        const char* file;
        std::string bytes;
    };
    const Case cases[] = {{"D.dat", "\x1b@data"}, {"P.bmp", std::string(62, 'h') + std::string("\x00\xF0", 2)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove("D.dat");
        std::filesystem::remove("P.bmp");
        write_file(c.file, c.bytes);
        SimPlatform fresh;
        auto unit = usb_dsp_printer(fresh.clock, KESTRAVO_DSP);
        fresh.attach_usb(unit);
        set_platform(&fresh);
        int status = run({"-K"});
        set_platform(&sim);
        const std::string& o = fresh.console.out();
        EXPECT_EQ(status, 0) << o;
        const StoredResources& r = printer(unit).firmware().resources;
        if (std::string(c.file) == "D.dat") {
            EXPECT_EQ(r.data, (std::vector<uint8_t>{0x1B, '@', 'd', 'a', 't', 'a'})) << o;
        } else {
            EXPECT_EQ(r.bitmaps, (std::vector<std::vector<uint8_t>>{{0xFF, 0x0F}})) << o;
        }
        EXPECT_FALSE(switched(unit));
        EXPECT_EQ(o.find("Searching for Corvanta Products in Com Ports"), std::string::npos) << o;
        EXPECT_EQ(o.find("Didn't find any Corvanta Products"), std::string::npos) << o;
        EXPECT_LT(fresh.clock.now_us(), 30 * SECOND_US) << o;
    }
}

// After a selected unit is flashed, its resources find it again where it is plugged in.
TEST_F(UsbRoad, ResourcesFollowASelectedUnitOrFailWhenItIsGone) {
    enum Kind { FX_UNIT, DSP_UNIT, FX_UNIT_LOST };
    for (Kind kind : {FX_UNIT, DSP_UNIT, FX_UNIT_LOST}) {
        SCOPED_TRACE(kind);
        SimPlatform fresh;
        std::vector<uint8_t> image = kind == DSP_UNIT ? dsp_image_file() : fx_image_file();
        write_file("logo.pcx", "PCX");
        auto unit =
            kind == DSP_UNIT ? usb_dsp_printer(fresh.clock, KESTRAVO_DSP) : usb_fx_printer(fresh.clock, KESTRAVO);
        if (kind == FX_UNIT_LOST) unit->printer().add_fault({"leave_download", FaultKind::LOST});
        fresh.attach_usb(unit);
        set_platform(&fresh);
        int status = run({"-K", "-D1", "IMAGE.BIN"});
        set_platform(&sim);
        std::string o = fresh.console.out() + fresh.console.err();
        const StoredResources& r = printer(unit).firmware().resources;
        EXPECT_EQ(o.find("Error Openning USB Handle"), std::string::npos) << o;
        if (kind == FX_UNIT_LOST) {
            EXPECT_EQ(status, FAILED) << o;
            EXPECT_NE(fresh.console.err().find("did not come back"), std::string::npos) << o;
            EXPECT_EQ(o.find("Sending PCX file"), std::string::npos) << o;
        } else {
            EXPECT_EQ(status, 0) << o;
            EXPECT_EQ(r.graphics_erased, 1) << o;
            EXPECT_EQ(r.graphics.count('D'), 1u) << o;
        }
    }
}

// With several FX units each one is given the resources once, after its own image.
TEST_F(UsbRoad, EachFxUnitGetsTheResourcesOnce) {
    std::vector<uint8_t> image = fx_image_file();
    write_file("logo.pcx", "PCX");
    std::vector<std::shared_ptr<UsbPrinterFront>> units;
    for (int i = 0; i < 3; ++i) units.push_back(plug(usb_fx_download_unit(sim.clock)));
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << all();
    for (const auto& u : units) {
        expect_fx_holds(fx(u), image);
        EXPECT_EQ(printer(u).firmware().resources.graphics_erased, 1) << all();
        EXPECT_EQ(printer(u).firmware().resources.graphic_order.size(), 1u) << all();
    }
}

// A resource that did not arrive fails the run, and no "Done" is said for it.
TEST_F(UsbRoad, AResourceThatDidNotArriveFailsTheRun) {
    enum Kind { UNIT_GONE, TWO_TYPES, NOT_OPENED, REFUSED_ENTRY };
    for (Kind kind : {UNIT_GONE, TWO_TYPES, NOT_OPENED, REFUSED_ENTRY}) {
        SCOPED_TRACE(kind);
        for (const char* f : {"logo.pcx", "P.bmp", "r.pkg", "D.dat", "IMAGE.BIN"}) std::filesystem::remove(f);
        SimPlatform fresh;
        std::vector<uint8_t> image;
        std::shared_ptr<UsbPrinterFront> flashed;
        std::string done;
        if (kind == UNIT_GONE || kind == REFUSED_ENTRY) {
            image = dsp_image_file();
            flashed = usb_dsp_download_unit(fresh.clock);
            fresh.attach_usb(flashed);
        }
        if (kind == UNIT_GONE) {
            write_file("logo.pcx", "PCX");
            dsp(flashed).add_fault({"leave_download", FaultKind::LOST});
            done = "Sending PCX file";
        } else if (kind == TWO_TYPES) {
            // Another type is plugged in while the resources wait for the units to settle.
            write_file("logo.pcx", "PCX");
            fresh.attach_usb(usb_dsp_printer(fresh.clock, KESTRAVO_DSP));
            fresh.usb.plug(usb_fx_printer(fresh.clock, KESTRAVO), 3000);
            done = "Sending PCX file";
        } else if (kind == NOT_OPENED) {
            write_file("P.bmp", std::string(62, 'h') + "x");
            fresh.attach_usb(usb_dsp_printer(fresh.clock, KESTRAVO_DSP));
            auto refused = usb_dsp_printer(fresh.clock, KESTRAVO_DSP);
            refused->refuse_access = true;
            fresh.attach_usb(refused);
            done = "Now Saving in Flash";
        } else {
            write_file("r.pkg", std::string("../evil.dat\r\n2\r\nxy\r\nD.dat\r\n2\r\nok\r\n"));
        }
        set_platform(&fresh);
        int status = run({"-K"});
        set_platform(&sim);
        std::string o = fresh.console.out();
        EXPECT_EQ(status, FAILED) << o << fresh.console.err();
        if (flashed) {
            EXPECT_EQ(dsp(flashed).flash_bank(0), image) << o;
        }
        if (kind == NOT_OPENED) {
            EXPECT_NE(o.find("Error Openning USB Handle"), std::string::npos) << o;
            // The unit that opened got its bitmap and its line; the other has none.
            size_t first = o.find(done);
            ASSERT_NE(first, std::string::npos) << o;
            EXPECT_EQ(o.find(done, first + 1), std::string::npos) << o;
        } else if (!done.empty()) {
            EXPECT_EQ(o.find(done), std::string::npos) << o;
        }
    }
}

// The unit leaving on the download-mode command is no write error; a real one names the open, not an address.
TEST_F(UsbRoad, TheDepartureOnTheDownloadModeCommandIsNoWriteError) {
    const char* trace_file = "trace.txt";
    setenv(TRACE_ENVIRONMENT_VARIABLE, trace_file, 1);
    dsp_image_file();
    auto leaving = plug(usb_dsp_printer(sim.clock, KESTRAVO_DSP));
    int status = run({"-K", "IMAGE.BIN"});
    unsetenv(TRACE_ENVIRONMENT_VARIABLE);
    EXPECT_EQ(status, 0) << all();
    EXPECT_FALSE(printed("error writing")) << all();
    std::ifstream in(dir / trace_file);
    std::stringstream trace;
    trace << in.rdbuf();
    EXPECT_NE(trace.str().find("left the bus, as expected"), std::string::npos) << trace.str();

    SimPlatform fresh;
    auto stalled = usb_dsp_download_unit(fresh.clock);
    stalled->add_fault({UsbRequestKind::BULK_WRITE, UsbFaultKind::STALL, 0});
    fresh.attach_usb(stalled);
    set_platform(&fresh);
    run({"-K", "IMAGE.BIN"});
    set_platform(&sim);
    const std::string& o = fresh.console.out();
    const std::string line = "error writing at ";
    size_t at = o.find(line);
    ASSERT_NE(at, std::string::npos) << o;
    EXPECT_LT(std::stoul(o.substr(at + line.size())), 1000u) << o;
}
}  // namespace
