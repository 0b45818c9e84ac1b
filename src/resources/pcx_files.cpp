#include <string>

#include "base/console.h"
#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/trace.h"
#include "resources/caret_commands.h"
#include "resources/resource_files.h"
#include "resources/resource_senders.h"

namespace {
constexpr uint32_t ERASE_SETTLE_MS = 1000;
constexpr uint32_t ERASE_WAIT_DSP_SERIAL_MS = 1000;
constexpr uint32_t ERASE_WAIT_DSP_USB_MS = 2000;
constexpr uint32_t ERASE_WAIT_FX_MS = 12000;
constexpr uint32_t HEADER_WAIT_USB_MS = 1000;
constexpr uint32_t STORE_WAIT_DSP_MS = 2000;
constexpr uint32_t STORE_WAIT_FX_MS = 15000;
constexpr size_t PCX_DOT_EVERY = 1000;
constexpr char FIRST_GRAPHIC_ID = 'D';

// A wait of no length is no wait (it would still be a step of its own).
void wait_if_any(uint32_t ms) {
    if (ms) wait_ms(ms);
}
}  // namespace

void send_pcx_files(uint32_t product, int index) {
    RunState& rs = run_state();
    Link& link = the_link();
    con_printf("First erase all existing graphics, please wait...\n");
    con_flush();
    wait_ms(ERASE_SETTLE_MS);
    {
        LinkUnit unit(product, index);
        // A unit that does not open gets none of the files: say so rather than report them sent.
        if (!unit.is_open()) {
            unit_not_opened();
            con_flush();
            return;
        }
        enter_caret_mode();
        trace_note(TraceNote::COMMAND, "erase all graphics");
        link.send_command(CARET_ERASE_GRAPHICS);
    }
    wait_ms(rs.unit.dsp ? link.pick<uint32_t>({ERASE_WAIT_DSP_SERIAL_MS, ERASE_WAIT_DSP_USB_MS}) : ERASE_WAIT_FX_MS);

    char id = FIRST_GRAPHIC_ID;
    for (size_t i = 0; i < rs.pcx_files.count(); ++i) {
        const std::string& name = rs.pcx_files[i];
        auto data = read_resource_file(name, GRAPHIC_BUFFER_SIZE);
        if (!data) return;
        // A name like "k_logo.pcx" chooses its own id; the next files count on from it.
        if (name.size() > 1 && name[1] == '_') {
            id = name[0];
        } else if (i > 0) {
            id = static_cast<char>(id + 1);
        }
        std::string header = std::string("^l|A|F|") + id + "|" + std::to_string(data->size()) + "|";
        {
            LinkUnit unit(product, index);
            if (!unit.is_open()) {
                unit_not_opened();
                con_flush();
                continue;
            }
            enter_caret_mode();
            trace_note(TraceNote::COMMAND, "graphic %s: header", name.c_str());
            link.send_command(header);
            con_printf("Sending PCX file %s", name.c_str());
            con_flush();
            if (!rs.unit.dsp) wait_if_any(link.pick<uint32_t>({0, HEADER_WAIT_USB_MS}));
            trace_note(TraceNote::COMMAND, "graphic %s", name.c_str());
            link.send_in_pieces(data->data(), data->size(), {.dot_every = PCX_DOT_EVERY});
            trace_note(TraceNote::COMMAND, "end of graphic");
            link.send_command("|^");
        }
        con_printf("...Done\n");
        con_flush();
        wait_ms(rs.unit.dsp ? STORE_WAIT_DSP_MS : STORE_WAIT_FX_MS);
    }
}
