#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/run_end.h"
#include "base/run_state.h"
#include "platform/platform.h"

namespace {
void write_out(ConsoleStream stream, const char* text, size_t length) {
    if (length == 0) return;
    if (stream == CONSOLE_STDOUT) {
        run_state().progress_line_open = text[length - 1] == '\r';
        run_state().line_open = text[length - 1] != '\n';
    }
    platform().console_write(stream, text, length);
}

void write_formatted(ConsoleStream stream, const char* format, va_list args) {
    char small[512];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets the copy and args stays fresh
    // for a second pass.
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;
    // The returned length leaves out the terminating zero: 511 characters still fit, 512 go to a
    // buffer of 513.
    if (static_cast<size_t>(length) < sizeof small) {
        write_out(stream, small, static_cast<size_t>(length));
        return;
    }
    std::vector<char> big(static_cast<size_t>(length) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    write_out(stream, big.data(), static_cast<size_t>(length));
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
    write_out(CONSOLE_STDOUT, text.data(), text.size());
}

void con_flush() {
    platform().console_flush();
}

// An interruption ends a wait for the operator (the read returns): the run ends there.
int con_read_char() {
    int c = platform().console_read_char();
    end_if_interrupted();
    return c;
}

int con_read_key() {
    int c = platform().console_read_key();
    end_if_interrupted();
    return c;
}

void con_end_progress_line() {
    // Writing the line feed clears both flags, so a second call adds nothing.
    if (run_state().progress_line_open) write_out(CONSOLE_STDOUT, "\n", 1);
}

void con_end_line() {
    if (run_state().line_open) write_out(CONSOLE_STDOUT, "\n", 1);
}

void con_discard_line() {
    // Bounded like a menu's answer line: input without line feeds must not hold the run.
    size_t read = 0;
    for (int c = con_read_char(); c != '\n' && c != CONSOLE_EOF && ++read < CONSOLE_LINE_MAX; c = con_read_char()) {
    }
}
