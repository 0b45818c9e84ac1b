// Raw file copies in bounded steps, for unpacking packages and archives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// Closes the file when the run ends while it is open.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum CopyResult { COPY_OK, COPY_INPUT_ENDED, COPY_WRITE_FAILED };

// Copies count bytes from in to out; a null out skips them. After a failed write the
// rest is still read, so that in stays at the end of the part.
CopyResult copy_file_bytes(std::FILE* in, std::FILE* out, uint64_t count);

// 64-bit positions, also in the 32-bit Windows build.
bool seek_to(std::FILE* f, uint64_t position);
// The length of an open file, or -1 when it cannot be told.
int64_t file_length(std::FILE* f);
