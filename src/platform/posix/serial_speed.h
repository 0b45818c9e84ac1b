// Baud rates without a B-constant. Kept apart from <termios.h>: the kernel's
// own termios declarations that carry any rate clash with the C library's.
#pragma once

#include <cstdint>

// Sets both directions of the tty on fd to exactly rate; false where the system cannot.
bool set_exact_speed(int fd, uint32_t rate);
