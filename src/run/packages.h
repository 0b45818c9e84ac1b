// .NFF packages, .pkg archives and the temporary files they leave.
#pragma once

#include <string>

#include "run/file_list.h"

// Unpacks every archive of the list, in order, into the current directory; unpacked_files
// names what they wrote. Bad entries are reported and skipped, a broken archive stops.
void unpack_pkg_archives(const FileList& archives);
// Unpacks the package named by image_path into temp.bin/temp.igt/temp.gds and temp.fbl,
// keeps its header in package and points image_path at the temporary image (empty when
// the package holds none). Ends the run with status 1 when the package cannot be read
// whole or a temporary file cannot be written.
void unpack_nff_package();
// Deletes "temp.bin", "temp.fbl", "temp.gds" and "temp.igt"; a missing file is no error.
void delete_temp_files();
// Whether the name is one of those, in any letter case.
bool is_temp_file_name(const std::string& name);
// Deletes the files that .pkg archives wrote in this pass.
void delete_unpacked_files();
