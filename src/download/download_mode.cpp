#include "download/download_mode.h"

#include <optional>
#include <string>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "download/printer_commands.h"
#include "download/unlock_classes.h"
#include "link/delay.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "platform/trace.h"
#include "usb/usb_devices.h"

namespace {
constexpr uint8_t PACKAGE_UNLOCK_VERSION = 3;  // packages from this version carry an unlock code
constexpr uint8_t UNLOCK_CLASS_LEAD = 0x00;
constexpr unsigned UNLOCK_REPLY_WAIT_S = 5;
constexpr char DOWNLOAD_MODE_TAG[] = "<DLM/>";
constexpr uint16_t ANY_PRODUCT = 0;
constexpr uint32_t EXIT_POLL_MS = 500;
constexpr uint32_t RESTART_POLL_MS = 100;
constexpr unsigned RESTART_POLLS_PER_S = 10;
constexpr unsigned RETURN_POLLS = 49;
constexpr unsigned LAST_RETURN_POLLS = 10;
constexpr uint32_t CORE_MODE_NOTICE_MS = 7000;
constexpr const char* RESTART_WAIT_TEXT = "for the printer to restart into download mode";

int download_mode_units() {
    int n = usb_count_devices(PRINTER_VENDOR_ID, PRODUCT_DSP_DOWNLOAD);
    if (n == 0) n = usb_count_devices(PRINTER_VENDOR_ID, PRODUCT_FX_DOWNLOAD);
    return n;
}

int printer_units() {
    return usb_count_devices(PRINTER_VENDOR_ID, ANY_PRODUCT);
}
}  // namespace

bool unlock_query() {
    RunState& rs = run_state();
    if (!rs.unit.dsp) {
        con_flush();
        return false;
    }
    uint8_t version = rs.package.version;
    const char* refusal;
    if (version >= PACKAGE_UNLOCK_VERSION) {
        con_printf("Verifying Unlock (.NFF)\n");
        con_flush();
        trace_note(TraceNote::COMMAND, "unlock query (package code 0x%04X)",
                   static_cast<unsigned>(rs.package.unlock_code));
        link_send(CMD_UNLOCK_QUERY.data(), CMD_UNLOCK_QUERY.size());
        link_send_byte(static_cast<uint8_t>(rs.package.unlock_code >> 8));
        link_send_byte(static_cast<uint8_t>(rs.package.unlock_code & 0xFF));
        refusal = "\aBinary Image and Printer are not compatible (.NFF)\n";
    } else if (version > 0) {
        con_printf("NFF V%u\n", static_cast<unsigned>(version));
        con_flush();
        return false;
    } else {
        uint8_t image_class;
        if (ends_with_ignoring_case(rs.image_path, "_U.BIN")) {
            con_printf("Verifying Unlock (_U.BIN)\n");
            image_class = UNLOCK_CLASS_U;
            refusal = "\aBinary Image and Printer are not compatible (_U.BIN)\n";
        } else if (rs.image_selected && ends_with_ignoring_case(rs.image_path, ".BIN")) {
            con_printf("Verifying Unlock (.BIN)\n");
            image_class = UNLOCK_CLASS_BIN;
            refusal = "\aBinary Image and Printer are not compatible (.BIN)\n";
        } else {
            con_printf("Verifying Unlock (Universal Unlock key)\n");
            image_class = UNLOCK_CLASS_UNIVERSAL;
            refusal = "\aNot allowed to unlock\n";
        }
        const uint8_t query[] = {CMD_UNLOCK_QUERY[0], CMD_UNLOCK_QUERY[1], CMD_UNLOCK_QUERY[2], UNLOCK_CLASS_LEAD,
                                 image_class};
        trace_note(TraceNote::COMMAND, "unlock query (class 0x%02X)", image_class);
        link_send(query, sizeof query);
    }
    trace_note(TraceNote::REPLY, "unlock reply within %u s", static_cast<unsigned>(UNLOCK_REPLY_WAIT_S));
    if (link_receive_byte(UNLOCK_REPLY_WAIT_S) == NAK) {
        con_printf("%s", refusal);
        con_flush();
        return true;
    }
    con_flush();
    return false;
}

bool enter_download_mode() {
    RunState& rs = run_state();
    if (rs.unit.tag_reply) {
        trace_note(TraceNote::COMMAND, "enter download mode (tag)");
        link_send(reinterpret_cast<const uint8_t*>(DOWNLOAD_MODE_TAG), sizeof DOWNLOAD_MODE_TAG - 1);
        rs.unit_in_download_mode = true;
        wait_ms(DOWNLOAD_MODE_RESTART_MS, RESTART_WAIT_TEXT);
        return true;
    }
    if (unlock_query()) {
        rs.download_failed = true;
        return false;
    }
    bool taken = false;
    // The unit restarts on the command: the bytes after that find it gone, as they should.
    rs.usb_departure_expected = true;
    for (int i = 0; i < 2; ++i) {
        send_command_prefix(static_cast<unsigned>(CMD_ENTER_DOWNLOAD.size()));
        trace_note(TraceNote::COMMAND, "enter download mode");
        for (uint8_t b : CMD_ENTER_DOWNLOAD) taken = link_send_byte(b) != 0 || taken;
    }
    rs.usb_departure_expected = false;
    // Not one byte reached the unit: it was not switched, and there is nothing to wait for.
    // (A serial line that went away is told by the step that needs it next.)
    if (!taken && !link_line_lost()) {
        con_eprintf("ERROR!\a The download-mode command could not be sent to the unit\n");
        rs.download_failed = true;
        return false;
    }
    rs.unit_in_download_mode = true;
    wait_ms(DOWNLOAD_MODE_RESTART_MS, RESTART_WAIT_TEXT);
    return true;
}

void leave_download_mode() {
    select_page(PAGE_LEAVE);
    send_command_prefix(static_cast<unsigned>(CMD_LEAVE_DOWNLOAD.size()));
    trace_note(TraceNote::COMMAND, "leave download mode");
    for (uint8_t b : CMD_LEAVE_DOWNLOAD) link_send_byte(b);
    run_state().unit_in_download_mode = false;
}

void watch_unit_leaving(uint16_t product, int port) {
    run_state().leaving_product = product;
    run_state().leaving_port = port;
}

void wait_download_exit() {
    // Units still waiting for their own download stay; only the one flashed must leave.
    uint16_t product = run_state().leaving_product;
    int port = run_state().leaving_port;
    run_state().leaving_product = 0;
    wait_download_exit_of(product, port);
}

void wait_download_exit_of(uint16_t product, int port) {
    bool told = false;
    std::optional<VisibleWait> shown;
    uint32_t start = platform().tick_ms();
    int units;
    do {
        units =
            product != 0 ? (usb_index_on_port(PRINTER_VENDOR_ID, product, port) >= 0 ? 1 : 0) : download_mode_units();
        if (units > 0 && !told) {
            con_printf("More Time is required, please hold...\n");
            con_flush();
            told = true;
        }
        if (units > 0 && platform().tick_ms() - start >= DOWNLOAD_EXIT_WAIT_MAX_S * MS_PER_S) {
            con_printf("ERROR!\a A unit did not leave download mode within %u seconds, please check it\n",
                       static_cast<unsigned>(DOWNLOAD_EXIT_WAIT_MAX_S));
            con_flush();
            run_state().download_failed = true;
            return;
        }
        if (told && !shown)
            shown.emplace("for the unit to leave download mode", DOWNLOAD_EXIT_WAIT_MAX_S * MS_PER_S, true);
        // Between two polls the run may end: nothing is being said to the unit.
        wait_ms(EXIT_POLL_MS);
        if (shown) shown->update();
    } while (units > 0);
}

// One poll of a restart wait, its count shown.
void restart_poll(VisibleWait& shown) {
    wait_ms(RESTART_POLL_MS);
    shown.update();
}

void wait_boot_restart(unsigned t) {
    int before = printer_units();
    {
        VisibleWait shown("for the unit to restart with its new boot", t * MS_PER_S, true);
        for (unsigned i = 0; i < RESTART_POLLS_PER_S * t && printer_units() > 0; ++i) restart_poll(shown);
    }
    if (printer_units() < before) {
        VisibleWait shown("for the units to come back on USB", (RETURN_POLLS + LAST_RETURN_POLLS) * RESTART_POLL_MS,
                          true);
        for (unsigned i = 0; i < RETURN_POLLS && printer_units() < before; ++i) restart_poll(shown);
        if (printer_units() < before) {
            for (unsigned i = 0; i < LAST_RETURN_POLLS && printer_units() < before; ++i) restart_poll(shown);
            if (printer_units() < before) con_printf("ERROR No more response from UNIT(s)\n");
        }
    }
    if (usb_count_devices(TI_CORE_KIND.vendor, TI_CORE_KIND.product) > 0) {
        con_printf("\n\aPlease make sure the DIP Switches does NOT\n");
        con_printf("remain set in CORE MODE when running Pressforge\n");
        wait_ms(CORE_MODE_NOTICE_MS, "before the run ends");
        delete_temp_files();
        con_flush();
        end_run(EXIT_STATUS_FAILED);
    }
    con_flush();
}

void wait_flash_from_ram(unsigned seconds, bool watch_usb) {
    RunState& rs = run_state();
    rs.flashing_from_ram = true;
    wait_ms(seconds * MS_PER_S, FLASH_FROM_RAM_WAIT_TEXT);
    if (watch_usb) wait_download_exit();
    rs.flashing_from_ram = false;
}
