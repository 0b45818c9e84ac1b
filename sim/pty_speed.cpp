// Apart from pty_server.cpp: the kernel's termios2 clashes with <termios.h>.
#include <cstdint>

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

uint32_t pty_speed(int fd) {
    struct termios2 t {};
    return ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}
#else
uint32_t pty_speed(int /*fd*/) {
    return 0;
}
#endif
