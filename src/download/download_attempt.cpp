/*
 * Clears the shared failure flag for one unit and merges earlier failures back in at destruction.
 */
#include "download/download_attempt.h"

#include "base/run_state.h"

DownloadAttempt::DownloadAttempt() : earlier_failed_(run_state().download_failed) {
    run_state().download_failed = false;
}

DownloadAttempt::~DownloadAttempt() {
    RunState& rs = run_state();
    rs.download_failed = rs.download_failed || earlier_failed_ || not_written_;
}
