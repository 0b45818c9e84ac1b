#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace {
Win32Platform the_win32_platform;
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
}  // namespace

Platform& native_platform() {
    return the_win32_platform;
}

bool Win32Platform::os_is_64bit() {
    // Looked up at run time: older systems have no IsWow64Process.
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (!kernel) return false;
    auto is_wow64 = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
    if (!is_wow64) return false;
    BOOL result = FALSE;
    is_wow64(GetCurrentProcess(), &result);
    return result == TRUE;
}
