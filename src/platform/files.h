// Opening and removing files of the current directory the way the utility's
// promises need: an image is read only from a regular file (a FIFO would block
// for ever, a device would feed anything), and nothing is written through a
// link, over something that is not a regular file, or over a file that exists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// A regular file opened for reading ("rb"), links followed; null when the name is
// missing, unreadable, or not a regular file (directory, FIFO, device), without
// blocking on it.
std::FILE* open_regular_file(const std::string& name);

// A new regular file created for writing ("wb"); null when anything of that name
// exists already (a file, a link even when dangling, a directory) or it cannot be
// created. Never follows a link.
std::FILE* create_new_file(const std::string& name);

// Removes a regular file or a link (not what it points to); a directory or device
// of that name stays. False when nothing was removed.
bool remove_file(const std::string& name);

// Whether a name that begins with '/' can be a path on this system (on Windows
// '/' begins an option).
bool slash_begins_paths();

// Keeps standard input, output and error open, on the null device where one is
// closed, so that a port opened later never takes the console's place.
void keep_standard_streams_open();

// While a file the operator asked for is being written, a file size limit
// shows as a failed write instead of ending the program; nested calls count.
void hold_file_size_signal();
void release_file_size_signal();

// The system this program runs on, for the headers of the files it writes
// ("Linux 6.1.0 x86_64", "Windows 10.0 (32-bit program)").
std::string system_description();
// The working directory, as the system names it.
std::string working_directory();
// Cuts an open file to length bytes (Windows refuses it by name while the file is open).
bool truncate_open_file(std::FILE* file, uint64_t length);
