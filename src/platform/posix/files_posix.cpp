/*
 * Lists the current directory's regular files that match a pattern, sorted by name, and formats
 * times as text.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "platform/native_platform.h"
#include "platform/wildcard.h"

std::vector<FileEntry> NativePlatform::find_files(const std::string& pattern) {
    std::vector<FileEntry> found;
    DIR* dir = opendir(".");
    if (!dir) return found;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (!wildcard_match(pattern, name)) continue;
        struct stat st {};
        // stat follows links, so a link to a regular file counts, with its target's size and time;
        // a dangling one is skipped.
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back({name, static_cast<uint64_t>(st.st_size), st.st_mtime});
    }
    closedir(dir);
    // readdir promises no order of its own.
    std::sort(found.begin(), found.end(),
              [](const FileEntry& a, const FileEntry& b) { return file_name_less(a.name, b.name); });
    return found;
}

std::string NativePlatform::format_local_time(std::time_t t) {
    std::tm tm{};
    char text[64] = "";
    // A failed conversion leaves the text empty.
    if (localtime_r(&t, &tm)) std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &tm);
    return text;
}
