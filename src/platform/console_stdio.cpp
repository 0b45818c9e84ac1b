// The console members both backends share: standard C streams.
#include <cstdio>

#include "platform/native_platform.h"

void NativePlatform::console_write(ConsoleStream stream, const char* text, size_t length) {
    std::fwrite(text, 1, length, stream == CONSOLE_STDERR ? stderr : stdout);
}

void NativePlatform::console_flush() {
    std::fflush(stdout);
    std::fflush(stderr);
}

int NativePlatform::console_read_char() {
    int c = std::getchar();
    return c == EOF ? CONSOLE_EOF : c;
}
