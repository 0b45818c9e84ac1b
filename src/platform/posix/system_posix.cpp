#include <sys/utsname.h>

#include <cstring>

#include "platform/native_platform.h"

bool NativePlatform::os_is_64bit() {
    // The kernel's machine name, so a 32-bit build on a 64-bit system says so too.
    utsname u{};
    if (uname(&u) != 0) return sizeof(void*) == 8;
    return std::strstr(u.machine, "64") != nullptr || std::strcmp(u.machine, "s390x") == 0;
}
