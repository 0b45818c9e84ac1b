/*
 * Drives a run from the banner to the exit status. run_program starts up once and then repeats
 * run_pass: a PassRestart begins another pass, while RunEnd and RunInterrupted leave the loop and
 * lead to finish_run. A pass clears its fields, reads the arguments again, searches USB and then
 * serial, and ends in end_of_pass. What the phases share travels through the run state, and the
 * record of the run is built from the console text they print.
 */
#include "run/run_loop.h"

#include "base/closing_question.h"
#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "base/version.h"
#include "compat/compatibility_check.h"
#include "discovery/serial_search.h"
#include "files/file_selection.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/platform.h"
#include "platform/trace.h"
#include "run/command_line.h"
#include "run/run_record.h"
#include "run/run_report.h"

namespace {
void wait_for_exit_key() {
    if (!run_state().options.prompts_enabled) return;
    con_printf("Press any key to exit...............");
    con_flush();
    con_read_key();
}

void usb_phase(UsbSearch search) {
    RunState& rs = run_state();
    con_printf("First, Looking For Corvanta Products in USB ports...\n");
    con_flush();
    use_usb_link();
    // The check is made only when there is an image and someone to answer its question; a true
    // result ends the run before the search.
    if (rs.options.prompts_enabled && !rs.image_path.empty() && check_compatibility()) {
        end_run(EXIT_STATUS_FAILED);
    }
    search();
}

void serial_phase() {
    RunState& rs = run_state();
    use_serial_link();
    // The serial link has been chosen by now even when no port is to be searched, as after -P0.
    if (rs.options.com_port_index < 0) return;
    serial_search();
}

[[noreturn]] void end_of_pass() {
    RunState& rs = run_state();
    con_flush();
    // Done before the wait for a key, so the unpacked files are gone even if the program is closed
    // at the prompt.
    if (rs.delete_unpacked) delete_unpacked_files();
    con_end_progress_line();
    if (rs.units_flashed == 0) con_printf("ERROR!\a Didn't find any Corvanta Products!\n");
    wait_for_exit_key();
    // Nothing found is nothing flashed: a script must not take it for success.
    end_run(rs.units_flashed == 0 ? EXIT_STATUS_FAILED : pass_status());
}
}  // namespace

unsigned usb_layer_version() {
    return USB_LAYER_VERSION;
}

void start_up() {
    reset_run_state();
    con_printf("Binary Image Flash Utility V27.18 using USB DLL/LIB V%u\n", usb_layer_version());
    con_printf("Pressforge loads firmware and resources into Corvanta printers only.\n");
    con_flush();
    if (platform().os_is_64bit()) con_printf("Detected a 64 bit OS...\n");
    con_flush();
    platform().catch_interrupts();
    delay_calibrate();
}

void run_pass(const std::vector<std::string>& arguments, UsbSearch search) {
    RunState& rs = run_state();
    // A repeated pass comes through here too, so whatever must outlive a restart cannot be among
    // the pass fields. The arguments are then read afresh onto the cleared options.
    reset_pass_fields(rs);
    delete_temp_files();
    parse_command_line(arguments);
    select_files();
    // Naming a port with -P leaves USB out of the pass.
    if (rs.options.com_port_index == COM_PORT_NOT_GIVEN) usb_phase(search);
    serial_phase();
    end_of_pass();
}

// The run was interrupted between two exchanges: what the unit is left in, and
// the files this run unpacked go (unless -E keeps them).
static int end_interrupted() {
    RunState& rs = run_state();
    con_end_line();
    // Asked first because a unit flashing from RAM needs no help and must keep its power, whereas
    // one in download mode has to be flashed again.
    if (rs.flashing_from_ram) {
        con_printf(
            "ERROR!\a interrupted while the unit flashes from RAM: it finishes on its own; leave it powered on until "
            "it restarts, then check that it runs the new image\n");
    } else if (rs.unit_in_download_mode) {
        con_printf("ERROR!\a interrupted: the unit is in download mode, flash it again\n");
    } else {
        con_printf("ERROR!\a interrupted: no unit was left in download mode\n");
    }
    // Counts units left behind earlier in the run; when the current one flashes from RAM too, the
    // message above has already given the same advice.
    if (rs.units_flashing_behind > 0 && !rs.flashing_from_ram) {
        con_eprintf(
            "ERROR!\a %d unit(s) downloaded in this run still flash from RAM: they finish on their own; leave them "
            "powered "
            "on until they restart, then check that they run the new image\n",
            rs.units_flashing_behind);
    }
    con_flush();
    if (!rs.options.keep_unpacked) {
        if (rs.delete_unpacked) delete_unpacked_files();
        delete_temp_files();
    }
    return EXIT_STATUS_FAILED;
}

namespace {
// The record goes to the result file, and a failed run ends with what to do next.
int finish_run(int status, bool interrupted, RunRecordSession& record, RunReportFile& report, TraceSession& trace) {
    RunState& rs = run_state();
    // Must come before the advice is printed and the report written, since it settles the failure
    // code and builds next_step.
    record.run_ended(status, interrupted, rs.unit_in_download_mode, trace.file_name());
    // The transcript ends with what the operator saw go wrong, not with the advice.
    trace.run_ended(status);
    if (status != EXIT_STATUS_OK) {
        con_eprintf("Next step: %s.\n", record.record().next_step.c_str());
        con_flush();
    }
    report.write(record.record(), PRESSFORGE_VERSION_TEXT);
    return status;
}
}  // namespace

int run_program(const std::vector<std::string>& arguments, UsbSearch search) {
    // The order of these objects matters: they are destroyed in reverse, so the record session
    // puts back the platform it found before the trace session goes.
    TraceSession trace(arguments, PRESSFORGE_VERSION_TEXT);
    RunRecordSession record(arguments);
    RunReportFile report;
    // Written once before anything can end the run, with no outcome yet; finish_run writes it
    // again with the result.
    report.write(record.record(), PRESSFORGE_VERSION_TEXT);
    try {
        start_up();
        for (;;) {
            try {
                run_pass(arguments, search);
            } catch (const PassRestart&) {
            }
        }
    } catch (const RunEnd& end) {
        con_end_progress_line();
        // An interruption that came after the last wait is not dropped without a word.
        if (end.status == EXIT_STATUS_OK && platform().interrupted()) {
            con_printf("Interrupted after the last step: everything asked for was done\n");
        }
        con_flush();
        return finish_run(end.status, false, record, report, trace);
    } catch (const RunInterrupted&) {
        // Has to run before finish_run: its message is console text, from which the record takes
        // the INTERRUPTED code.
        int status = end_interrupted();
        return finish_run(status, true, record, report, trace);
    }
}
