#include "base/console.h"
#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/trace.h"
#include "resources/resource_files.h"
#include "resources/resource_senders.h"

namespace {
constexpr size_t DAT_DOT_EVERY = 5000;
constexpr uint32_t DAT_WAIT_MS = 5000;
}  // namespace

void send_dat_files(uint32_t product, int index) {
    RunState& rs = run_state();
    for (const std::string& name : rs.dat_files) {
        // The file holds printer commands as they are to be sent; nothing frames them.
        auto data = read_resource_file(name, BITMAP_BUFFER_SIZE);
        if (!data) return;
        {
            LinkUnit unit(product, index);
            // Nothing was sent: no "Done" for it.
            if (!unit.is_open()) {
                unit_not_opened();
                continue;
            }
            con_printf("Sending DAT file %s", name.c_str());
            con_flush();
            trace_note(TraceNote::COMMAND, "data file %s", name.c_str());
            the_link().send_in_pieces(data->data(), data->size(), {.dot_every = DAT_DOT_EVERY});
        }
        con_printf("...Done\n");
        con_flush();
        wait_ms(DAT_WAIT_MS);
    }
}
