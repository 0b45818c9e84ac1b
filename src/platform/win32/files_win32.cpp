#include <windows.h>

#include <ctime>

#include "platform/win32/win32_platform.h"

namespace {
// FILETIME counts 100 ns steps since 1601; time_t seconds since 1970.
constexpr unsigned long long FILETIME_TICKS_PER_SECOND = 10000000ULL;
constexpr unsigned long long FILETIME_UNIX_EPOCH_SECONDS = 11644473600ULL;

std::time_t to_time_t(const FILETIME& ft) {
    unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<std::time_t>(ticks / FILETIME_TICKS_PER_SECOND - FILETIME_UNIX_EPOCH_SECONDS);
}
}  // namespace

std::vector<FileEntry> Win32Platform::find_files(const std::string& pattern) {
    // FindFirstFile already ignores case and lists in the file system's order.
    std::vector<FileEntry> found;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        found.push_back({data.cFileName, size, to_time_t(data.ftLastWriteTime)});
    } while (FindNextFileA(h, &data));
    FindClose(h);
    return found;
}

std::string Win32Platform::format_local_time(std::time_t t) {
    char text[64] = "";
    if (std::tm* tm = std::localtime(&t)) std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", tm);
    return text;
}
