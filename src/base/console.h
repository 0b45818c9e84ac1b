// Console text of the utility, formatted with the exact printf formats of its messages.
#pragma once

#include <cstddef>
#include <string>

#if defined(__MINGW32__)
#define PF_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define PF_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define PF_PRINTF(fmt_index, first_arg)
#endif

void con_printf(const char* format, ...) PF_PRINTF(1, 2);
// Standard error, for the one warning that goes there.
void con_eprintf(const char* format, ...) PF_PRINTF(1, 2);
void con_write(const std::string& text);
void con_flush();
// One character of a line (the operator presses Enter); CONSOLE_EOF at the end of input.
int con_read_char();
// One key without echo; CONSOLE_EOF at the end of input.
int con_read_key();
// Ends a progress line (one that closed with "\r") so the next text does not
// overwrite it half-way.
void con_end_progress_line();
// Ends the current line of standard output, if text is standing on it.
void con_end_line();
// Longest line of operator input read as one line: a longer one ends there.
inline constexpr size_t CONSOLE_LINE_MAX = 4096;
// Reads and drops the rest of the current line (at most CONSOLE_LINE_MAX bytes).
void con_discard_line();
