// The real utility, looking on USB by itself, against the simulator's units
// behind the emulated bus: they restart, come back under their new identity
// and end up holding the image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
constexpr uint16_t KESTRAVO = 0x1000;
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr int FAILED = 1;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t EZUSB_IN_CORE = 0x2131;
// Short enough to keep the tests quick, long enough for the utility to see the unit leave.
constexpr uint32_t RESTART_MS = 300;

class UsbFlash : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Process id and random number together keep parallel runs from sharing a directory, which
        // TearDown deletes whole.
        dir = fs::temp_directory_path() / ("pressforge-usb-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write_image(const std::vector<uint8_t>& image) {
        std::ofstream(dir / "IMAGE.BIN", std::ios::binary) << text(image);
    }
    void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    int run_utility(std::vector<std::string> options = {"-K"}, bool plain_user = false) {
        SimUsbGateway::Child child;
        child.argv = {PRESSFORGE_BINARY};
        child.argv.insert(child.argv.end(), options.begin(), options.end());
        if (fs::exists(dir / "IMAGE.BIN")) child.argv.push_back("IMAGE.BIN");
        child.directory = dir.string();
        child.output_file = (dir / "out.txt").string();
        child.plain_user = plain_user;
        return gateway.run(child);
    }
    std::shared_ptr<UsbPrinterFront> plug(std::shared_ptr<UsbPrinterFront> unit, int port) {
        answer_quickly(unit->printer(), RESTART_MS);
        gateway.with_sim([&] { gateway.bus().plug_at(unit, 0, port); });
        return unit;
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
    // Leaving the bus on the download-mode command is what the unit is to do.
    EXPECT_FALSE(printed("error writing")) << out();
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

TEST_F(UsbFlash, ASelectedUnitBesideAnotherInDownloadModeIsFlashedAndTheRunEnds) {
    std::vector<uint8_t> image = dsp_image(1);
    write_image(image);
    auto first = plug(usb_dsp_download_unit(gateway.clock()), 1);
    auto second = plug(usb_dsp_download_unit(gateway.clock()), 2);

    EXPECT_EQ(run_utility({"-Z", "-D2"}), 0) << out();

    EXPECT_TRUE(printed("Found Selected DSP Device #2 in Download Mode\n")) << out();
    EXPECT_FALSE(printed("did not leave download mode")) << out();
    gateway.with_sim([&] {
        EXPECT_EQ(second->printer_as<DspPrinter>().flash_bank(0), image);
        EXPECT_TRUE(first->printer().commands("write").empty());
    });
}

TEST_F(UsbFlash, AUnitAPlainUserCannotOpenIsSkippedAndFailsTheRun) {
    write_image(dsp_image(1));
    // The program runs as a plain user: it must reach its directory and write its output there.
    chmod(dir.c_str(), 0777);
    auto refused = usb_dsp_printer(gateway.clock(), KESTRAVO_DSP);
    refused->refuse_access = true;
    plug(refused, 1);

    EXPECT_EQ(run_utility({"-K"}, true), FAILED) << out();

    EXPECT_TRUE(printed("No permission to open the USB device at ")) << out();
    EXPECT_TRUE(printed("udev/70-pressforge.rules")) << out();
    EXPECT_FALSE(printed("error writing")) << out();
    EXPECT_FALSE(printed("Verify version for boot")) << out();
    gateway.with_sim([&] { EXPECT_TRUE(refused->printer().log().empty()); });
}

TEST_F(UsbFlash, AUnitThatNeverComesBackIsNamedAndTheOtherIsFlashed) {
    std::vector<uint8_t> image = dsp_image(1);
    write_image(image);
    auto kept = plug(usb_dsp_printer(gateway.clock(), KESTRAVO_DSP), 1);
    auto lost = plug(usb_dsp_printer(gateway.clock(), KESTRAVO_DSP), 2);
    gateway.with_sim([&] { lost->printer().set_dies_at_restart(true); });

    EXPECT_EQ(run_utility(), FAILED) << out();

    EXPECT_TRUE(printed("ERROR!\a Unit #2 on USB bus 0 port 2 ")) << out();
    EXPECT_TRUE(printed("did not come back")) << out();
    gateway.with_sim([&] { EXPECT_EQ(kept->printer_as<DspPrinter>().flash_bank(0), image); });
}

TEST_F(UsbFlash, ADataFileAloneIsSentToTheRunTimeUnit) {
    const std::string data = "\x1b@data";
    write_file("D.dat", data);
    auto unit = plug(usb_dsp_printer(gateway.clock(), KESTRAVO_DSP), 1);

    EXPECT_EQ(run_utility(), 0) << out();

    EXPECT_TRUE(printed("Sending DAT file D.dat")) << out();
    EXPECT_FALSE(printed("Didn't find any Corvanta Products")) << out();
    gateway.with_sim([&] {
        EXPECT_EQ(unit->printer().firmware().resources.data, std::vector<uint8_t>(data.begin(), data.end()));
        EXPECT_TRUE(unit->printer().commands("enter_download").empty());
    });
}

TEST_F(UsbFlash, ResourcesFollowASelectedFxUnitBackToRunTime) {
    std::vector<uint8_t> image = fx_image(1);
    write_image(image);
    write_file("logo.pcx", "PCX");
    auto unit = plug(usb_fx_printer(gateway.clock(), KESTRAVO), 1);

    EXPECT_EQ(run_utility({"-K", "-D1"}), 0) << out();

    EXPECT_FALSE(printed("Error Openning USB Handle")) << out();
    gateway.with_sim([&] {
        FxPrinter& fx = unit->printer_as<FxPrinter>();
        EXPECT_EQ(fx.bank(0), slice(image, FX_BOOT, FX_BANK));
        EXPECT_EQ(fx.firmware().resources.graphics.at('D'), (std::vector<uint8_t>{'P', 'C', 'X'}));
    });
}
}  // namespace
