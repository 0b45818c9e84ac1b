// Requests to the printer class driver and the EZ-USB driver on the handle
// usb_open_device gave: the printer's port status and status record, and the
// 8051 loader written into an EZ-USB chip in core mode.
#pragma once

#include <cstddef>
#include <cstdint>

class UsbHandle;

inline constexpr uint8_t PORT_STATUS_FAILED = 0xFF;
inline constexpr size_t STATUS_RECORD_LENGTH = 29;
// What the caller's buffer must hold: the record or the error text with its zero.
inline constexpr size_t STATUS_RECORD_BUFFER = STATUS_RECORD_LENGTH + 1;
inline constexpr char STATUS_RECORD_ERROR[] = "ERROR READING PRINTER STATUS ";
inline constexpr uint32_t USB_CONTROL_TIMEOUT_MS = 1000;

enum LoaderChoice : int {
    LOADER_EZUSB = 0,
    LOADER_FX = 1,
    LOADER_EZUSB_VORNE = 2,
    LOADER_ASK_DEVICE = 3,
    LOADER_FX1 = 4,
};

inline constexpr uint16_t CPUCS_EZUSB = 0x7F92;
inline constexpr uint16_t CPUCS_FX1 = 0xE600;
inline constexpr size_t EZUSB_CODE_MEMORY = 6976;
inline constexpr size_t FX2_CODE_MEMORY = 16384;

// The loader's write into the chip's memory, bounded as a whole. A working
// full-speed chip takes at least one 64-byte control packet per 1 ms frame,
// 256 ms for the largest image; sixteen times that pace plus one control
// request's time-out lets a slow hub or a busy host controller finish, and a
// chip that takes longer is not taking its loader.
inline constexpr size_t CONTROL_PACKET_BYTES = 64;
inline constexpr uint32_t SLOW_PACKET_MS = 16;
inline constexpr uint32_t LOADER_DOWNLOAD_TIMEOUT_MS =
    USB_CONTROL_TIMEOUT_MS + static_cast<uint32_t>(FX2_CODE_MEMORY / CONTROL_PACKET_BYTES) * SLOW_PACKET_MS;

// The port status byte; 0xFF when the request fails.
uint8_t usb_get_port_status(UsbHandle* handle);
// 0 with the 29-byte record in buffer, -1 with STATUS_RECORD_ERROR there.
int usb_get_status_record(UsbHandle* handle, char* buffer);
// Holds the chip's 8051, writes the chosen loader into its memory and lets it
// run. Always 0: whether the loader runs shows when the unit comes back; a
// request that failed is named in one line.
int ezusb_load_firmware(UsbHandle* handle, bool skip_prepare, int choice);
