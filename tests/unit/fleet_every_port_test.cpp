// --serial all: which listed ports get a run, and when a port's run counts as
// "no printer" rather than a failed unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/every_port.h"
#include "fleet/fleet_command_line.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_table.h"

namespace {
// With the default fault NONE the record stands for a port that can be opened. A number of 0 is
// used below for a device that has no COM number and goes by its path.
SerialPortRecord listed(const char* device, unsigned number, SerialOpenFault fault = SerialOpenFault::NONE,
                        const char* reason = "", const char* advice = "") {
    SerialPortRecord r;
    r.device = device;
    r.port_number = number;
    r.access = {fault, device, reason, advice};
    return r;
}

// The word is matched in any letter case. It sets every_port and leaves the serial list empty,
// because the ports are chosen later from what the machine lists.
TEST(FleetEveryPort, TheWordStandsAlone) {
    FleetParse all = parse_fleet_command_line({"--serial", "ALL", "--", "fw.BIN"}, true);
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_TRUE(all.options.every_port);
    EXPECT_TRUE(all.options.serial.empty());
    // The word is refused next to a number on either side of the comma, and also when a second
    // --serial brings a port or the word again.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--serial", "all,2"},
                                               {"--serial", "2,all"},
                                               {"--serial", "2", "--serial", "all"},
                                               {"--serial", "all", "--serial", "all"},
                                               {"--serial", "all", "--serial", "3"}}) {
        FleetParse r = parse_fleet_command_line(args, true);
        EXPECT_FALSE(r.ok) << args[1];
        // The text is checked as well, so that a refusal for another reason, such as a port named
        // twice, does not pass.
        EXPECT_NE(r.error.find("--serial all stands alone"), std::string::npos) << r.error;
    }
}

// Each listed port ends up either in ports or, with the reason, in skipped. Both lists keep the
// order of the listing.
TEST(FleetEveryPort, EveryPortThisUserMayOpenGetsARun) {
    const std::vector<SerialPortRecord> ports = {
        listed("/dev/ttyS0", 1),
        listed("/dev/ttyS1", 2, SerialOpenFault::NO_PERMISSION, "Permission denied", "join the group dialout"),
        listed("/dev/pts/4", 3),  // mapped by PRESSFORGE_COM3
        listed("/work/gone", 4, SerialOpenFault::NO_DEVICE, "No such file or directory"),
        listed("/dev/pts/9", 20),  // mapped beyond the utility's search
        listed("/dev/ttyACM0", 0, SerialOpenFault::BUSY, "Device or resource busy", "end the other program"),
        listed("/dev/ttyUSB0", 0),
    };
    PortChoice linux_choice = choose_every_port(ports, true);
    std::vector<std::string> chosen;
    for (const FleetPort& p : linux_choice.ports) {
        // Label, number and path are joined by spaces, so a port with an empty path leaves a
        // trailing space in the expected text.
        chosen.push_back(p.label + " " + std::to_string(p.port_number) + " " + p.device_path);
    }
    // Numbers 1 to 15 keep their COM label and need no path. Number 20 is out of the utility's
    // reach and 0 is no COM number, so both ports go by their path and take port number 1. That
    // number is therefore not unique among the chosen ports.
    EXPECT_EQ(chosen, (std::vector<std::string>{"COM1 1 ", "COM3 3 ", "/dev/pts/9 1 /dev/pts/9",
                                                "/dev/ttyUSB0 1 /dev/ttyUSB0"}));
    // A port with a COM number shows its device in brackets, one without is named by the device
    // alone. The advice follows the system's reason only where there is some: COM4 has none, so
    // its line ends at the bracket.
    EXPECT_EQ(
        linux_choice.skipped,
        (std::vector<std::string>{"COM2 (/dev/ttyS1): permission refused (Permission denied): join the group dialout",
                                  "COM4 (/work/gone): not there (No such file or directory)",
                                  "/dev/ttyACM0: busy (Device or resource busy): end the other program"}));

    // Windows names each port by its COM number only, and the utility's search ends at COM15.
    PortChoice windows_choice = choose_every_port(
        {listed("COM2", 2), listed("COM16", 16), listed("COM3", 3, SerialOpenFault::BUSY, "Access is denied")}, false);
    // An assertion, since the next line reads the first element.
    ASSERT_EQ(windows_choice.ports.size(), 1u);
    EXPECT_EQ(windows_choice.ports[0].label, "COM2");
    // COM16 has no fault, yet without device paths there is no other way to reach it, so it is
    // skipped where Linux would pass it by path.
    EXPECT_EQ(windows_choice.skipped, (std::vector<std::string>{"COM16: the utility reaches COM1 to COM15 only",
                                                                "COM3: busy (Access is denied)"}));
}

// The result file of a run whose search found nothing on its port, as the utility writes it.
const char* const NOTHING_FOUND =
    "{\n  \"program\": \"pressforge\",\n  \"status\": 1,\n  \"outcome\": \"failed\",\n"
    "  \"code\": \"no-unit-found\",\n  \"reason\": \"ERROR! Didn't find any Corvanta Products!\",\n"
    "  \"units\": []\n}\n";

// A missing printer is accepted only if everything agrees: a whole result with the code
// no-unit-found and no units, the same exit status, no interruption and a serial run. Otherwise
// the run keeps counting as a failed unit.
TEST(FleetEveryPort, NoPrinterOnlyWhenTheRunsOwnResultSaysItFoundNone) {
    struct Case {
        const char* what;
        std::string report;
        int status;
        bool interrupted;
        bool usb;
        bool no_printer;
    };
    // The code stays no-unit-found here, so the filled units list alone tells this result from the
    // first one.
    std::string found_then_failed = NOTHING_FOUND;
    found_then_failed.replace(found_then_failed.find("[]"), 2, "[{\"link\": \"COM1\", \"code\": \"unit-silent\"}]");
    std::string busy = NOTHING_FOUND;
    busy.replace(busy.find("no-unit-found"), 13, "port-busy");
    // Each row after the first changes one thing about it. The result cut to 60 characters ends
    // inside the value of outcome, before the code is reached.
    const Case cases[] = {
        {"nothing found", NOTHING_FOUND, 1, false, false, true},
        {"a unit found, then lost", found_then_failed, 1, false, false, false},
        {"the port was taken meanwhile", busy, 1, false, false, false},
        {"no result file", "", 1, false, false, false},
        {"a result cut short", std::string(NOTHING_FOUND).substr(0, 60), 1, false, false, false},
        {"asked to end", NOTHING_FOUND, 1, true, false, false},
        {"its status says otherwise", NOTHING_FOUND, 2, false, false, false},
        {"the USB run", NOTHING_FOUND, 1, false, true, false},
    };
    for (const Case& c : cases) {
        FleetUnit u;
        u.label = "COM1";
        u.status = c.status;
        u.interrupted = c.interrupted;
        u.usb = c.usb;
        EXPECT_EQ(no_printer_on_port(u, c.report), c.no_printer) << c.what;
    }
}

// Ports without a printer are left out of the count of failures but still appear in the report.
TEST(FleetEveryPort, APortWithoutAPrinterIsNoUnit) {
    std::vector<FleetUnit> units(3);
    units[0].label = "COM1";
    units[0].status = 0;
    units[1].label = "COM2";
    units[1].no_printer = true;
    units[2].label = "/dev/ttyUSB0";
    units[2].no_printer = true;
    EXPECT_EQ(unit_outcome(units[1]), "no printer");
    EXPECT_EQ(change_line(units[1], 0), "COM2: no printer after 0:00");
    EXPECT_EQ(fleet_status(units), 0);
    std::string j = fleet_json(units, {}, 0);
    // The empty failed list and the status are matched as one text, so both have to be right
    // together.
    EXPECT_NE(j.find("\"failed\": [],\n  \"status\": 0\n"), std::string::npos) << j;
    EXPECT_NE(j.find("\"outcome\": \"no printer\""), std::string::npos) << j;

    // No printer anywhere flashed nothing; a silent port that was named stays a failure.
    units[0].no_printer = true;
    // COM1 still has status 0, but with no_printer set on all three units nothing was flashed, and
    // that makes the fleet fail.
    EXPECT_EQ(fleet_status(units), 1);
    EXPECT_NE(fleet_json(units, {}, 0).find("\"status\": 1\n"), std::string::npos);
    // COM1 counts as flashed again and COM2 becomes an ordinary failure. One failed unit is enough
    // for status 1, whatever the others did.
    units[0].no_printer = false;
    units[1].no_printer = false;
    units[1].status = 1;
    EXPECT_EQ(fleet_status(units), 1);
}
}  // namespace
