#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "platform/files.h"

namespace {
int holders = 0;
struct sigaction before {};
}  // namespace

void hold_file_size_signal() {
    if (holders++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &before);
}

void release_file_size_signal() {
    if (holders == 0 || --holders > 0) return;
    sigaction(SIGXFSZ, &before, nullptr);
}

std::string system_description() {
    utsname u{};
    if (uname(&u) != 0) return "POSIX";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

std::string working_directory() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? path : "";
}
