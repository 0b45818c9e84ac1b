// --serial all: the serial ports pressforge-list shows that this user may open
// now, each given its run as a named port is; and, once a port's run has
// ended, whether its search found no printer there at all. The list sends
// nothing to a port, so only that run can tell.
#pragma once

#include <string>
#include <vector>

#include "fleet/fleet_command_line.h"
#include "fleet/fleet_unit.h"
#include "platform/platform.h"

struct PortChoice {
    std::vector<FleetPort> ports;
    // One line for each port left out, with why: "COM2 (/dev/ttyS1): busy: ...".
    std::vector<std::string> skipped;
};

// listed: as the platform lists them for pressforge-list. device_paths: a port
// may be handed to its run by its device path (Linux); on Windows a port beyond
// the utility's reach is left out.
PortChoice choose_every_port(const std::vector<SerialPortRecord>& listed, bool device_paths);

// Whether the ended run of a port found no printer on it: its own result file
// says that it found no unit and nothing else went wrong. An interrupted run,
// or one without a readable result, is not taken for an empty port.
bool no_printer_on_port(const FleetUnit& unit, const std::string& report_text);
