// How a pass ends once units were flashed: its status, and the closing
// question after a USB flash.
#pragma once

// 1 when a download of the run failed: a unit left in download mode by a
// failed check must not look like success to a script; else 0.
int pass_status();
// Says what went wrong and marks the run as failed, so that its status is 1.
void fail_download(const char* message);
// Ends the run, or starts another pass (PassRestart) when the operator wants one.
[[noreturn]] void ask_flash_another();
