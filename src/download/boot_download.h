// A new boot for a DSP unit in download mode: the operator's boot file or
// the built-in one (Kestravo units only).
#pragma once

inline constexpr unsigned BOOT_FLASH_BASE_S = 16;

// Sends the boot, then the unit leaves download mode to flash it. Ends the
// run (status 0) when there is no boot to send.
void download_dsp_boot();

// The placeholder boot of a build without the maker's boot is never sent to
// a unit; simulator runs allow it to exercise the built-in path.
void allow_placeholder_boot(bool allowed);
