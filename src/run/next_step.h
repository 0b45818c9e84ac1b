// The one line a failed run ends with on standard error: what to do next in
// the case at hand.
#pragma once

#include <string>

struct RunRecord;

inline constexpr const char* RULES_FILE_NAME = "udev/70-pressforge.rules";

// The advice without its "Next step: " and line end.
std::string next_step_for(const RunRecord& record, bool unit_in_download_mode, const std::string& trace_file);
