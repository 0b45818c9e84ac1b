// What pressforge-info says of images, .NFF packages and .pkg archives, read
// through the utility's own readers and check values, writing no file.
#pragma once

#include <string>
#include <vector>

inline constexpr int INFO_STATUS_OK = 0;
inline constexpr int INFO_STATUS_BAD_FILE = 1;  // a file could not be read or is malformed
inline constexpr int INFO_STATUS_USAGE = 2;

// Reports on each file in turn on the console; INFO_STATUS_BAD_FILE when any of
// them could not be read whole, INFO_STATUS_USAGE without a file.
int report_files(const std::vector<std::string>& names);
