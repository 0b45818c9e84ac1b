// The real pressforge-list against the simulator's units behind the emulated
// bus: each unit with its model, state and serial number, and none of them
// changed by being listed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "sim_usb_gateway.h"
#include "usb_printer_front.h"

namespace fs = std::filesystem;

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t EZUSB_IN_CORE = 0x2131;

TEST(UsbList, ShowsEachUnitWithItsStateAndSerialNumberAndChangesNone) {
    std::random_device rd;
    // The process ID and a random number keep two runs on one machine from sharing an out.txt.
    fs::path dir =
        fs::temp_directory_path() / ("pressforge-list-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir);
    SimUsbGateway gateway;
    auto printer = usb_dsp_printer(gateway.clock(), KESTRAVO_DSP);
    auto chip = std::make_shared<EzusbChip>(gateway.clock(), ANCHOR, EZUSB_IN_CORE);
    // Both units are on the bus before the child starts, so its one listing has to show them.
    gateway.with_sim([&] {
        gateway.bus().plug(printer);
        gateway.bus().plug(chip);
    });
    SimUsbGateway::Child child;
    child.argv = {PRESSFORGE_LIST_BINARY};
    child.directory = dir.string();
    child.output_file = (dir / "out.txt").string();

    EXPECT_EQ(gateway.run(child), 0);

    std::stringstream out;
    out << std::ifstream(dir / "out.txt").rdbuf();
    // The match stops before the port number, so the test does not depend on which port the unit
    // got.
    EXPECT_NE(out.str().find("  KESTRAVO DSP (0f0f:1001), run time, bus 0 port "), std::string::npos) << out.str();
    // Runs across two line ends: the serial number has to close its line, and the next line has to
    // say that the unit may open.
    EXPECT_NE(out.str().find(", serial number A000001\n    may open\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("  Anchor EZ-USB chip (0547:2131), core mode, bus 0 port "), std::string::npos)
        << out.str();
    gateway.with_sim([&] {
        // A listing that disturbed a unit would show here as a download command, as a second
        // arrival on the bus or as a chip still held.
        EXPECT_TRUE(printer->printer_as<DspPrinter>().commands("enter_download").empty());
        EXPECT_EQ(gateway.bus().arrivals(*printer), 1);
        EXPECT_FALSE(chip->held());
    });
    fs::remove_all(dir);
}
}  // namespace
