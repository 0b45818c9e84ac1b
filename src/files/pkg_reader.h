// Reading the entries of a .pkg archive: a name line, a length line, the data and a
// line end, each line ended by a carriage return and line feed. Kept apart from the
// unpacking so that the fuzz targets and tests reach it directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr size_t PKG_NAME_LINE_MAX = 127;  // characters, line end included
inline constexpr size_t PKG_LENGTH_LINE_MAX = 7;  // so at most 5 digits

enum PkgRead { PKG_ENTRY, PKG_END, PKG_BAD };

struct PkgEntry {
    std::string name;
    uint32_t length = 0;
};

// Reads the name and length lines of the next entry. PKG_END at the end of the archive
// (no name line, or an empty one); PKG_BAD when a line breaks the format, with problem
// saying how.
PkgRead pkg_read_entry(std::FILE* in, PkgEntry& entry, const char*& problem);

// Why an entry must not be written under its name, or nullptr when the name is a plain
// file name of the current directory.
const char* pkg_name_problem(const std::string& name);
