#include <windows.h>

#include <string>

#include "platform/files.h"

// Windows has no file size signal: a full disk or a quota is a failed write already.
void hold_file_size_signal() {}
void release_file_size_signal() {}

std::string system_description() {
    // GetVersionEx is told the truth only with a manifest; the kernel's own file version is not needed here.
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    bool wide = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    return wide ? "Windows (32-bit program on a 64-bit system)" : "Windows (32-bit)";
}

std::string working_directory() {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetCurrentDirectoryA(sizeof path, path);
    return n > 0 && n < sizeof path ? path : "";
}
