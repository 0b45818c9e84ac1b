// The files a pass leaves behind: the temporary image of a package and what
// .pkg archives unpacked.
#pragma once

// Deletes "temp.bin", "temp.fbl", "temp.gds" and "temp.igt"; a missing file is no error.
void delete_temp_files();
// Deletes the files that .pkg archives wrote in this pass.
void delete_unpacked_files();
