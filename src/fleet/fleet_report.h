// The fleet's one JSON result: every unit with its outcome, its files and,
// where its run wrote one, the utility's own result for it, merged in (a USB
// run's units each with the records of that unit).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fleet/fleet_unit.h"

// report_texts[i]: the text of unit i's own result file, empty when there is none.
std::string fleet_json(const std::vector<FleetUnit>& units, const std::vector<std::string>& report_texts,
                       uint32_t now_ms);

// A USB run's result, once for each of its units: the whole result with its
// "units" narrowed to that unit's records (matched by where it is plugged in,
// else by order when there is one record for every unit); empty strings when
// the result is not well formed.
std::vector<std::string> usb_unit_reports(const std::string& report, const std::vector<UsbUnitRow>& rows);

// Whether text is one JSON value and nothing else, so that it can be merged as it stands.
bool json_value(const std::string& text);

// The members of one JSON object, each name and value as written ("\"code\"" -> "\"no-unit-found\"");
// empty when the text is not one well-formed object.
using JsonMembers = std::map<std::string, std::string>;
JsonMembers json_members(const std::string& text);
