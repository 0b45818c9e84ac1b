// Units already in download mode on USB: DSP units (also universal ones and
// DFU boots) and FX units, flashed one by one or the selected one alone.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char DFU_MARK_LOADER[] = "|D|L|L|D|M|";
inline constexpr char DFU_MARK_NATIVE[] = "|D|N|L|D|M|";
inline constexpr size_t DFU_MARK_LENGTH = 11;
// The record's buffer: zeros behind the 29 bytes, so a mark near the end never matches.
inline constexpr size_t DFU_RECORD_BUFFER = 40;

// Whether a download-mode mark starts at one of the positions 0 to 28 of the record.
bool dfu_boot_ready(const char* record);
// A DFU boot without the mark: said, a line awaited, the run ends (status 1).
[[noreturn]] void dfu_boot_not_handled();

struct UsbSearchRoll;
// Flashes the units in download mode: ends the run, or asks for another
// unit. False when there is none.
bool flash_download_mode_units(UsbSearchRoll& roll);
