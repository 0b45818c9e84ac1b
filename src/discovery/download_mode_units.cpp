#include "discovery/download_mode_units.h"

#include <algorithm>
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
#include "discovery/overlapped_flashes.h"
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

// Where a step reaches its unit: by its index among the units of product, as
// the utility always has, or, when flashes overlap, by where it is plugged in,
// because the indices shift while earlier units leave the bus.
struct UnitAt {
    uint16_t product;
    int index;
    UsbPlace place = NO_USB_PLACE;  // NO_USB_PLACE: by index
};

struct UnitFlash {
    UnitAt at;
    bool selected = false;
    // The flashes this one overlaps; sat out before a new boot, whose
    // restart wait counts the units on the bus.
    OverlappedFlashes* overlapped = nullptr;
};

// A unit that does not open gets nothing: the step is not made, and the pass fails.
void with_unit(const UnitAt& at, void (*step)()) {
    bool opened = at.place != NO_USB_PLACE ? usb_link().open_unit_at(at.product, at.place)
                                           : usb_link().open_unit(PRINTER_VENDOR_ID, at.product, at.index);
    if (opened) {
        step();
    } else {
        run_state().download_failed = true;
    }
    usb_link().close_unit();
}

// The unit at place about to be flashed: its number, as it was sent away or as it is listed here.
FlashedUnit unit_at(UsbPlace place, int index, UsbSearchRoll& roll) {
    FlashedUnit unit;
    unit.place = place;
    unit.number = roll.away.number_at(unit.place, index + 1);
    unit.name = roll.away.name_at(unit.place, index + 1);
    roll.away.came_back(unit.place);
    return unit;
}

FlashedUnit take_unit(uint16_t product, int index, UsbSearchRoll& roll) {
    FlashedUnit unit = unit_at(usb_place_of(PRINTER_VENDOR_ID, product, index), index, roll);
    // Of the units in download mode only this one is to leave when it is done.
    watch_unit_leaving(product, unit.place);
    return unit;
}

// A unit in download mode is of the generation its download product names. Whether
// a DSP unit is a Kestravo only its run-time identity told, when this pass switched it.
void flash_dsp_unit(const UnitFlash& f) {
    RunState& rs = run_state();
    rs.unit.dsp = true;
    with_unit(f.at, check_boot_capacity);
    if (rs.boot_download_needed || (!f.selected && !rs.image_selected)) {
        if (f.overlapped) f.overlapped->finish();
        with_unit(f.at, download_dsp_boot);
        if (!f.selected) with_unit(f.at, check_boot_capacity);
    }
    with_unit(f.at, download_dsp_image);
}

void flash_fx_unit(const UnitFlash& f) {
    run_state().unit.identified(false);
    with_unit(f.at, download_fx_image_step);
}

using FlashStep = void (*)(const UnitFlash& f);

struct DownloadModeLines {
    const char* selected;  // with the unit's number
    const char* all;       // with the count
};

// Where each of the n units of product is plugged in, last index first; empty
// when two cannot be told apart that way.
std::vector<UsbPlace> distinct_places(uint16_t product, int n) {
    std::vector<UsbPlace> places;
    for (int i = n - 1; i >= 0; --i) {
        UsbPlace place = usb_place_of(PRINTER_VENDOR_ID, product, i);
        if (place == NO_USB_PLACE || std::find(places.begin(), places.end(), place) != places.end()) return {};
        places.push_back(place);
    }
    return places;
}

// Every unit downloaded in turn, each flashing from RAM while the next is downloaded.
std::vector<FlashedUnit> flash_overlapped(uint16_t product, const std::vector<UsbPlace>& places, UsbSearchRoll& roll,
                                          FlashStep flash) {
    std::vector<FlashedUnit> flashed;
    OverlappedFlashes flashes;
    for (size_t k = 0; k < places.size(); ++k) {
        // The number the unit has in the listing at the start, where it was not sent away.
        int index = static_cast<int>(places.size() - 1 - k);
        flashed.push_back(unit_at(places[k], index, roll));
        const FlashedUnit& unit = flashed.back();
        con_eprintf("%s%s\n", UNIT_FLASHING_LINE, unit.name.c_str());
        con_flush();
        flashes.download(unit.name, product, unit.place, [&] {
            flash({{product, index, unit.place}, false, &flashes});
        });
    }
    flashes.finish();
    if (flashes.any_failed()) run_state().download_failed = true;
    return flashed;
}

std::vector<FlashedUnit> flash_one_after_another(uint16_t product, int n, UsbSearchRoll& roll, FlashStep flash) {
    std::vector<FlashedUnit> flashed;
    for (int i = n - 1; i >= 0; --i) {
        flashed.push_back(take_unit(product, i, roll));
        UnitOutcome outcome(flashed.back().name);
        flash({{product, i}});
        outcome.report();
    }
    return flashed;
}

// The chosen unit alone, which ends the run, or every unit, last index first
// (overlapped when the run asks for it), and the closing question; each
// unit's outcome is named, and then it gets the resources where it is back
// at run time.
void flash_units(uint16_t product, int n, int chosen, UsbSearchRoll& roll, const DownloadModeLines& lines,
                 FlashStep flash) {
    if (chosen != ALL_UNITS) {
        FlashedUnit unit = take_unit(product, chosen, roll);
        con_printf(lines.selected, static_cast<unsigned>(unit.number));
        con_flush();
        UnitOutcome outcome(unit.name);
        flash({{product, chosen}, true});
        outcome.report();
        end_after_selected_unit(roll, unit);
    }
    con_printf(lines.all, static_cast<unsigned>(n));
    con_flush();
    std::vector<UsbPlace> places;
    if (usb_flashes_overlap()) {
        places = distinct_places(product, n);
        if (places.empty()) {
            con_eprintf(
                "The units cannot be told apart by where they are plugged in: they are flashed one after another\n");
        }
    }
    std::vector<FlashedUnit> flashed = places.empty() ? flash_one_after_another(product, n, roll, flash)
                                                      : flash_overlapped(product, places, roll, flash);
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
    // A mark may start at any byte of the record. The last starts compare beyond
    // STATUS_RECORD_LENGTH, so the buffer needs DFU_MARK_LENGTH - 1 more readable bytes.
    for (size_t at = 0; at < STATUS_RECORD_LENGTH; ++at) {
        if (std::memcmp(record + at, DFU_MARK_LOADER, DFU_MARK_LENGTH) == 0) return true;
        if (std::memcmp(record + at, DFU_MARK_NATIVE, DFU_MARK_LENGTH) == 0) return true;
    }
    return false;
}

bool flash_download_mode_units(UsbSearchRoll& roll) {
    return flash_dsp_units(roll) || flash_fx_units(roll);
}
