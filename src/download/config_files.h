// Configuration files ("C*.bix"): headerless memory images written to the
// address that the four hexadecimal digits after the name's first character give.
// A listed file that is not sent (its address out of range, too long, unreadable)
// fails the download, so the run cannot end as if it had been flashed.
#pragma once

#include <cstddef>

inline constexpr size_t DSP_CONFIG_FILE_MAX = 8192;

// The FX variant: 248-byte chunks into page 0xA2 from 0x2002 to 0x7FFF.
// False when the unit stopped answering and the download must end (download_failed is set).
bool send_config_files_fx();
// The DSP variant: one command per file, one retry for the whole call. False
// when the download must stop at once (download_failed is then set).
bool send_config_files_dsp();
