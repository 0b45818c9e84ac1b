// Files the operator asks for by name (the transcript, the result file): new
// files of the working directory only, never over anything that is there.
#pragma once

#include <cstdio>
#include <string>

// A name without a folder in it (no separator, no drive), nor "." or "..".
bool is_plain_file_name(const std::string& name);

struct NewFile {
    std::FILE* file = nullptr;  // null when none could be made
    std::string name;           // the name it got: the one asked for, or the next free one
    bool renamed = false;       // the name asked for was taken
};

// Creates name, or when that is taken the next free one of name-2.ext,
// name-3.ext, ... (up to a bound); never follows a link or replaces a file.
NewFile create_free_file(const std::string& name);
