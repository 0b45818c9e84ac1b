// The .pkg entry reader on any bytes: lines stay within their limits, and a name the
// reader lets through can only be a plain file of the current directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "files/file_copy.h"
#include "files/pkg_reader.h"

namespace {
void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_plain_name(const std::string& name) {
    check(!name.empty() && name != "." && name != "..");
    check(name.find_first_of("/\\:") == std::string::npos);
    std::filesystem::path p(name);
    check(!p.is_absolute() && !p.has_parent_path() && p.filename() == name);
    for (char c : name) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    for (;;) {
        PkgEntry entry;
        const char* problem = nullptr;
        PkgRead read = pkg_read_entry(in, entry, problem);
        if (read == PKG_END) break;
        if (read == PKG_BAD) {
            check(problem != nullptr);
            break;
        }
        check(entry.name.size() <= PKG_NAME_LINE_MAX - 2 && entry.length <= 99999);
        if (pkg_name_problem(entry.name) == nullptr) check_plain_name(entry.name);
        if (copy_file_bytes(in, nullptr, entry.length) != COPY_OK) break;
        std::fgetc(in);
        std::fgetc(in);
    }
    std::fclose(in);
    return 0;
}
