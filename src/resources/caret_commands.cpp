#include "resources/caret_commands.h"

#include <cstring>

#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "usb/usb_transfer.h"

void enter_caret_mode() {
    RunState& rs = run_state();
    if (rs.link_kind == LINK_USB) {
        usb_write(rs.usb_device, CARET_ESCAPE, CARET_ESCAPE_USB_LENGTH);
        if (!is_dsp_unit(rs)) wait_ms(CARET_ESCAPE_WAIT_MS, CARET_MODE_WAIT_TEXT);
        return;
    }
    for (int i = 0; i < CARET_ESCAPE_SERIAL_REPEATS; ++i) {
        send_command_prefix(CARET_ESCAPE_SERIAL_LENGTH);
        link_send(CARET_ESCAPE, CARET_ESCAPE_SERIAL_LENGTH);
        wait_ms(CARET_ESCAPE_WAIT_MS, CARET_MODE_WAIT_TEXT);
    }
}

void caret_send(const char* text, unsigned prefix_length, uint32_t wait) {
    send_command_prefix(prefix_length);
    for (size_t i = 0, n = std::strlen(text); i < n; ++i) link_send_byte(static_cast<uint8_t>(text[i]));
    wait_ms(wait, "for the printer to take the command");
}
