#include "resources/resource_download.h"

#include <vector>

#include "base/console.h"
#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "resources/caret_commands.h"
#include "resources/resource_senders.h"
#include "usb/usb_devices.h"

namespace {
constexpr uint32_t SERIAL_SETTLE_MS = 4000;
constexpr uint32_t UNIT_WALK_SETTLE_MS = 6000;
constexpr uint32_t UNIT_WALK_DONE_WAIT_MS = 8000;
constexpr uint32_t BEGIN_TEMPLATES_WAIT_DSP_MS = 2000;
constexpr uint32_t BEGIN_TEMPLATES_WAIT_FX_MS = 12000;
constexpr uint32_t END_TEMPLATES_WAIT_FX_MS = 12000;
constexpr unsigned BEGIN_TEMPLATES_PREFIX = 9;
constexpr unsigned END_TEMPLATES_PREFIX = 6;

// Thrown inside download_resources when more than one printer type is on USB:
// this kind and every later kind are skipped.
struct SeveralTypes {};

// Back to the rate the unit was found at; the caller chooses the parity.
void restore_search_baud() {
    RunState& rs = run_state();
    rs.serial_settings.baud_rate = rs.search_baud;
    // What follows goes at a rate the unit does not read: it cannot count as sent.
    if (!link_apply_settings()) {
        con_printf("\nERROR!\a Failed changing baud rate back to %u on PC!\n", rs.search_baud);
        rs.download_failed = true;
    }
    wait_ms(SERIAL_SETTLE_MS);
}

// The units of the one printer type on USB; calls serve(product, index) for each.
// False when there was none to serve.
template <typename Serve>
bool usb_unit_walk(const char* no_unit_message, Serve serve) {
    // Each way of finding no unit to serve leaves the kind unsent: the run fails.
    RunState& rs = run_state();
    wait_ms(UNIT_WALK_SETTLE_MS);
    if (usb_count_devices(PRINTER_VENDOR_ID, 0) <= 0) {
        con_printf("%s", no_unit_message);
        rs.download_failed = true;
        return false;
    }
    std::vector<uint32_t> types;
    int count = 0;
    for (const UsbUnitKind& row : USB_UNIT_KINDS) {
        if (row.vendor != PRINTER_VENDOR_ID || !row.name) continue;
        int n = usb_count_devices(PRINTER_VENDOR_ID, row.product);
        if (n > 0) {
            con_printf("Found %u %s\n", static_cast<unsigned>(n), row.name);
            con_flush();
            types.push_back(row.product);
            count = n;
        }
    }
    if (types.size() > 1) {
        con_printf(
            "\nFound more than 1 type of Corvanta Printers connected to the USB Ports\n"
            "Please disconnect all the other units and restart\n");
        rs.download_failed = true;
        throw SeveralTypes{};
    }
    if (types.empty()) {
        con_printf("ERROR, can't find printer anymore....\n");
        rs.download_failed = true;
        return false;
    }
    for (int i = 0; i < count; ++i) serve(types[0], i);
    return true;
}

void templates_to_open_unit() {
    enter_caret_mode();
    caret_send(CARET_BEGIN_TEMPLATES, BEGIN_TEMPLATES_PREFIX,
               run_state().unit.dsp ? BEGIN_TEMPLATES_WAIT_DSP_MS : BEGIN_TEMPLATES_WAIT_FX_MS);
    // A serial unit is switched to caret commands once more before the text.
    if (the_link().pick<bool>({true, false})) enter_caret_mode();
    send_template_files();
    caret_send(CARET_END_TEMPLATES, END_TEMPLATES_PREFIX, run_state().unit.dsp ? 0 : END_TEMPLATES_WAIT_FX_MS);
}

void templates_to_usb_unit(uint32_t product, int index) {
    LinkUnit unit(product, index);
    if (!unit.is_open()) {
        unit_not_opened();
        return;
    }
    templates_to_open_unit();
}

// One kind to the USB units: the chosen device (index + 1; 0: the -D unit, if
// any), or every unit of the type present.
template <typename Send>
void usb_block(uint32_t product, int device, const char* no_unit_message, bool wait_after_walk, Send send) {
    if (device <= 0) device = run_state().options.usb_device_number;
    if (device > 0) {
        send(product, device - 1);
    } else if (usb_unit_walk(no_unit_message, send) && wait_after_walk) {
        wait_ms(UNIT_WALK_DONE_WAIT_MS);
    }
}

void pcx_block(uint32_t product, int device) {
    RunState& rs = run_state();
    if (!the_link().reaches_units_by_index()) {
        rs.serial_settings.parity = line_parity();
        restore_search_baud();
        enter_caret_mode();
        send_pcx_files(0, 0);
        return;
    }
    if (rs.options.usb_device_number > 0)
        con_printf("MyDevice=%u\n", static_cast<unsigned>(rs.options.usb_device_number));
    usb_block(product, device, "\nERROR!\a Downloading PCX\n", true, send_pcx_files);
}

void template_block(uint32_t product, int device) {
    if (!the_link().reaches_units_by_index()) {
        restore_search_baud();
        templates_to_open_unit();
        return;
    }
    usb_block(product, device, "\nERROR!\a Downloading Templates\n", false, templates_to_usb_unit);
}

template <typename Send>
void file_block(uint32_t product, int device, const char* no_unit_message, Send send) {
    if (!the_link().reaches_units_by_index()) {
        restore_search_baud();
        send(0, 0);
        return;
    }
    usb_block(product, device, no_unit_message, true, send);
}
}  // namespace

void download_resources(uint32_t product, int device) {
    RunState& rs = run_state();
    bool any = rs.have_pcx || rs.have_templates || rs.have_bmp || rs.have_dat;
    // Nothing would reach a unit whose line went away, and "Done" would be a lie.
    if (any && link_line_lost()) {
        con_printf("ERROR!\a The unit did not answer: its line went away, no resources were sent\n");
        con_flush();
        rs.download_failed = true;
        return;
    }
    try {
        if (rs.have_pcx) {
            pcx_block(product, device);
            con_flush();
        }
        if (rs.have_templates) {
            template_block(product, device);
            con_flush();
        }
        if (rs.have_bmp) {
            file_block(product, device, "\nERROR!\a Downloading BMPs\n", send_bmp_files);
            con_flush();
        }
        if (rs.have_dat) {
            file_block(product, device, "\nERROR!\a Sending DAT Files\n", send_dat_files);
            con_flush();
        }
    } catch (const SeveralTypes&) {
        con_flush();
    }
}
