// The DSP boot to a TI DSP in core mode: "boot.bix" when there is one, else
// the built-in boot. Two ways to the DSP: the generic driver's device object
// in one transfer, or the EZ-USB driver's bulk writes in 64-byte pieces.
#pragma once

#include <cstddef>
#include <cstdint>

class UsbHandle;

inline constexpr char BOOT_FILE_NAME[] = "boot.bix";
inline constexpr size_t DSP_BOOT_FILE_MAX = 393216;
inline constexpr uint32_t DSP_BOOT_TRANSFER_TIMEOUT_MS = 5000;
inline constexpr size_t EZUSB_BOOT_PIECE = 64;
inline constexpr uint32_t EZUSB_BOOT_PIECE_TIMEOUT_MS = 1000;
inline constexpr uint32_t EZUSB_BOOT_SETTLE_MS = 3000;

enum class DspBootOutcome { NO_DSP, NOTHING_TO_SEND, SENT, FAILED };
// The boot through the generic driver's device object, and what came of it.
DspBootOutcome dsp_send_boot_outcome();
// 1 when no TI DSP is on the generic driver, when "boot.bix" is empty, or
// when the DSP took the whole boot; 0 when the transfer failed.
int dsp_send_boot();
// With "boot.bix": 0. With the built-in boot: 1 when every piece was taken,
// 0 when one was refused. Waits 3 seconds before it returns.
int ezusb_send_boot_file(UsbHandle* handle);
