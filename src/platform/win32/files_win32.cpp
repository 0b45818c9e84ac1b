#include <windows.h>

#include <algorithm>
#include <ctime>

#include "platform/native_platform.h"
#include "platform/wildcard.h"

namespace {
// FILETIME counts 100 ns steps since 1601; time_t seconds since 1970.
constexpr unsigned long long FILETIME_TICKS_PER_SECOND = 10000000ULL;
constexpr unsigned long long FILETIME_UNIX_EPOCH_SECONDS = 11644473600ULL;

std::time_t to_time_t(const FILETIME& ft) {
    unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    unsigned long long seconds = ticks / FILETIME_TICKS_PER_SECOND;
    // A time before 1970 would wrap around to the far future.
    if (seconds < FILETIME_UNIX_EPOCH_SECONDS) return 0;
    return static_cast<std::time_t>(seconds - FILETIME_UNIX_EPOCH_SECONDS);
}
}  // namespace

std::vector<FileEntry> NativePlatform::find_files(const std::string& pattern) {
    std::vector<FileEntry> found;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // FindFirstFile also matches the 8.3 short names ("*.BIN" finds "x.BINARY"
        // through X~1.BIN); only the long name counts.
        if (!wildcard_match(pattern, data.cFileName)) continue;
        uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        found.push_back({data.cFileName, size, to_time_t(data.ftLastWriteTime)});
    } while (FindNextFileA(h, &data));
    FindClose(h);
    // NTFS lists by name already; FAT lists in creation order, so sort for one order everywhere.
    std::sort(found.begin(), found.end(),
              [](const FileEntry& a, const FileEntry& b) { return file_name_less(a.name, b.name); });
    return found;
}

std::string NativePlatform::format_local_time(std::time_t t) {
    char text[64] = "";
    if (std::tm* tm = std::localtime(&t)) std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", tm);
    return text;
}
