#include <windows.h>

#include "platform/native_platform.h"

namespace {
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
}  // namespace

bool NativePlatform::os_is_64bit() {
    // Looked up at run time: older systems have no IsWow64Process.
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (!kernel) return false;
    auto is_wow64 =
        reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
    if (!is_wow64) return false;
    BOOL result = FALSE;
    is_wow64(GetCurrentProcess(), &result);
    return result == TRUE;
}

// Windows grants the units through their drivers; no rules file comes into it.
UsbRulesFile NativePlatform::usb_rules_file() {
    return {};
}
