#include <string>

#include "base/console.h"
#include "base/run_state.h"
#include "base/shown_name.h"
#include "link/delay.h"
#include "link/link.h"
#include "resources/caret_commands.h"
#include "resources/resource_files.h"
#include "resources/resource_senders.h"
#include "usb/usb_transfer.h"

namespace {
constexpr uint32_t ERASE_SETTLE_MS = 1000;
constexpr uint32_t ERASE_WAIT_DSP_SERIAL_MS = 1000;
constexpr uint32_t ERASE_WAIT_DSP_USB_MS = 2000;
constexpr uint32_t ERASE_WAIT_FX_MS = 12000;
constexpr uint32_t HEADER_WAIT_USB_MS = 1000;
constexpr uint32_t STORE_WAIT_DSP_MS = 2000;
constexpr uint32_t STORE_WAIT_FX_MS = 15000;
constexpr const char* ERASE_WAIT_TEXT = "for the printer to erase its graphics";
constexpr size_t PCX_DOT_EVERY = 1000;
constexpr char FIRST_GRAPHIC_ID = 'D';

void send_text(const std::string& text) {
    for (char c : text) link_send_byte(static_cast<uint8_t>(c));
}
}  // namespace

void send_pcx_files(uint32_t product, int index) {
    RunState& rs = run_state();
    bool usb = rs.link_kind == LINK_USB;
    con_printf("First erase all existing graphics, please wait...\n");
    con_flush();
    wait_ms(ERASE_SETTLE_MS, "before the graphics are erased");
    if (usb) {
        {
            UsbUnitSession unit(product, index);
            // A unit that does not open gets none of the files: say so rather than report them sent.
            if (!unit.is_open()) {
                con_printf("%s", USB_UNIT_NOT_OPENED);
                con_flush();
                return;
            }
            enter_caret_mode();
            usb_write(rs.usb_device, reinterpret_cast<const uint8_t*>(CARET_ERASE_GRAPHICS),
                      sizeof CARET_ERASE_GRAPHICS - 1);
        }
        wait_ms(is_dsp_unit(run_state()) ? ERASE_WAIT_DSP_USB_MS : ERASE_WAIT_FX_MS, ERASE_WAIT_TEXT);
    } else {
        enter_caret_mode();
        send_text(CARET_ERASE_GRAPHICS);
        wait_ms(is_dsp_unit(run_state()) ? ERASE_WAIT_DSP_SERIAL_MS : ERASE_WAIT_FX_MS, ERASE_WAIT_TEXT);
    }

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
        if (usb) {
            UsbUnitSession unit(product, index);
            if (!unit.is_open()) {
                con_printf("%s", USB_UNIT_NOT_OPENED);
                con_flush();
                continue;
            }
            enter_caret_mode();
            usb_write(rs.usb_device, reinterpret_cast<const uint8_t*>(header.data()), header.size());
            con_printf("Sending PCX file %s", shown_name(name).c_str());
            con_flush();
            if (!is_dsp_unit(run_state())) wait_ms(HEADER_WAIT_USB_MS, "for the printer to take the header");
            usb_write_in_pieces(rs.usb_device, data->data(), data->size());
            usb_write(rs.usb_device, reinterpret_cast<const uint8_t*>("|^"), 2);
        } else {
            enter_caret_mode();
            send_text(header);
            con_printf("Sending PCX file %s", shown_name(name).c_str());
            con_flush();
            serial_send_with_dots(data->data(), data->size(), PCX_DOT_EVERY);
            send_text("|^");
        }
        con_printf("...Done\n");
        con_flush();
        wait_ms(is_dsp_unit(run_state()) ? STORE_WAIT_DSP_MS : STORE_WAIT_FX_MS,
                "for the printer to store the graphic");
    }
}
