// Console text of the utility, formatted with the exact printf formats of its messages.
#pragma once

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
// Reads and drops the rest of the current line.
void con_discard_line();
