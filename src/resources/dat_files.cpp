#include "base/console.h"
#include "base/run_state.h"
#include "base/shown_name.h"
#include "link/delay.h"
#include "link/link.h"
#include "resources/caret_commands.h"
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
        if (rs.link_kind == LINK_USB) {
            UsbUnitSession unit(product, index);
            if (!unit.is_open()) {
                con_printf("%s", USB_UNIT_NOT_OPENED);
            } else {
                con_printf("Sending DAT file %s", shown_name(name).c_str());
                con_flush();
                usb_write_in_pieces(unit.handle(), data->data(), data->size());
            }
        } else {
            con_printf("Sending DAT file %s", shown_name(name).c_str());
            con_flush();
            serial_send_with_dots(data->data(), data->size(), DAT_DOT_EVERY);
        }
        con_printf("...Done\n");
        con_flush();
        wait_ms(DAT_WAIT_MS, "for the printer to store the data file");
    }
}
