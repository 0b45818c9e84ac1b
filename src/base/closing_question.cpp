/*
 * Settles how a pass ends: a recorded download failure decides the exit status, and the closing
 * question either ends the run or restarts it, both by throwing, so control does not return to the
 * caller.
 */
#include "base/closing_question.h"

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"

int pass_status() {
    return run_state().download_failed ? EXIT_STATUS_FAILED : EXIT_STATUS_OK;
}

void fail_download(const char* message) {
    con_printf("%s", message);
    con_flush();
    run_state().download_failed = true;
}

void ask_flash_another() {
    RunState& rs = run_state();
    if (rs.delete_unpacked) delete_unpacked_files();
    if (!rs.options.prompts_enabled) {
        delete_temp_files();
        end_run(pass_status());
    }
    con_printf("Pressforge DONE!\n");
    con_printf("Do you want to Flash another Unit? (Y)es or (N)o -> ");
    con_flush();
    int answer = con_read_char();
    // An empty answer, or no answer at all, ends the run and leaves the temporary files.
    if (answer == '\n' || answer == CONSOLE_EOF) end_run(pass_status());
    // Without this the rest of a typed "yes" would answer the next prompt.
    con_discard_line();
    if (answer == 'Y' || answer == 'y') {
        con_printf("\n");
        throw PassRestart{};
    }
    delete_temp_files();
    end_run(pass_status());
}
