#include "resources/caret_commands.h"

#include <cstring>

#include "link/delay.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "platform/trace.h"

void enter_caret_mode() {
    the_link().send_caret_escape();
}

void caret_send(const char* text, unsigned prefix_length, uint32_t wait) {
    trace_note(TraceNote::COMMAND, "caret command");
    send_command_prefix(prefix_length);
    for (size_t i = 0, n = std::strlen(text); i < n; ++i) link_send_byte(static_cast<uint8_t>(text[i]));
    wait_ms(wait);
}
