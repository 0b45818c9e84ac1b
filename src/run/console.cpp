/*
 * Formats console text by printf rules and passes it, like flushes and reads, to the platform
 * object. con_printf and con_eprintf differ just in the stream they name and share
 * write_formatted.
 */
#include "run/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/platform.h"

namespace {
void write_formatted(ConsoleStream stream, const char* format, va_list args) {
    char small[512];
    va_list copy;
    // vsnprintf uses up the list it is given, so the copy measures and args stays fresh for a
    // second pass.
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;
    // The length leaves out the terminator: 511 characters fit in small, 512 need a vector of 513.
    if (static_cast<size_t>(length) < sizeof small) {
        platform().console_write(stream, small, static_cast<size_t>(length));
        return;
    }
    std::vector<char> big(static_cast<size_t>(length) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    platform().console_write(stream, big.data(), static_cast<size_t>(length));
}
}  // namespace

void con_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_formatted(CONSOLE_STDOUT, format, args);
    va_end(args);
}

void con_eprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_formatted(CONSOLE_STDERR, format, args);
    va_end(args);
}

void con_write(const std::string& text) {
    platform().console_write(CONSOLE_STDOUT, text.data(), text.size());
}

void con_flush() {
    platform().console_flush();
}

int con_read_char() {
    return platform().console_read_char();
}

int con_read_key() {
    return platform().console_read_key();
}

void con_discard_line() {
    // End of input has to stop the loop too, or it would never see a newline.
    for (int c = con_read_char(); c != '\n' && c != CONSOLE_EOF; c = con_read_char()) {
    }
}
