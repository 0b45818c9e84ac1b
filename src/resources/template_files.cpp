#include "base/console.h"
#include "base/run_state.h"
#include "base/shown_name.h"
#include "link/delay.h"
#include "link/link.h"
#include "resources/caret_commands.h"
#include "resources/resource_files.h"
#include "resources/resource_senders.h"

namespace {
constexpr uint32_t USB_PIECE_WAIT_MS = 50;
constexpr uint32_t USB_TEMPLATE_DONE_WAIT_MS = 1000;
}  // namespace

void send_template_files() {
    RunState& rs = run_state();
    for (const std::string& name : rs.template_files) {
        bool usb = rs.link_kind == LINK_USB;
        auto text = read_text_file(name, usb ? GRAPHIC_BUFFER_SIZE : SIZE_MAX);
        if (!text) return;
        con_printf("Sending Template file %s\n", shown_name(name).c_str());
        con_flush();
        if (usb) {
            usb_write_in_pieces(rs.usb_device, text->data(), text->size(), USB_PIECE_WAIT_MS);
            wait_ms(USB_TEMPLATE_DONE_WAIT_MS, "for the printer to store the template");
        } else {
            for (uint8_t c : *text) {
                link_send_byte(c);
                con_printf("%c", c);
            }
            con_flush();
        }
    }
}
