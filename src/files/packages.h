// .NFF packages and .pkg archives, unpacked into the current directory.
#pragma once

#include <cstdio>
#include <string>

#include "base/file_list.h"
#include "base/package_header.h"

// Unpacks every archive of the list, in order, into the current directory; unpacked_files
// names what they wrote. Bad entries are reported and skipped, a broken archive stops.
void unpack_pkg_archives(const FileList& archives);
// Unpacks the package named by image_path into temp.bin/temp.igt/temp.gds and temp.fbl,
// keeps its header in package and points image_path at the temporary image (empty when
// the package holds none). Ends the run with status 1 when the package cannot be read
// whole or a temporary file cannot be written.
void unpack_nff_package();

inline constexpr const char* NFF_READ_ERROR = "\aError reading NFF file...\n";

// Reads the header of an open package (null: it could not be opened) into header and
// checks that both parts lie within the file, as unpacking does; false with the
// unpacking's messages printed when the package cannot be read whole. Fields the
// version does not carry keep the values header had.
bool read_nff_package(std::FILE* in, const std::string& package, PackageHeader& header);

// Why the entry name of an archive among archives is not unpacked, or nullptr when it is.
const char* pkg_entry_refusal(const std::string& name, const FileList& archives);
// Why an entry that may be unpacked still is not in this folder (its name is
// taken and the file of that name is kept), or nullptr when it would be written.
const char* pkg_entry_kept(const std::string& name);
// What unpacking says when an archive breaks off, and the rest of it is not read.
void report_archive_stopped(const std::string& archive, const char* problem);
// Why an entry breaks its archive off: its data end before its length.
inline constexpr const char* PKG_DATA_CUT = "the archive ends inside the data of an entry";
