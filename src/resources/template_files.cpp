/*
 * Sends the template files named in the run state to the unit the Link now stands for, one after
 * another, each as text in pieces with a trace note.
 */
#include "base/console.h"
#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/trace.h"
#include "resources/resource_files.h"
#include "resources/resource_senders.h"

namespace {
constexpr uint32_t USB_PIECE_WAIT_MS = 50;
constexpr uint32_t USB_TEMPLATE_DONE_WAIT_MS = 1000;
}  // namespace

void send_template_files() {
    RunState& rs = run_state();
    Link& link = the_link();
    for (const std::string& name : rs.template_files) {
        // The pair gives the serial value first, then the USB one: serial takes the text whole,
        // USB stops at 64000 bytes.
        auto text = read_text_file(name, link.pick<size_t>({SIZE_MAX, GRAPHIC_BUFFER_SIZE}));
        if (!text) return;
        con_printf("Sending Template file %s\n", name.c_str());
        con_flush();
        trace_note(TraceNote::COMMAND, "template %s", name.c_str());
        link.send_in_pieces(text->data(), text->size(), {.echo = true, .usb_piece_wait_ms = USB_PIECE_WAIT_MS});
        uint32_t done_wait = link.pick<uint32_t>({0, USB_TEMPLATE_DONE_WAIT_MS});
        if (done_wait) wait_ms(done_wait);
    }
}
