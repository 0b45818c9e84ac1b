// Reading resource files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// At most max bytes of the file, after skipping skip bytes; nullopt when it does not open.
std::optional<std::vector<uint8_t>> read_resource_file(const std::string& name, size_t max, size_t skip = 0);
// The file as text: CR LF reads as LF, 0x1A ends it; at most max bytes.
std::optional<std::vector<uint8_t>> read_text_file(const std::string& name, size_t max);
