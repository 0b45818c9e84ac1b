#include "base/console.h"
#include "base/run_state.h"
#include "download/printer_commands.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/trace.h"
#include "resources/resource_files.h"
#include "resources/resource_senders.h"

namespace {
// A 1-bit BMP: file header, information header and the two-entry palette.
constexpr size_t BMP_HEADER_BYTES = 62;
constexpr uint8_t BITMAP_STORE = 0x34;
constexpr uint8_t BITMAP_SAVE = 0x69;
// Three command bytes plus four length bytes. The serial path splits the command here, so the dots
// count pixel bytes alone.
constexpr size_t STORE_HEADER_LENGTH = 7;
constexpr size_t BMP_DOT_EVERY = 5000;
constexpr uint32_t SAVE_WAIT_MS = 5000;
constexpr uint8_t SAVE_COMMAND[] = {GS, GS, BITMAP_SAVE};
}  // namespace

void send_bmp_files(uint32_t product, int index) {
    RunState& rs = run_state();
    for (const std::string& name : rs.bmp_files) {
        auto pixels = read_resource_file(name, BITMAP_BUFFER_SIZE, BMP_HEADER_BYTES);
        if (!pixels) return;
        std::vector<uint8_t> command{GS, GS, BITMAP_STORE};
        uint32_t n = static_cast<uint32_t>(pixels->size());
        for (int shift = 0; shift < 32; shift += 8) command.push_back(static_cast<uint8_t>(n >> shift));
        for (uint8_t b : *pixels) command.push_back(static_cast<uint8_t>(~b));

        {
            Link& link = the_link();
            LinkUnit unit(product, index);
            // Nothing was sent: no "Done" for it.
            if (!unit.is_open()) {
                unit_not_opened();
                continue;
            }
            con_printf("Sending BMP file %s", name.c_str());
            con_flush();
            trace_note(TraceNote::COMMAND, "bitmap %s", name.c_str());
            link.send_in_pieces(command.data(), command.size(),
                                {.lead = STORE_HEADER_LENGTH, .dot_every = BMP_DOT_EVERY});
            con_printf("...Done, Now Saving in Flash\n");
            con_flush();
            trace_note(TraceNote::COMMAND, "save the bitmap in flash");
            link.send_command(SAVE_COMMAND, sizeof SAVE_COMMAND);
        }
        wait_ms(SAVE_WAIT_MS);
    }
}
