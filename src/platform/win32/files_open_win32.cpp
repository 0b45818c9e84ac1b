#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/files.h"

namespace {
std::FILE* stream_of(HANDLE h, int flags, const char* mode) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}
}  // namespace

std::FILE* open_regular_file(const std::string& name) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Pipes and devices (CON, COM1, \\.\pipe\...) are not images.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return nullptr;
    }
    return stream_of(h, _O_RDONLY | _O_BINARY, "rb");
}

std::FILE* create_new_file(const std::string& name) {
    // CREATE_NEW fails on any existing name; with FILE_FLAG_OPEN_REPARSE_POINT a
    // link counts as existing itself and is never followed.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = stream_of(h, _O_WRONLY | _O_BINARY, "wb");
    if (!f) DeleteFileA(name.c_str());
    return f;
}

bool remove_file(const std::string& name) {
    // DeleteFileA removes a file or a file link, never a directory.
    return DeleteFileA(name.c_str()) != 0;
}

bool slash_begins_paths() {
    return false;
}

void keep_standard_streams_open() {
    // A console program always has its three handles (possibly the null device).
}

bool truncate_open_file(std::FILE* file, uint64_t length) {
    return _chsize_s(_fileno(file), static_cast<__int64>(length)) == 0;
}
