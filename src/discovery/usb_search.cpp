#include "discovery/usb_search.h"

#include <cstring>
#include <string>

#include "base/closing_question.h"
#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "discovery/boot_capacity.h"
#include "discovery/core_mode_units.h"
#include "discovery/download_mode_units.h"
#include "discovery/usb_unit_choice.h"
#include "discovery/usb_unit_roll.h"
#include "download/boot_download.h"
#include "download/download_mode.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/trace.h"
#include "resources/resource_download.h"
#include "usb/serial_id_query.h"
#include "usb/unit_kinds.h"
#include "usb/usb_driver_requests.h"

namespace {
constexpr uint16_t ANY_PRODUCT = 0;
constexpr uint32_t ERROR_MODE_EXTRA_WAIT_MS = 12000;
constexpr uint32_t NEW_BOOT_SETTLE_MS = 1000;
constexpr int RETURN_WAIT_TRIES = 30;
constexpr uint32_t RETURN_WAIT_STEP_MS = 1000;
// What a switched unit comes back as: a DSP unit (also a universal one or a DFU boot) or an FX unit in download mode.
constexpr std::initializer_list<uint16_t> DOWNLOAD_PRODUCTS = {PRODUCT_DSP_DOWNLOAD, PRODUCT_DSP_UNIVERSAL,
                                                               PRODUCT_DFU_BOOT, PRODUCT_FX_DOWNLOAD};

// Firmware of a version-checked kind from 1.11 on takes USB downloads.
constexpr size_t VERSION_AT = 9;
constexpr size_t MINOR_AT = 11;
constexpr unsigned VERSION_MAJOR_WEIGHT = 100;
constexpr unsigned OLDEST_USB_VERSION = 111;
constexpr char BELL = '\a';

// The run-time kind of product p; a product the table does not hold has no checks.
const UsbUnitKind& run_time_kind(uint16_t p) {
    static constexpr UsbUnitKind UNLISTED{};
    const UsbUnitKind* kind = find_unit_kind(PRINTER_VENDOR_ID, p);
    return kind ? *kind : UNLISTED;
}

// The kind whose DFU boot is looked for at rank, or null.
const UsbUnitKind* dfu_kind_at(uint8_t rank) {
    for (const UsbUnitKind& k : USB_UNIT_KINDS) {
        if (k.vendor == PRINTER_VENDOR_ID && k.dfu_rank == rank) return &k;
    }
    return nullptr;
}

bool something_to_send(const RunState& rs) {
    return rs.image_selected || rs.have_pcx || rs.have_bmp || rs.have_templates || rs.have_dat ||
           rs.boot_download_needed;
}

bool have_resources(const RunState& rs) {
    return rs.have_pcx || rs.have_templates || rs.have_bmp || rs.have_dat;
}

// Resources are all that goes to the run-time units.
bool resources_alone(const RunState& rs) {
    return (!rs.image_selected || rs.options.resources_only) && have_resources(rs);
}

unsigned decimal_at(const char* text, size_t at, size_t end) {
    unsigned v = 0;
    for (size_t i = at; i < end && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

// The version of the record as a number: 2.05 is 205, newer than 1.11.
unsigned record_version(const char* record) {
    return decimal_at(record, VERSION_AT, MINOR_AT) * VERSION_MAJOR_WEIGHT +
           decimal_at(record, MINOR_AT, STATUS_RECORD_LENGTH);
}

[[noreturn]] void more_than_one_type() {
    con_printf(
        "\nFound more than 1 type of Corvanta Printers connected to the USB Ports\n"
        "Please disconnect all the other units and restart\nPress Enter to Continue...\n");
    con_flush();
    con_read_char();
    end_run(EXIT_STATUS_FAILED);
}

// Whether the unit's serial number matched and it was switched into download mode (serial is then its number).
bool check_serial_number(std::string& serial) {
    RunState& rs = run_state();
    bool switched = false;
    if (usb_get_port_status(usb_link().unit()) != PORT_STATUS_READY) {
        con_printf("Found unit in error mode, cannot read serial ID\n");
    } else {
        char answer[SERIAL_ID_BUFFER] = {};
        trace_note(TraceNote::COMMAND, "serial number query");
        usb_link().send_quietly(SERIAL_ID_QUERY, sizeof SERIAL_ID_QUERY);
        usb_link().read(reinterpret_cast<uint8_t*>(answer), SERIAL_ID_LENGTH, SERIAL_ID_WAIT_MS);
        if (answer[0] != 0) {
            con_printf("Is serial %s = %s ?\n", answer, rs.options.printer_id.c_str());
        } else {
            con_printf("ERROR, CANNOT READ SERIAL NUMBER\n");
        }
        con_flush();
        if (rs.options.printer_id == answer) {
            con_printf("Found a match!\n");
            con_flush();
            switched = enter_download_mode();
            serial = answer;
        }
    }
    con_flush();
    return switched;
}

void check_firmware_version() {
    RunState& rs = run_state();
    rs.unit.dsp = true;
    char record[STATUS_RECORD_BUFFER] = {};
    usb_get_status_record(usb_link().unit(), record);
    con_printf("Verify version, it is V%.4s\n", record + VERSION_AT);
    if (record_version(record) < OLDEST_USB_VERSION) {
        con_printf("\nERROR %c, USB DOWNLOAD FOR DSP PRODUCTS, IS ONLY SUPPORTED FOR V1.11 and UP\n", BELL);
        con_printf("Please use a serial cable instead\n");
        con_printf("Press ENTER to continue\n");
        usb_link().close_unit();
        if (rs.delete_unpacked) delete_unpacked_files();
        con_flush();
        con_read_char();
        delete_temp_files();
        con_flush();
        end_run(EXIT_STATUS_FAILED);
    }
    con_flush();
}

// The unit restarted under another identity after the download-mode command
// and gets its boot; it is found where it is plugged in.
void new_boot_for(UsbPlace place) {
    usb_link().close_unit();
    if (usb_link().open_unit(PRINTER_VENDOR_ID, PRODUCT_DSP_DOWNLOAD,
                             usb_index_at(PRINTER_VENDOR_ID, PRODUCT_DSP_DOWNLOAD, place))) {
        download_dsp_boot();
        wait_ms(NEW_BOOT_SETTLE_MS);
        usb_link().close_unit();
        return;
    }
    // Where a restarted unit's DFU boot may be, in rank order.
    for (uint8_t rank = 1; const UsbUnitKind* kind = dfu_kind_at(rank); ++rank) {
        if (!usb_link().open_unit(PRINTER_VENDOR_ID, kind->product,
                                  usb_index_at(PRINTER_VENDOR_ID, kind->product, place)))
            continue;
        char record[DFU_RECORD_BUFFER] = {};
        usb_get_status_record(usb_link().unit(), record);
        if (!dfu_boot_ready(record)) dfu_boot_not_handled();
        download_dsp_boot();
        wait_ms(NEW_BOOT_SETTLE_MS);
        con_flush();
        return;
    }
    con_printf("\aError opening USB device!");
    con_flush();
}

// One run-time unit of product p: resources, serial number, checks, download
// mode; whether it was switched (then it is on the roll). index numbers it as
// the units were listed when the step began, at where it is listed now that
// the ones switched before it left.
bool take_run_time_unit(uint16_t p, int index, int at, UnitsAway& away) {
    RunState& rs = run_state();
    // What the unit is comes from its own checks below, not from the unit before it.
    rs.unit.identified(false);
    if (resources_alone(rs)) {
        download_resources(p);
        if (rs.options.resources_only && rs.options.usb_device_number >= 1) {
            delete_temp_files();
            end_run(pass_status());
        }
        return false;
    }
    UsbPlace place = usb_place_of(PRINTER_VENDOR_ID, p, at);
    // A unit that does not open is left as it is: nothing would reach it. It was to be flashed.
    if (!usb_link().open_unit(PRINTER_VENDOR_ID, p, at)) {
        con_eprintf("ERROR!\a %s could not be opened and is left as it is\n", usb_unit_name(index + 1, place).c_str());
        con_flush();
        rs.download_failed = true;
        return false;
    }
    bool switched = false;
    std::string serial;
    if (!rs.options.printer_id.empty()) {
        switched = check_serial_number(serial);
    } else {
        const UsbUnitKind& kind = run_time_kind(p);
        if (kind.version_checked) check_firmware_version();
        if (kind.boot_checked) check_boot_capacity();
        if (kind.kestravo) rs.unit.kestravo = true;
        if (rs.unit.dsp || usb_get_port_status(usb_link().unit()) == PORT_STATUS_READY) {
            switched = enter_download_mode();
        } else {
            con_printf("Found unit in error mode, will try to force into download mode...\n");
            con_flush();
            switched = enter_download_mode();
            wait_ms(ERROR_MODE_EXTRA_WAIT_MS);
        }
        // A refused unit still runs its firmware: nothing more goes to it.
        if (switched && rs.boot_download_needed) new_boot_for(place);
    }
    usb_link().close_unit();
    if (switched) away.sent(index + 1, place, UnitsAway::Why::SWITCHED, serial);
    return switched;
}

// Units at run time are switched into download mode; how many were.
int switch_run_time_units(UsbSearchRoll& roll) {
    RunState& rs = run_state();
    size_t types = 0;
    uint16_t p = ANY_PRODUCT;
    int listed = 0;
    for (const UsbUnitKind& row : USB_UNIT_KINDS) {
        if (row.vendor != PRINTER_VENDOR_ID || !row.name) continue;
        int c = usb_units_present(PRINTER_VENDOR_ID, row.product);
        if (c > 0) {
            con_printf("Found %u %s\n", static_cast<unsigned>(c), row.name);
            con_flush();
            if (types++ == 0) {
                p = row.product;
                listed = c;
            }
        }
    }
    if (types > 1) more_than_one_type();
    int first = 0;
    int last = p == ANY_PRODUCT ? 0 : listed;
    int chosen = p == ANY_PRODUCT ? ALL_UNITS : usb_chosen_index(PRINTER_VENDOR_ID, p, listed);
    if (chosen != ALL_UNITS) {
        first = chosen == NO_UNIT ? 0 : chosen;
        last = chosen == NO_UNIT ? 0 : chosen + 1;
    }
    size_t sent_before = roll.away.count();
    int switched = 0;
    for (int i = first; i < last; ++i) {
        int gone = listed - usb_units_present(PRINTER_VENDOR_ID, p);
        if (take_run_time_unit(p, i, i - gone, roll.away)) ++switched;
        // The resource download serves every unit of the type itself: once is enough.
        if (resources_alone(rs) && rs.options.usb_device_number < 1) break;
    }
    if (switched == 1 && chosen >= 0) roll.selected_at = roll.away.last_place();
    // Resources were all there was to send: the units have them, and that ends the run.
    if (resources_alone(rs)) {
        delete_temp_files();
        end_run(pass_status());
    }
    // The units come back in download mode, DSP or FX, where they are plugged in.
    for (int t = 0; t < RETURN_WAIT_TRIES && roll.away.present_as(sent_before, DOWNLOAD_PRODUCTS) < switched; ++t) {
        wait_ms(RETURN_WAIT_STEP_MS);
        end_if_interrupted();
    }
    return switched;
}
}  // namespace

void usb_search() {
    RunState& rs = run_state();
    CoreBringUps bring_ups;
    UsbSearchRoll roll;
    int switched = 0;
    for (;;) {
        // Each look starts between two exchanges: the run may end here.
        end_if_interrupted();
        con_flush();
        int n = usb_units_present(PRINTER_VENDOR_ID, ANY_PRODUCT);
        if (n > 0 && something_to_send(rs) && usb_units_present(PRINTER_VENDOR_ID, PRODUCT_DSP_DOWNLOAD) == 0) {
            switched += switch_run_time_units(roll);
        }
        if (bring_up_core_mode_units(bring_ups, roll.away)) continue;
        if (flash_download_mode_units(roll)) return;
        break;
    }
    // Units sent into download mode that never showed up there were not flashed.
    if (switched > 0) {
        con_printf("ERROR!\a %d unit(s) sent into download mode did not come back on USB\n", switched);
        rs.download_failed = true;
    }
    roll.away.report_lost();
    con_printf("Didn't find any Corvanta Products in USB ports\n");
    con_flush();
}
