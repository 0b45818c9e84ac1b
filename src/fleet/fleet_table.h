// The fleet's views of its units: a table (live on a terminal, and the summary
// at the end) and, elsewhere, one line per change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fleet/fleet_unit.h"

std::string table_header();
std::string table_row(const FleetUnit& u, uint32_t now_ms);
// One line for a change of phase or bank, and for the end.
std::string change_line(const FleetUnit& u, uint32_t now_ms);
// "m:ss" of a span in milliseconds.
std::string elapsed_text(uint32_t ms);
