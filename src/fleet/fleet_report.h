// The fleet's one JSON result: every unit with its outcome, its files and,
// where its run wrote one, the utility's own result for it, merged in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fleet/fleet_unit.h"

// report_texts[i]: the text of unit i's own result file, empty when there is none.
std::string fleet_json(const std::vector<FleetUnit>& units, const std::vector<std::string>& report_texts,
                       uint32_t now_ms);

// Whether text is one JSON value and nothing else, so that it can be merged as it stands.
bool json_value(const std::string& text);

std::string json_string(const std::string& s);

// The members of one JSON object, each name and value as written ("\"code\"" -> "\"no-unit-found\"");
// empty when the text is not one well-formed object.
using JsonMembers = std::map<std::string, std::string>;
JsonMembers json_members(const std::string& text);
