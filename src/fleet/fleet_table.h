// The fleet's views of its units: a table (live on a terminal, and the summary
// at the end) and, elsewhere, one line per change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fleet/fleet_unit.h"

// One line of the table: a run of the utility (a serial port, or the USB run
// while no unit of it has a row), or one unit the USB run named.
struct FleetRow {
    const FleetUnit* run = nullptr;
    const UsbUnitRow* unit = nullptr;  // null: the run's own row
};

// The rows of the runs in order. A USB run shows its units in the order it
// named them; its own row too while the unit in progress is not named, when it
// named none, and when it failed without a failed unit to show for it.
std::vector<FleetRow> fleet_rows(const std::vector<FleetUnit>& runs);
// Whether the row is a unit: not so a port where no printer answered (--serial all).
bool row_counts(const FleetRow& r);
// "COM3", "USB", "Unit #1 on USB bus 0 port 1".
std::string row_name(const FleetRow& r);
bool row_flashed(const FleetRow& r);
// "", "flashed", or "FAILED: why".
std::string row_outcome(const FleetRow& r);
const UnitProgress& row_progress(const FleetRow& r);
unsigned row_banks(const FleetRow& r);
uint32_t row_elapsed(const FleetRow& r, uint32_t now_ms);

std::string table_header();
std::string table_row(const FleetRow& r, uint32_t now_ms);
// One line for a change of phase or bank, and for the end.
std::string change_line(const FleetRow& r, uint32_t now_ms);
inline std::string change_line(const FleetUnit& u, uint32_t now_ms) {
    return change_line(FleetRow{&u}, now_ms);
}
// "m:ss" of a span in milliseconds.
std::string elapsed_text(uint32_t ms);
