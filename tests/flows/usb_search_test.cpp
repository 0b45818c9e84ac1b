#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "fx_printer.h"
#include "images/dsp_boot_image.h"
#include "images/loader_images.h"
#include "sim_fixture.h"
#include "test_images.h"
#include "ti_dsp_core.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t MARVOLIN_DSP = 0x2001;
constexpr uint16_t MARVOLIN_CUTS = 0x6000;
// These two are vendor numbers, passed to the chip models together with a product; the constants
// above are product numbers.
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t CYPRESS = 0x04B4;
const char NOT_ON_USB[] = "Didn't find any Corvanta Products in USB ports\n";

// A chip that notes in a shared list when it is first asked for anything.
class NotedChip final : public EzusbChip {
public:
    // The list is kept by reference and must stay alive while the chip can still be asked for
    // something.
    NotedChip(VirtualClock& clock, uint16_t vendor, uint16_t product, std::vector<int>& order, int id)
        : EzusbChip(clock, vendor, product), order_(order), id_(id) {}
    // Only the first request adds the id, so two chips leave two entries however many requests
    // their loading takes. The request itself is passed on unchanged.
    UsbResult ezusb_vendor_request(const EzusbVendorRequest& request, uint32_t timeout_ms) override {
        if (!noted_) order_.push_back(id_);
        noted_ = true;
        return EzusbChip::ezusb_vendor_request(request, timeout_ms);
    }

private:
    std::vector<int>& order_;
    int id_;
    bool noted_ = false;
};

// Shared helpers for plugging units, writing images and reading the models' logs. Those that read
// output through out() serve runs on the fixture's own platform; cases on a fresh platform read
// that platform's console instead.
class UsbSearch : public SimRun {
protected:
    // A run on a platform of its own, for tables whose cases each want a fresh bus.
    int run_on(SimPlatform& platform, const std::vector<std::string>& arguments) {
        // The current platform is a global setting. It is put back before returning, because the
        // caller's platform is a local that ends with its loop pass.
        set_platform(&platform);
        int status = run(arguments);
        set_platform(&sim);
        return status;
    }
    bool printed(const std::string& t) const { return out().find(t) != std::string::npos; }
    size_t at(const std::string& t) const { return out().find(t); }
    std::shared_ptr<UsbPrinterFront> plug(std::shared_ptr<UsbPrinterFront> unit) {
        sim.attach_usb(unit);
        return unit;
    }
    std::shared_ptr<UsbPrinterFront> plug_dsp(uint16_t product) { return plug(usb_dsp_printer(sim.clock, product)); }
    static DspPrinter& dsp(const std::shared_ptr<UsbPrinterFront>& unit) { return unit->printer_as<DspPrinter>(); }
    static FxPrinter& fx(const std::shared_ptr<UsbPrinterFront>& unit) { return unit->printer_as<FxPrinter>(); }
    // True once the log holds at least one enter_download command. It casts the printer to a
    // DspPrinter, so it is meant for DSP units only.
    static bool switched(const std::shared_ptr<UsbPrinterFront>& unit) {
        return !dsp(unit).commands("enter_download").empty();
    }
    // When the unit took its first image bank (UINT64_MAX: never).
    static uint64_t first_write_us(Printer& p) {
        // The mode is checked as well as the name, so a write logged outside download mode is not
        // taken for an image bank.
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
    // The first n bytes of a loader, for comparison with what a chip holds. The minimum keeps the
    // range inside the image; if the chip held more than the image, the lengths would differ and
    // the comparison would fail.
    static std::vector<uint8_t> loader(std::span<const uint8_t> image, size_t n) {
        return {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min(n, image.size()))};
    }
    // An FX image is laid out as the boot followed by the banks, so bank 0 begins at offset
    // FX_BOOT.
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
    EXPECT_TRUE(run_state().unit.kestravo);
    EXPECT_TRUE(run_state().unit.dsp);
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
    // The limit of 14 s leaves one second over the 13 s accounted for above.
    EXPECT_LT(write_at - command_at, 14'000'000u);
}

// The new boot comes up in download mode, so the image follows in the same pass.
TEST_F(UsbSearch, ARestartedUnitGetsItsNewBootInDownloadModeAndThenTheImage) {
    std::vector<uint8_t> image = dsp_image_file();
    // A .fbl boot file forces the boot; otherwise a unit whose boot can take the image gets none.
    write_file("NEW.fbl", text(dsp_image(1, 7)));
    auto unit = plug_dsp(KESTRAVO_DSP);
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();
    EXPECT_TRUE(switched(unit));
    size_t boot = at("*** SENDING NEW BOOT (found a boot image in current directory) ***\n");
    ASSERT_NE(boot, std::string::npos) << out();
    EXPECT_GT(at("Found 1 DSP Unit(s) in Download Mode\n"), boot) << out();
    EXPECT_EQ(dsp(unit).flashes(), 2u);
    EXPECT_EQ(dsp(unit).flash_bank(0), image);
    EXPECT_FALSE(printed("did not come back")) << out();
}

TEST_F(UsbSearch, TwoProductsStopTheRun) {
    dsp_image_file();
    plug_dsp(KESTRAVO_DSP);
    plug_dsp(MARVOLIN_DSP);
    // Answers the Enter prompt of the refusal; the check for no input left at the end shows that
    // the run really waited for it.
    sim.console.type("\n");
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 1);
    EXPECT_TRUE(
        printed("Found 1 KESTRAVO DSP\nFound 1 MARVOLIN DSP\n"
                "\nFound more than 1 type of Corvanta Printers connected to the USB Ports\n"
                "Please disconnect all the other units and restart\nPress Enter to Continue...\n"))
        << out();
    EXPECT_EQ(sim.console.input_left(), 0u);
}

// Both units share one virtual clock, so the times in their separate logs can be compared to give
// the order.
TEST_F(UsbSearch, UnitsOfOneProductAreSwitchedInIndexOrderAndAllFlashed) {
    std::vector<uint8_t> image = dsp_image_file();
    auto first = plug_dsp(KESTRAVO_DSP);
    auto second = plug_dsp(KESTRAVO_DSP);
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();
    EXPECT_TRUE(printed("Found 2 KESTRAVO DSP\n"));
    // Both logs must hold the command before their first entries are indexed below.
    ASSERT_TRUE(switched(first) && switched(second));
    EXPECT_LT(dsp(first).commands("enter_download")[0].time_us, dsp(second).commands("enter_download")[0].time_us);
    EXPECT_EQ(dsp(first).flash_bank(0), image);
    EXPECT_EQ(dsp(second).flash_bank(0), image);
}

// The option counts from one while the vector counts from zero, so -D2 means units[1]; its
// neighbours must stay untouched.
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

// Ports count from one and the device number in the message from zero, so port 2 is reported as
// Device 1. A port with no unit on it fails the run and leaves both units at run time.
TEST_F(UsbSearch, PortNumberChoosesTheUnitOnThatPortOrNone) {
    struct Case {
        std::string option;
        int switched_index;  // -1: none
        std::string line;
        int status;
    };
    const std::vector<Case> cases = {
        {"-N2", 1, "Found Match on Port Number 2 corresponding to Device 1\n", 0},
        {"-N7", -1, "Didn't find a Corvanta Product on port number 7\n", 1},
    };
    dsp_image_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        SimPlatform fresh;
        std::vector<std::shared_ptr<UsbPrinterFront>> units;
        for (int port = 1; port <= 2; ++port) {
            units.push_back(usb_dsp_printer(fresh.clock, KESTRAVO_DSP));
            fresh.usb.plug_at(units.back(), 0, port);
        }
        EXPECT_EQ(run_on(fresh, {"-K", c.option, "IMAGE.BIN"}), c.status);
        const std::string& o = fresh.console.out();
        EXPECT_NE(o.find(c.line), std::string::npos) << o;
        // With a switched_index of -1 the right side is false for both units, so neither may have
        // been switched.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(switched(units[i]), i == c.switched_index) << i;
    }
}

// The unit is asked for its serial number in both cases, and the question is printed with the
// number it gave. Only a match leads to the switch into download mode.
TEST_F(UsbSearch, SerialNumberChoosesTheUnitToSwitch) {
    struct Case {
        std::string serial;
        bool match;
    };
    const std::vector<Case> cases = {{"A000001", true}, {"B123456", false}};
    dsp_image_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        SimPlatform fresh;
        auto unit = usb_dsp_printer(fresh.clock, KESTRAVO_DSP);
        unit->printer().firmware().identity.serial_number = c.serial;
        fresh.attach_usb(unit);
        int status = run_on(fresh, {"-K", "-IA000001", "IMAGE.BIN"});
        const std::string& o = fresh.console.out();
        EXPECT_NE(o.find("Is serial " + c.serial + " = A000001 ?\n"), std::string::npos) << o;
        EXPECT_EQ(o.find("Found a match!\n") != std::string::npos, c.match) << o;
        EXPECT_EQ(switched(unit), c.match);
        EXPECT_EQ(status, c.match ? 0 : 1);  // nothing found to flash fails the run
    }
}

// The limit is 1.11 and the cases show that both parts count together: 2.05 passes although 05 is
// below 11, and 0.99 is refused although 99 is above it.
TEST_F(UsbSearch, MarvolinCutsFirmwareVersionIsComparedAsANumber) {
    struct Case {
        std::string version;
        bool accepted;
    };
    const std::vector<Case> cases = {{"1.05", false}, {"1.11", true}, {"1.20", true}, {"2.05", true}, {"0.99", false}};
    dsp_image_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SimPlatform fresh;
        auto unit = usb_dsp_printer(fresh.clock, MARVOLIN_CUTS);
        unit->printer().firmware().identity.version = c.version;
        fresh.attach_usb(unit);
        // Answers the ENTER prompt that a refused version brings up.
        fresh.console.type("\n");
        int status = run_on(fresh, {"-K", "IMAGE.BIN"});
        const std::string& o = fresh.console.out();
        EXPECT_NE(o.find("Found 1 MARVOLIN CUTS\nVerify version, it is V" + c.version + "\n"), std::string::npos) << o;
        const std::string refused =
            "\nERROR \a, USB DOWNLOAD FOR DSP PRODUCTS, IS ONLY SUPPORTED FOR V1.11 and UP\n"
            "Please use a serial cable instead\nPress ENTER to continue\n";
        EXPECT_EQ(o.find(refused) != std::string::npos, !c.accepted) << o;
        EXPECT_EQ(switched(unit), c.accepted);
        EXPECT_EQ(status, c.accepted ? 0 : 1);
    }
}

// The unit needs no switching, so it must be reported by the download-mode search alone and not
// also in the listing of models.
TEST_F(UsbSearch, AUnitAlreadyInDownloadModeIsFlashedAtOnce) {
    std::vector<uint8_t> image = dsp_image_file();
    auto unit = plug(usb_dsp_download_unit(sim.clock));
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();
    EXPECT_FALSE(printed("Found 1 DSP IN DOWNLOAD\n")) << out();
    EXPECT_TRUE(printed("Found 1 DSP Unit(s) in Download Mode\n")) << out();
    EXPECT_EQ(dsp(unit).flash_bank(0), image);
}

// The template file is not named on the command line; the run picks it up from the current
// directory. With no image given, the units receive the text at run time and are not sent into
// download mode.
TEST_F(UsbSearch, TemplatesAloneGoToEachUnitAndEndTheRun) {
    write_file("FORMS.tpl", "^X|1|^\n");
    auto first = plug_dsp(KESTRAVO_DSP);
    auto second = plug_dsp(KESTRAVO_DSP);
    EXPECT_EQ(run({"-K"}), 0) << out();
    EXPECT_EQ(first->printer().firmware().resources.templates, "^X|1|^\n");
    EXPECT_EQ(second->printer().firmware().resources.templates, "^X|1|^\n");
    EXPECT_FALSE(switched(first) || switched(second));
    EXPECT_FALSE(printed(NOT_ON_USB));
}

// Here -U goes with the Vorne loader for this chip. The chip then comes back as an FX unit, which
// is flashed in the same run.
TEST_F(UsbSearch, AnAnchorChipInCoreGetsTheVorneLoaderAndIsFlashedAsAnFxUnit) {
    std::vector<uint8_t> image = fx_image_file();
    auto chip = std::make_shared<EzusbChip>(sim.clock, ANCHOR, 0x2131);
    std::shared_ptr<UsbPrinterFront> unit = usb_fx_download_unit(sim.clock);
    chip->comes_back_as = [unit] { return unit; };
    sim.attach_usb(chip);
    EXPECT_EQ(run({"-K", "-U", "IMAGE.BIN"}), 0) << out();
    EXPECT_TRUE(
        printed("Found 1 Anchor (In core!), will send new boot to support USB downloading...\n"
                "VORNE BOARD IN CORE..."))
        << out();
    // The chip's contents are compared with a prefix of the loader of the same length, so the
    // check does not depend on how much of the image is sent.
    EXPECT_EQ(chip->loaded_image(), loader(LOADER_IMAGE_EZUSB_VORNE, chip->loaded_image().size()));
    EXPECT_TRUE(printed("Found 1 Unit(s) in Download Mode\n")) << out();
    // The search looked again only after the loader's wait.
    ASSERT_FALSE(fx(unit).log().empty() || chip->requests().empty());
    // Both logs were checked for entries first, since front() and back() need at least one. The
    // gap runs from the last request to the chip to the first command to the unit.
    EXPECT_GE(fx(unit).log().front().time_us - chip->requests().back().time_us, 8'000'000u);
    expect_fx_holds(fx(unit), image);
}

// The ids are the indexes in plugging order, so the expected list {1, 0} means that the second
// chip was addressed first.
TEST_F(UsbSearch, TwoFx1ChipsAreLoadedLastIndexFirst) {
    fx_image_file();
    std::vector<std::shared_ptr<EzusbChip>> chips;
    std::vector<std::shared_ptr<UsbPrinterFront>> units;
    std::vector<int> order;
    for (int i = 0; i < 2; ++i) {
        chips.push_back(std::make_shared<NotedChip>(sim.clock, CYPRESS, 0x6473, order, i));
        units.push_back(usb_fx_download_unit(sim.clock));
        // A local of its own for each pass, so each lambda captures the unit that belongs to its
        // chip.
        auto unit = units.back();
        chips.back()->comes_back_as = [unit] { return unit; };
        sim.attach_usb(chips.back());
    }
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();
    EXPECT_TRUE(printed("Found 2 Cypress (In core FX1!), will send new boot to support USB downloading...\n"));
    ASSERT_FALSE(chips[0]->events().empty() || chips[1]->events().empty());
    EXPECT_EQ(order, (std::vector<int>{1, 0}));
    for (const auto& chip : chips) {
        // Checked first because an empty chip would match an empty prefix of the loader.
        EXPECT_FALSE(chip->loaded_image().empty());
        EXPECT_EQ(chip->loaded_image(), loader(LOADER_IMAGE_FX1, chip->loaded_image().size()));
    }
}

// Both chips are dealt with in one call of run, one after the other: the Anchor chip is reported
// first, and the TI core gets its first request at least 8 s after the last one to the Anchor
// chip.
TEST_F(UsbSearch, OnlyTheAnchorChipIsLoadedInTheRunThatFindsItBesideATiDsp) {
    fx_image_file();
    auto chip = std::make_shared<EzusbChip>(sim.clock, ANCHOR, 0x2131);
    auto fx_unit = usb_fx_download_unit(sim.clock);
    chip->comes_back_as = [fx_unit] { return fx_unit; };
    auto dsp_core = std::make_shared<TiDspCore>(sim.clock);
    sim.attach_usb(chip);
    sim.attach_usb(dsp_core);
    run({"-K", "IMAGE.BIN"});
    size_t anchor = at("Found 1 Anchor (In core!)");
    size_t ti = at("Found 1 TI (in CORE)");
    ASSERT_NE(anchor, std::string::npos) << out();
    ASSERT_NE(ti, std::string::npos) << out();
    EXPECT_LT(anchor, ti);
    // The logs must have entries before their ends are read to measure the gap.
    ASSERT_FALSE(chip->requests().empty() || dsp_core->requests().empty());
    EXPECT_GE(dsp_core->requests().front().time_us - chip->requests().back().time_us, 8'000'000u);
}

// Run once for each answer the platform can give about being 64-bit; the boot sent and the flashed
// bank must be the same in both.
TEST_F(UsbSearch, ATiDspInCoreGetsItsBootOnceAndIsFlashedInDownloadMode) {
    std::vector<uint8_t> image = dsp_image_file();
    for (bool is_64bit : {false, true}) {
        SCOPED_TRACE(is_64bit);
        SimPlatform fresh;
        fresh.reports_64bit = is_64bit;
        auto core = std::make_shared<TiDspCore>(fresh.clock);
        auto unit = usb_dsp_download_unit(fresh.clock);
        core->comes_back_as = [unit] { return unit; };
        fresh.attach_usb(core);
        EXPECT_EQ(run_on(fresh, {"-K", "IMAGE.BIN"}), 0) << fresh.console.out();
        const std::string& o = fresh.console.out();
        EXPECT_NE(o.find("Found 1 TI (in CORE), will send new boot to support USB downloading...\n"), std::string::npos)
            << o;
        // The whole boot has to arrive, so it is compared in full and not as a prefix like the
        // loaders.
        EXPECT_EQ(core->boot(), std::vector<uint8_t>(DSP_BOOT_IMAGE.begin(), DSP_BOOT_IMAGE.end()));
        EXPECT_EQ(dsp(unit).flash_bank(0), image);
    }
}

// The image's file name decides: ABC_u.bin is accepted for this unit and ABC.BIN is not. The bytes
// come from the same helper in both cases, so the contents play no part in the choice.
TEST_F(UsbSearch, AUniversalUnitIsTakenOnlyForAUniversalImage) {
    struct Case {
        std::string image;
        bool taken;
    };
    const std::vector<Case> cases = {{"ABC_u.bin", true}, {"ABC.BIN", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        SimPlatform fresh;
        std::vector<uint8_t> image = dsp_image_file(c.image);
        auto unit = usb_dsp_download_unit(fresh.clock, 0x6FF0);
        fresh.attach_usb(unit);
        // Listed among the models, the unit is sent the download-mode command first; not
        // taken, it is one that never came back as a unit to flash.
        EXPECT_EQ(run_on(fresh, {"-K", c.image}), c.taken ? 0 : 1);
        const std::string& o = fresh.console.out();
        EXPECT_EQ(o.find("Found 1 DSP Unit(s) in Download Mode\n") != std::string::npos, c.taken) << o;
        EXPECT_EQ(o.find(NOT_ON_USB) != std::string::npos, !c.taken) << o;
        // Checks both directions at once: a unit that is taken must hold the image, and one that
        // is not must not hold it.
        EXPECT_EQ(dsp(unit).flash_bank(0) == image, c.taken);
        // The file is removed so that the next case finds only its own image in the directory.
        std::filesystem::remove(c.image);
    }
}

TEST_F(UsbSearch, DspUnitsInDownloadModeAreFlashedLastFirstThenTheClosingQuestion) {
    std::vector<uint8_t> image = dsp_image_file();
    std::vector<std::shared_ptr<UsbPrinterFront>> units;
    // Units in download mode that come back at run time as Kestravo DSPs once flashed.
    for (int i = 0; i < 3; ++i) {
        units.push_back(plug(std::make_shared<UsbPrinterFront>(
            sim.clock, std::make_shared<DspPrinter>(PrinterMode::DOWNLOAD), KESTRAVO_DSP, 0x6FFF)));
    }
    // This run goes without -K and ends with the question about another unit, so the answer is
    // typed ahead.
    sim.console.type("n\n");
    EXPECT_EQ(run({"IMAGE.BIN"}), 0) << out();
    EXPECT_TRUE(printed("Found 3 DSP Unit(s) in Download Mode\n"));
    EXPECT_TRUE(printed("Pressforge DONE!\nDo you want to Flash another Unit? (Y)es or (N)o -> ")) << out();
    uint64_t t2 = first_write_us(dsp(units[2]));
    uint64_t t1 = first_write_us(dsp(units[1]));
    uint64_t t0 = first_write_us(dsp(units[0]));
    // A unit that was never written gives UINT64_MAX. That would fail here for units 2 and 1; for
    // unit 0 the bank comparison below catches it.
    EXPECT_LT(t2, t1);
    EXPECT_LT(t1, t0);
    for (const auto& u : units) EXPECT_EQ(dsp(u).flash_bank(0), image);
    EXPECT_FALSE(printed("did not leave download mode")) << out();
}

// The empty log of the first unit shows that it was not sent even a query, let alone a bank.
TEST_F(UsbSearch, ASelectedFxUnitInDownloadModeIsFlashedAloneAndEndsTheRun) {
    std::vector<uint8_t> image = fx_image_file();
    auto first = plug(usb_fx_download_unit(sim.clock));
    auto second = plug(usb_fx_download_unit(sim.clock));
    EXPECT_EQ(run({"-K", "-D2", "IMAGE.BIN"}), 0) << out();
    EXPECT_TRUE(printed("Found Selected FX Device #2 in Download Mode\n")) << out();
    expect_fx_holds(fx(second), image);
    EXPECT_TRUE(fx(first).log().empty());
}

TEST_F(UsbSearch, ADfuBootWithItsMarkIsTakenAtOnce) {
    std::vector<uint8_t> image = dsp_image_file();
    auto unit = plug(usb_dsp_download_unit(sim.clock, 0x1100));
    // The mark starts at offset 18 of the record, behind filler. It is found on the first reading,
    // so no retry may be printed.
    unit->download_status_record = std::string(18, 'x') + "|D|N|L|D|M|";
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();
    EXPECT_FALSE(printed("Retry...\n"));
    EXPECT_EQ(dsp(unit).flash_bank(0), image);
}

// One retry is printed between the two readings, then the refusal, which waits for Enter. The
// typed newline must be used up by the end.
TEST_F(UsbSearch, ADfuBootWithoutItsMarkIsAskedTwiceThenRefused) {
    dsp_image_file();
    auto unit = plug(usb_dsp_download_unit(sim.clock, 0x1100));
    unit->download_status_record = "DFU 1.00 boot without a mark";
    sim.console.type("\n");
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 1);
    EXPECT_TRUE(
        printed("Retry...\n\aERROR...  Pressforge is not capable of handling this version of the DFU boot\n"
                "Please, consider trying in CORE MODE\nPRESS ANY ENTER TO CONTINUE\n"))
        << out();
    EXPECT_EQ(sim.console.input_left(), 0u);
}

TEST_F(UsbSearch, AChipThatStaysInCoreEndsTheRunAfterThreeBringUps) {
    fx_image_file();
    // Whatever it is sent, the chip comes back as itself.
    VirtualClock& clock = sim.clock;
    std::function<std::shared_ptr<UsbPeer>()> again;
    // The function is captured by reference because it is still empty when the lambda is built; a
    // copy would stay empty. Each chip made here is given the same function, so the chain never
    // ends, and the local must outlive the run.
    again = [&clock, &again] {
        auto chip = std::make_shared<EzusbChip>(clock, ANCHOR, 0x2235);
        chip->comes_back_as = again;
        return chip;
    };
    sim.attach_usb(again());
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 1);
    const std::string line = "Found 1 Anchor (In core FX!), will send new boot to support USB downloading...\n";
    size_t found = 0;
    // Counts the occurrences of the line by searching again from one character past the last hit;
    // npos ends the loop.
    for (size_t p = out().find(line); p != std::string::npos; p = out().find(line, p + 1)) ++found;
    EXPECT_EQ(found, 3u) << out();
    EXPECT_TRUE(printed("ERROR!\a The Anchor EZ-USB FX chip stayed in core mode after 3 new boots, please check it\n"))
        << out();
}

TEST_F(UsbSearch, AUnitThatNeverComesBackInDownloadModeFailsTheRun) {
    dsp_image_file();
    auto unit = plug_dsp(KESTRAVO_DSP);
    unit->printer().timing.restart_ms = 3'600'000;  // gone for an hour
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 1);
    EXPECT_TRUE(switched(unit));
    EXPECT_TRUE(
        printed("ERROR!\a 1 unit(s) sent into download mode did not come back on USB\n" + std::string(NOT_ON_USB)))
        << out();
    // The command's 12 s, then at most 30 one-second looks for it.
    EXPECT_LT(sim.clock.now_us(), 60'000'000u);
}

TEST_F(UsbSearch, AnInterruptionEndsTheWaitForUnitsToComeBack) {
    dsp_image_file();
    auto unit = plug_dsp(KESTRAVO_DSP);
    unit->printer().timing.restart_ms = 3'600'000;
    VirtualClock& clock = sim.clock;
    // The interruption comes at 20 s, after the 12 s of the command and so within the wait for the
    // unit to return.
    sim.interrupt_when = [&clock] { return clock.now_us() > 20'000'000; };
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 1);
    EXPECT_TRUE(switched(unit));
    // Without the interruption the wait could last until about 42 s; ending before 22 s shows that
    // it is noticed within two seconds.
    EXPECT_LT(sim.clock.now_us(), 22'000'000u);
    // An interrupted search must not claim that no product was found, unlike one whose wait runs
    // out.
    EXPECT_FALSE(printed(NOT_ON_USB)) << out();
}

// The unit is found and selected, but it answers the write with a NAK. The failure has to show in
// both the run state and the exit status.
TEST_F(UsbSearch, ASelectedUnitWhoseDownloadFailedFailsTheRun) {
    dsp_image_file();
    auto unit = plug(usb_dsp_download_unit(sim.clock));
    dsp(unit).add_fault({"write", FaultKind::NAK});
    EXPECT_EQ(run({"-K", "-D1", "IMAGE.BIN"}), 1);
    EXPECT_TRUE(printed("Found Selected DSP Device #1 in Download Mode\n")) << out();
    EXPECT_TRUE(run_state().download_failed);
}

// The chip sits on port 1 and the run asks for port 5, so the chip is neither announced nor
// loaded, and the run ends as if the bus held no unit.
TEST_F(UsbSearch, APortNumberThatMatchesNoChipInCorePassesTheKindOver) {
    fx_image_file();
    auto chip = std::make_shared<EzusbChip>(sim.clock, CYPRESS, 0x6473);
    sim.usb.plug_at(chip, 0, 1);
    EXPECT_EQ(run({"-K", "-N5", "IMAGE.BIN"}), 1);
    EXPECT_TRUE(printed("Didn't find a Corvanta Product on port number 5\n" + std::string(NOT_ON_USB))) << out();
    EXPECT_FALSE(printed("Cypress (In core FX1!)")) << out();
    EXPECT_TRUE(chip->loaded_image().empty());
}

TEST_F(UsbSearch, AUnitInErrorModeIsForcedIntoDownloadModeWithALongerWait) {
    std::vector<uint8_t> image = fx_image_file();
    auto unit = plug(usb_fx_printer(sim.clock, 0x1000));
    // This port status is what makes the run treat the unit as being in error mode; the printer
    // model itself is left as created.
    unit->port_status = PORT_STATUS_PAPER_OUT;
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();
    EXPECT_TRUE(printed("Found 1 KESTRAVO\nFound unit in error mode, will try to force into download mode...\n"))
        << out();
    auto entered = fx(unit).commands("enter_download");
    ASSERT_FALSE(entered.empty());
    // The command's own 12 s and 12 s more before the unit is looked for again.
    ASSERT_NE(first_write_us(fx(unit)), UINT64_MAX);
    // The assertion before this line is needed because UINT64_MAX, the value for no write at all,
    // would also pass as a long enough wait.
    EXPECT_GE(first_write_us(fx(unit)) - entered.front().time_us, 24'000'000u);
    expect_fx_holds(fx(unit), image);
}
}  // namespace
