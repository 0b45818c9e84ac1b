// pressforge-list on the simulator: every unit of the maker and every port,
// each with its state and whether it may be opened, and not a unit changed by
// the looking.
#include "list/port_listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "fx_printer.h"
#include "sim_fixture.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t EZUSB_CORE = 0x2131;

// Works on the simulated platform that SimRun sets up, so units and ports must be attached before
// list() is called.
class PortListing : public SimRun {
protected:
    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    // The simulated console keeps the text of earlier runs. Noting both sizes before run_list and
    // cutting there gives each call only its own output, so one test can list twice and check the
    // results separately.
    Result list(const std::vector<std::string>& arguments) {
        size_t out_from = sim.console.out().size(), err_from = sim.console.err().size();
        int status = run_list(arguments);
        return {status, sim.console.out().substr(out_from), sim.console.err().substr(err_from)};
    }
};

TEST_F(PortListing, ShowsEachUnitAndPortWithItsStateAndAccessAndChangesNothing) {
    auto run_time = usb_dsp_printer(sim.clock, KESTRAVO_DSP);
    run_time->printer().firmware().identity.serial_number = "B123456";
    auto download = usb_dsp_download_unit(sim.clock);
    auto chip = std::make_shared<EzusbChip>(sim.clock, ANCHOR, EZUSB_CORE);
    sim.attach_usb(run_time);
    sim.attach_usb(download);
    sim.attach_usb(chip);
    sim.attach_serial(1, std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600));
    // The second port exists but refuses to open. The listing has to carry both texts of this
    // record through to its line: the reason in brackets and the remedy after the colon.
    sim.refuse_open(2, {SerialOpenFault::NO_PERMISSION, "SIM2", "Permission denied", "join the group dialout"});

    Result r = list({});

    EXPECT_EQ(r.status, LIST_STATUS_OK);
    // Each piece is searched for on its own, so their order is not checked here. The unit lines
    // stop at "bus " because what follows depends on the simulator.
    for (const char* line : {
             "USB units:\n",
             "  KESTRAVO DSP (0f0f:1001), run time, bus ",
             ", serial number B123456\n    may open\n",
             "  DSP IN DOWNLOAD (0f0f:6fff), download mode, bus ",
             "  Anchor EZ-USB chip (0547:2131), core mode, bus ",
             "Serial ports:\n  COM1  SIM1\n    may open\n    pressforge -P2 starts the search at COM1\n",
             "  COM2  SIM2\n    permission refused (Permission denied): join the group dialout\n",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // The serial number is asked of the ready run-time unit only; nothing switches or loads a unit.
    EXPECT_TRUE(run_time->printer_as<DspPrinter>().commands("enter_download").empty());
    EXPECT_EQ(run_time->printer().mode(), PrinterMode::RUN_TIME);
    // The download-mode unit must have received no command whatever. The run-time unit cannot be
    // held to this, since it is asked for its serial number, so there only the absence of
    // enter_download is checked.
    EXPECT_TRUE(download->printer_as<DspPrinter>().log().empty());
    EXPECT_FALSE(chip->held());
    // Anything loaded into the chip would leave a byte other than zero in its memory.
    EXPECT_TRUE(std::all_of(chip->memory().begin(), chip->memory().end(), [](uint8_t b) { return b == 0; }));

    // This second listing runs over the same units, so it also shows that the first left them in a
    // state that can be listed again.
    Result j = list({"--json"});
    for (const char* field : {"\"model\": \"KESTRAVO DSP\"", "\"state\": \"run time\"", "\"serial_number\": \"B123456\"",
                              "\"state\": \"core mode\"", "\"port\": \"COM2\"", "\"access\": \"permission refused\""}) {
        EXPECT_NE(j.out.find(field), std::string::npos) << field << "\n" << j.out;
    }
}

// A unit not ready (its port status says error) is not asked its serial number.
TEST_F(PortListing, AUnitInErrorIsListedWithoutItsSerialNumber) {
    auto unit = usb_dsp_printer(sim.clock, KESTRAVO_DSP);
    unit->port_status = 0x08;
    sim.attach_usb(unit);

    Result r = list({});

    EXPECT_NE(r.out.find("  KESTRAVO DSP (0f0f:1001), run time"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("serial number"), std::string::npos) << r.out;
    // An empty log proves the unit was never asked, which is more than the missing text above
    // shows: a question that failed would also leave the text out.
    EXPECT_TRUE(unit->printer().log().empty());
}

TEST_F(PortListing, SelectingLinesGiveAnAdapterTheFirstFreeNumberAndItsStableName) {
    // Numbers 1 and 2 are taken, the second by a mapping from the environment, so the adapter
    // without a number gets 3. Its by-id alias is preferred to /dev/ttyUSB0.
    std::vector<SerialPortRecord> ports(3);
    ports[0].device = "/dev/ttyS0";
    ports[0].port_number = 1;
    ports[1].device = "/dev/ttyUSB0";
    ports[1].aliases = {"/dev/serial/by-id/usb-FTDI_cable-if00-port0"};
    ports[2].device = "/dev/pts/3";
    ports[2].port_number = 2;
    ports[2].mapped_by_environment = true;
    // A port that has its number without a mapping needs no line to select it, hence the empty
    // string.
    EXPECT_EQ(selecting_line(ports[0], ports), "");
    EXPECT_EQ(selecting_line(ports[1], ports), "PRESSFORGE_COM3=/dev/serial/by-id/usb-FTDI_cable-if00-port0");
    EXPECT_EQ(selecting_line(ports[2], ports), "PRESSFORGE_COM2=/dev/pts/3");
}

TEST_F(PortListing, OptionsAreAnsweredAndAnUnknownOneRefused) {
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix.
    EXPECT_EQ(list({"--version"}).out.rfind("pressforge-list ", 0), 0u);
    Result help = list({"--help"});
    EXPECT_EQ(help.status, LIST_STATUS_OK);
    EXPECT_NE(help.out.find("--json"), std::string::npos);
    Result bad = list({"--frobnicate"});
    EXPECT_EQ(bad.status, LIST_STATUS_USAGE);
    EXPECT_NE(bad.err.find("unknown option --frobnicate"), std::string::npos);
}
}  // namespace
