// Moving a unit into and out of its download mode, and the waits after a download.
#pragma once

#include <cstdint>

inline constexpr uint32_t DOWNLOAD_MODE_RESTART_MS = 12000;

// True when the unit refused the image class (the download must not go on).
bool unlock_query();
// False when the unit refused the image or took none of the command: it still
// runs its firmware, nothing more may be sent to it, and download_failed is set.
bool enter_download_mode();
void leave_download_mode();
// Waits on USB until no unit is left in download mode, at most
// DOWNLOAD_EXIT_WAIT_MAX_S; a unit still there then is reported (download_failed).
inline constexpr uint32_t DOWNLOAD_EXIT_WAIT_MAX_S = 120;
void wait_download_exit();
// The same wait for the device of product at port alone (product 0: every unit).
void wait_download_exit_of(uint16_t product, int port);
// Before a unit in download mode is flashed over USB: the next wait for the
// exit watches that unit alone, the device of product at port (usb_device_port),
// while the others wait for their turn.
void watch_unit_leaving(uint16_t product, int port);
// Waits on USB while units restart after a new boot, t the expected flash
// time in seconds; ends the run when a unit came back in core mode.
void wait_boot_restart(unsigned t);

inline constexpr const char* FLASH_FROM_RAM_WAIT_TEXT = "for the printer to flash the image from RAM";
// Waits the seconds the unit takes to write the image from its RAM into its
// flash (then, with watch_usb, until it has left download mode), with
// flashing_from_ram set, so that an interruption meanwhile is told as such.
void wait_flash_from_ram(unsigned seconds, bool watch_usb);
