#include <sys/utsname.h>

#include <cstring>

#include "platform/posix/posix_platform.h"

namespace {
PosixPlatform the_posix_platform;
}

Platform& native_platform() {
    return the_posix_platform;
}

bool PosixPlatform::os_is_64bit() {
    // The kernel's machine name, so a 32-bit build on a 64-bit system says so too.
    utsname u{};
    if (uname(&u) != 0) return sizeof(void*) == 8;
    return std::strstr(u.machine, "64") != nullptr || std::strcmp(u.machine, "s390x") == 0;
}
