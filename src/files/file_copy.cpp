/*
 * Moves file data in chunks and handles positions and lengths as 64-bit values on either platform.
 */
#include "files/file_copy.h"

#include <vector>

namespace {
// Parts can be megabytes long; they go through this much memory at a time.
constexpr size_t COPY_CHUNK = 65536;
}  // namespace

CopyResult copy_file_bytes(std::FILE* in, std::FILE* out, uint64_t count) {
    std::vector<uint8_t> buffer(COPY_CHUNK);
    CopyResult result = COPY_OK;
    while (count > 0) {
        // A count of 70000 is read as 65536 bytes, then 4464.
        size_t want = count < COPY_CHUNK ? static_cast<size_t>(count) : COPY_CHUNK;
        size_t got = std::fread(buffer.data(), 1, want, in);
        if (out && result == COPY_OK && std::fwrite(buffer.data(), 1, got, out) != got) result = COPY_WRITE_FAILED;
        // Running out of input takes precedence over an earlier write failure.
        if (got < want) return COPY_INPUT_ENDED;
        count -= got;
    }
    return result;
}

bool seek_to(std::FILE* f, uint64_t position) {
#if defined(_WIN32)
    return _fseeki64(f, static_cast<__int64>(position), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

// Leaves the position at the end of the file, so a caller must seek before reading again.
int64_t file_length(std::FILE* f) {
#if defined(_WIN32)
    if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
    return _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    return ftello(f);
#endif
}
