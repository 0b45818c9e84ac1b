// .NFF packages and .pkg archives, unpacked into the current directory.
#pragma once

#include "base/file_list.h"
#include "base/temp_files.h"

// Unpacks every archive of the list, in order, into the current directory; unpacked_files
// names what they wrote. Bad entries are reported and skipped, a broken archive stops.
void unpack_pkg_archives(const FileList& archives);
// Unpacks the package named by image_path into temp.bin/temp.igt/temp.gds and temp.fbl,
// keeps its header in package and points image_path at the temporary image (empty when
// the package holds none). Ends the run with status 1 when the package cannot be read
// whole or a temporary file cannot be written.
void unpack_nff_package();
