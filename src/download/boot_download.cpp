#include "download/boot_download.h"

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "download/bank_download.h"
#include "download/download_attempt.h"
#include "download/download_mode.h"
#include "download/image_buffer.h"
#include "download/printer_commands.h"
#include "images/dsp_boot_image.h"
#include "link/delay.h"
#include "link/line_settings.h"
#include "link/link.h"

namespace {
// The boot to send, loaded into the buffer; its bank count (0: nothing to send).
unsigned load_boot(DownloadAttempt& attempt) {
    RunState& rs = run_state();
    ImageLoad load;
    bool built_in = !rs.new_boot_selected && rs.unit.kestravo;
    if (built_in) {
        con_printf("*** SENDING NEW BOOT (Built-In, FOR KESTRAVO 3/4 ONLY!!!) ***\n");
        con_flush();
        if (dsp_boot_image_is_placeholder() && !rs.placeholder_boot_allowed) {
            con_printf("ERROR, THIS BUILD HOLDS NO BUILT-IN BOOT (ONLY A PLACEHOLDER), NOTHING SENT\n");
            rs.download_failed = true;
            return 0;
        }
        load = load_dsp_image(DSP_BOOT_IMAGE.data(), DSP_BOOT_IMAGE.size());
    } else {
        if (!rs.new_boot_path.empty()) load = load_dsp_image(rs.new_boot_path);
        // The boot asked for (and the image after it) is not flashed: a failed run.
        if (load.result == IMAGE_NOT_OPENED) {
            con_printf("ERROR, NO NEW BOOT TO DOWNLOAD....Press Enter to exit\r");
            con_flush();
            con_read_char();
            delete_temp_files();
            end_run(EXIT_STATUS_FAILED);
        }
        con_printf("*** SENDING NEW BOOT (found a boot image in current directory) ***\n");
        con_printf("Opening %s...\n", rs.new_boot_path.c_str());
        con_flush();
    }
    if (load.result != IMAGE_LOADED) {
        refuse_image(load.result, "DSP");
        attempt.not_written();
        return 0;
    }
    if (built_in || (!rs.image_is_igt && !rs.image_is_gds)) {
        set_image_crcs(load);
        print_image_crcs();
    }
    return load.banks;
}
}  // namespace

void allow_placeholder_boot(bool allowed) {
    run_state().placeholder_boot_allowed = allowed;
}

void download_dsp_boot() {
    RunState& rs = run_state();
    con_flush();
    DownloadAttempt attempt;
    unsigned n = load_boot(attempt);
    con_flush();

    // No boot byte goes out without the download speed: the unit must not be told to flash.
    bool line_ready = n == 0 || set_download_baud(DOWNLOAD_BAUD);
    if (!line_ready) rs.download_failed = true;
    // A boot's banks go to consecutive pages from 0xB0, whatever their number.
    if (n > 0 && line_ready) {
        send_dsp_banks(n, [](unsigned k) { return static_cast<uint8_t>(PAGE_FIRST_BANK + k - 1); });
    }

    con_printf("Done Downloading!\n");
    if (rs.download_failed) {
        con_printf("Encounters errors, will remain in download mode...\n");
        con_flush();
        return;
    }
    rs.boot_download_needed = false;
    rs.loader_file_present = false;
    leave_download_mode();
    if (n > 0) {
        con_printf("WILL NOW FLASH IMAGE FROM RAM, PLEASE DO NOT POWER OFF PRINTER\n");
        unsigned t = (6 * n) / 10 + BOOT_FLASH_BASE_S;
        con_printf("THIS TASK WILL TAKE APPROX. %u SECONDS\n", t);
        con_flush();
        // Only USB can watch the unit restart; on a serial line the time is waited out.
        if (rs.options.prompts_enabled && the_link().sees_unit_restart()) {
            wait_boot_restart(t);
        } else {
            wait_ms(t * MS_PER_S);
        }
    }
    con_flush();
}
