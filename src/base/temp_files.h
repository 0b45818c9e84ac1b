// The files a pass leaves behind: the temporary image of a package and what
// .pkg archives unpacked.
#pragma once

#include <string>

// Deletes "temp.bin", "temp.fbl", "temp.gds" and "temp.igt"; a missing file is no error.
void delete_temp_files();
// Whether the name is one of those, in any letter case.
bool is_temp_file_name(const std::string& name);
// Deletes the files that .pkg archives wrote in this pass.
void delete_unpacked_files();
