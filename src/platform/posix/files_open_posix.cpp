#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace {
constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask
constexpr int STANDARD_STREAMS = 3;
}  // namespace

std::FILE* open_regular_file(const std::string& name) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

std::FILE* create_new_file(const std::string& name) {
    // O_EXCL fails on any existing name, a link included; O_NOFOLLOW says so twice.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(name.c_str());
    }
    return f;
}

bool remove_file(const std::string& name) {
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    return unlink(name.c_str()) == 0;
}

bool slash_begins_paths() {
    return true;
}

void keep_standard_streams_open() {
    for (int fd = 0; fd < STANDARD_STREAMS; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

bool truncate_open_file(std::FILE* file, uint64_t length) {
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}
