// Units on USB: at run time, in download mode, and in core mode.
#pragma once

// Flashes what it finds and ends the run itself, or returns when it found no
// unit to flash in download mode.
void usb_search();
