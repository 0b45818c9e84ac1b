// A whole fleet run: one child run of the utility per unit, all at once, shown
// as they go, summed up at the end. The status: 0 only when every unit was flashed.
#pragma once

#include <string>
#include <vector>

#include "fleet/fleet_command_line.h"
#include "fleet/fleet_unit.h"

int run_fleet(const FleetOptions& options);

// The names of a unit's files: "pressforge-fleet-<label>.log" and its
// transcript and result beside it, with "-2", "-3" ... when any of them is
// taken, so that nothing of an earlier run is written over.
struct UnitFileNames {
    std::string log, trace, report;
};
bool unit_file_names(const std::string& label, UnitFileNames& names);
// Runs side by side share the working directory: what one of them unpacks
// (an archive's files, a package's temporary image) another would skip,
// delete at its start, or delete under it at its end. Empty when they can
// share it, else why not.
std::string shared_folder_conflict(const FleetOptions& options);
// A label as a part of a file name: "/dev/ttyUSB0" gives "ttyUSB0".
std::string file_name_part(const std::string& label);
