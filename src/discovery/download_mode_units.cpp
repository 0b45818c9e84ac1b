#include "discovery/download_mode_units.h"

#include <cstring>
#include <string>

#include "base/closing_question.h"
#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "discovery/boot_capacity.h"
#include "discovery/usb_unit_choice.h"
#include "download/bank_download.h"
#include "download/boot_download.h"
#include "download/download_mode.h"
#include "link/link.h"
#include "resources/resource_download.h"
#include "usb/unit_kinds.h"
#include "usb/usb_driver_requests.h"

namespace {
constexpr uint32_t ANY_UNIT = 0;
constexpr char UNIVERSAL_IMAGE_ENDING[] = "_U.BIN";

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

// A selected unit flashed ends the run; a failed download is no success.
[[noreturn]] void end_after_selected_unit() {
    RunState& rs = run_state();
    if (rs.delete_unpacked) delete_unpacked_files();
    delete_temp_files();
    end_run(pass_status());
}

void with_unit(uint16_t product, int index, void (*step)()) {
    usb_link().open_unit(PRINTER_VENDOR_ID, product, index);
    step();
    usb_link().close_unit();
}

bool flash_dsp_units() {
    RunState& rs = run_state();
    uint16_t product;
    int n = dsp_units(product);
    con_flush();
    if (n == 0) return false;
    if (usb_unit_selected()) {
        int d = usb_selected_device(PRINTER_VENDOR_ID, product, n);
        if (d == 0) return false;
        con_printf("Found Selected DSP Device #%u in Download Mode\n", static_cast<unsigned>(d));
        con_flush();
        int index = usb_selected_index(d, n);
        with_unit(product, index, check_boot_capacity);
        if (rs.boot_download_needed) with_unit(product, index, download_dsp_boot);
        with_unit(product, index, download_dsp_image);
        end_after_selected_unit();
    }
    con_printf("Found %u DSP Unit(s) in Download Mode\n", static_cast<unsigned>(n));
    con_flush();
    for (int i = n - 1; i >= 0; --i) {
        with_unit(product, i, check_boot_capacity);
        if (rs.boot_download_needed || !rs.image_selected) {
            with_unit(product, i, download_dsp_boot);
            with_unit(product, i, check_boot_capacity);
        }
        usb_link().open_unit(PRINTER_VENDOR_ID, product, i);
        note_units_in_download_mode(i + 1);
        download_dsp_image();
        if (i == 0) download_resources(ANY_UNIT);
        usb_link().close_unit();
    }
    ask_flash_another();
    return true;
}

void fx_image_and_resources() {
    download_fx_image();
    download_resources(ANY_UNIT);
}

bool flash_fx_units() {
    int n = count_of(PRODUCT_FX_DOWNLOAD);
    if (n == 0) return false;
    if (usb_unit_selected()) {
        int d = usb_selected_device(PRINTER_VENDOR_ID, PRODUCT_FX_DOWNLOAD, n);
        if (d == 0) return false;
        con_printf("Found Selected FX Device #%u in Download Mode\n", static_cast<unsigned>(d));
        con_flush();
        with_unit(PRODUCT_FX_DOWNLOAD, usb_selected_index(d, n), fx_image_and_resources);
        end_after_selected_unit();
    }
    con_printf("Found %u Unit(s) in Download Mode\n", static_cast<unsigned>(n));
    con_flush();
    for (int i = n - 1; i >= 0; --i) with_unit(PRODUCT_FX_DOWNLOAD, i, fx_image_and_resources);
    ask_flash_another();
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

bool flash_download_mode_units() {
    return flash_dsp_units() || flash_fx_units();
}
