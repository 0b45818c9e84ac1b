#include "discovery/download_mode_units.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/closing_question.h"
#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "discovery/boot_capacity.h"
#include "discovery/usb_unit_choice.h"
#include "discovery/usb_unit_roll.h"
#include "download/bank_download.h"
#include "download/boot_download.h"
#include "download/download_mode.h"
#include "link/delay.h"
#include "link/link.h"
#include "resources/resource_download.h"
#include "usb/unit_kinds.h"
#include "usb/usb_driver_requests.h"

namespace {
constexpr char UNIVERSAL_IMAGE_ENDING[] = "_U.BIN";
// How long a flashed unit is looked for at run time before its resources are given up.
constexpr int RUN_TIME_RETURN_TRIES = 30;
constexpr uint32_t RUN_TIME_RETURN_STEP_MS = 1000;

struct FlashedUnit {
    int number = 0;
    UsbPlace place = NO_USB_PLACE;
    std::string name;
};

void download_fx_image_step() {
    download_fx_image();
}

int count_of(uint16_t product) {
    return usb_units_present(PRINTER_VENDOR_ID, product);
}

// The status record of index 0 of the DFU product; false when it does not open.
bool dfu_record(char* record) {
    std::memset(record, 0, DFU_RECORD_BUFFER);
    if (!usb_link().open_unit(PRINTER_VENDOR_ID, PRODUCT_DFU_BOOT, 0)) return false;
    usb_get_status_record(usb_link().unit(), record);
    usb_link().close_unit();
    return true;
}

void dfu_enter_download_mode() {
    if (usb_link().open_unit(PRINTER_VENDOR_ID, PRODUCT_DFU_BOOT, 0)) enter_download_mode();
    usb_link().close_unit();
}

// The DSP units' product and their count; 0 when there are none.
int dsp_units(uint16_t& product) {
    product = PRODUCT_DSP_DOWNLOAD;
    int n = count_of(PRODUCT_DSP_DOWNLOAD);
    if (n > 0) return n;
    n = count_of(PRODUCT_DSP_UNIVERSAL);
    if (n > 0 && ends_with_ignoring_case(run_state().image_path, UNIVERSAL_IMAGE_ENDING)) {
        product = PRODUCT_DSP_UNIVERSAL;
        return n;
    }
    n = count_of(PRODUCT_DFU_BOOT);
    if (n == 0) return 0;
    char record[DFU_RECORD_BUFFER];
    if (!dfu_record(record)) return 0;
    if (!dfu_boot_ready(record)) {
        dfu_enter_download_mode();
        con_printf("Retry...\n");
        con_flush();
        if (!dfu_record(record)) return 0;
        if (!dfu_boot_ready(record)) {
            dfu_enter_download_mode();
            dfu_boot_not_handled();
        }
    }
    product = PRODUCT_DFU_BOOT;
    return n;
}

// The unit the search is to flash among the n of product: the one the run-time
// step switched when -D or -N chose it, else their choice here; ALL_UNITS or NO_UNIT.
int chosen_unit(uint16_t product, int n, const UsbSearchRoll& roll) {
    if (roll.selected_at != NO_USB_PLACE) {
        int i = usb_index_at(PRINTER_VENDOR_ID, product, roll.selected_at);
        return i >= 0 ? i : NO_UNIT;
    }
    if (!usb_unit_selected()) return ALL_UNITS;
    return usb_chosen_index(PRINTER_VENDOR_ID, product, n);
}

// A model the unit runs at run time (a DFU boot's product is also a model's).
bool run_time_model(const UsbUnitKind& kind) {
    return kind.vendor == PRINTER_VENDOR_ID && kind.name && kind.role != UnitRole::DSP_DOWNLOAD &&
           kind.role != UnitRole::DSP_UNIVERSAL && kind.role != UnitRole::FX_DOWNLOAD;
}

// The resources go to a flashed unit once it is back at run time where it is plugged in.
void resources_to_unit_at(const FlashedUnit& unit) {
    RunState& rs = run_state();
    if (!(rs.have_pcx || rs.have_templates || rs.have_bmp || rs.have_dat)) return;
    for (int t = 0; t < RUN_TIME_RETURN_TRIES; ++t) {
        for (const UsbUnitKind& kind : USB_UNIT_KINDS) {
            uint16_t product = kind.product;
            int i = run_time_model(kind) ? usb_index_at(PRINTER_VENDOR_ID, product, unit.place) : -1;
            if (i < 0) continue;
            download_resources(product, i + 1);
            return;
        }
        wait_ms(RUN_TIME_RETURN_STEP_MS);
        end_if_interrupted();
    }
    con_eprintf("ERROR!\a %s did not come back at run time: no resources were sent to it\n", unit.name.c_str());
    con_flush();
    rs.download_failed = true;
}

// A selected unit flashed ends the run; a failed download is no success.
[[noreturn]] void end_after_selected_unit(UsbSearchRoll& roll, const FlashedUnit& unit) {
    RunState& rs = run_state();
    resources_to_unit_at(unit);
    roll.away.report_lost();
    if (rs.delete_unpacked) delete_unpacked_files();
    delete_temp_files();
    end_run(pass_status());
}

// A unit that does not open gets nothing: the step is not made, and the pass fails.
void with_unit(uint16_t product, int index, void (*step)()) {
    if (usb_link().open_unit(PRINTER_VENDOR_ID, product, index)) {
        step();
    } else {
        run_state().download_failed = true;
    }
    usb_link().close_unit();
}

// The unit about to be flashed: its number, as it was sent away or as it is listed here.
FlashedUnit take_unit(uint16_t product, int index, UsbSearchRoll& roll) {
    FlashedUnit unit;
    unit.place = usb_place_of(PRINTER_VENDOR_ID, product, index);
    unit.number = roll.away.number_at(unit.place, index + 1);
    unit.name = roll.away.name_at(unit.place, index + 1);
    roll.away.came_back(unit.place);
    // Of the units in download mode only this one is to leave when it is done.
    watch_unit_leaving(product, unit.place);
    return unit;
}

// A unit in download mode is of the generation its download product names. Whether
// a DSP unit is a Kestravo only its run-time identity told, when this pass switched it.
void flash_dsp_unit(uint16_t product, int i, bool selected) {
    RunState& rs = run_state();
    rs.unit.dsp = true;
    with_unit(product, i, check_boot_capacity);
    if (rs.boot_download_needed || (!selected && !rs.image_selected)) {
        with_unit(product, i, download_dsp_boot);
        if (!selected) with_unit(product, i, check_boot_capacity);
    }
    with_unit(product, i, download_dsp_image);
}

void flash_fx_unit(uint16_t product, int i, bool /*selected*/) {
    run_state().unit.identified(false);
    with_unit(product, i, download_fx_image_step);
}

struct DownloadModeLines {
    const char* selected;  // with the unit's number
    const char* all;       // with the count
};

// The chosen unit alone, which ends the run, or every unit, last index first,
// and the closing question; each unit's outcome is named, and then it gets
// the resources where it is back at run time.
void flash_units(uint16_t product, int n, int chosen, UsbSearchRoll& roll, const DownloadModeLines& lines,
                 void (*flash)(uint16_t product, int index, bool selected)) {
    if (chosen != ALL_UNITS) {
        FlashedUnit unit = take_unit(product, chosen, roll);
        con_printf(lines.selected, static_cast<unsigned>(unit.number));
        con_flush();
        UnitOutcome outcome(unit.name);
        flash(product, chosen, true);
        outcome.report();
        end_after_selected_unit(roll, unit);
    }
    con_printf(lines.all, static_cast<unsigned>(n));
    con_flush();
    std::vector<FlashedUnit> flashed;
    for (int i = n - 1; i >= 0; --i) {
        flashed.push_back(take_unit(product, i, roll));
        UnitOutcome outcome(flashed.back().name);
        flash(product, i, false);
        outcome.report();
    }
    for (const FlashedUnit& unit : flashed) resources_to_unit_at(unit);
    roll.away.report_lost();
    ask_flash_another();
}

bool flash_dsp_units(UsbSearchRoll& roll) {
    uint16_t product;
    int n = dsp_units(product);
    con_flush();
    if (n == 0) return false;
    int chosen = chosen_unit(product, n, roll);
    if (chosen == NO_UNIT) return false;
    flash_units(product, n, chosen, roll,
                {"Found Selected DSP Device #%u in Download Mode\n", "Found %u DSP Unit(s) in Download Mode\n"},
                flash_dsp_unit);
    return true;
}

bool flash_fx_units(UsbSearchRoll& roll) {
    int n = count_of(PRODUCT_FX_DOWNLOAD);
    if (n == 0) return false;
    int chosen = chosen_unit(PRODUCT_FX_DOWNLOAD, n, roll);
    if (chosen == NO_UNIT) return false;
    flash_units(PRODUCT_FX_DOWNLOAD, n, chosen, roll,
                {"Found Selected FX Device #%u in Download Mode\n", "Found %u Unit(s) in Download Mode\n"},
                flash_fx_unit);
    return true;
}
}  // namespace

[[noreturn]] void dfu_boot_not_handled() {
    con_printf(
        "\aERROR...  Pressforge is not capable of handling this version of the DFU boot\n"
        "Please, consider trying in CORE MODE\n");
    con_printf("PRESS ANY ENTER TO CONTINUE\n");
    con_flush();
    con_read_char();
    end_run(EXIT_STATUS_FAILED);
}

bool dfu_boot_ready(const char* record) {
    for (size_t at = 0; at < STATUS_RECORD_LENGTH; ++at) {
        if (std::memcmp(record + at, DFU_MARK_LOADER, DFU_MARK_LENGTH) == 0) return true;
        if (std::memcmp(record + at, DFU_MARK_NATIVE, DFU_MARK_LENGTH) == 0) return true;
    }
    return false;
}

bool flash_download_mode_units(UsbSearchRoll& roll) {
    return flash_dsp_units(roll) || flash_fx_units(roll);
}
