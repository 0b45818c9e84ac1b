// The menus of the current directory: image, boots, configuration and resource files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// Searches the directory, lists what it found and lets the operator choose; unpacks
// .pkg archives and a .NFF package on the way. Ends the run only on a package error
// or when the input ends during a menu.
void select_files();

enum ListForm {
    LIST_NAMES,        // name and time
    LIST_SIZES,        // and the size, as the image menu shows it
    LIST_SIZE_COLUMN,  // and the size in a column of 9, as the new boot menu shows it
};

// Lists the files matching pattern, numbered from 1, and returns them in that order:
// at most the 63 a list holds, the rest reported as left out.
std::vector<FileEntry> list_files(const std::string& pattern, ListForm form);

// Shows prompt with count in place of its %u and reads one number from 0 to count on a
// line. Another answer asks again; the end of the input, or ten unusable answers in a
// row, end the run with status 1.
unsigned ask_number(const char* prompt, unsigned count);

// The bank count the checks use for an image of size bytes (size / 65535, whole part).
uint32_t image_bank_count_of_size(uint64_t size);
