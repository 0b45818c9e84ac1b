// Changing the serial line's rate and parity while a unit is being worked on.
#pragma once

#include <cstdint>

// Sets the serial line to this rate; a refusal is reported on the console.
// Over USB there is no line rate to set: true.
bool set_download_baud(uint32_t baud);
// Reports a rate the port did not take: the PC's refusal, or a line that went
// away (a unit that did not come back from its restart).
void report_refused_baud(uint32_t baud);
