// Bulk transfers with the device opened last: the whole length or 0.
#pragma once

#include <cstddef>
#include <cstdint>

class UsbHandle;
enum class UsbStatus : uint8_t;

inline constexpr size_t USB_READ_MAX = 131072;
inline constexpr size_t USB_WRITE_CHUNK = 4096;
inline constexpr uint32_t USB_WRITE_CHUNK_WAIT_MS = 500;

// length when the read completed within timeout_ms (zeros behind a short
// answer), 0 otherwise (the destination is then untouched).
size_t usb_read(UsbHandle* device, uint8_t* destination, size_t length, uint32_t timeout_ms);
// length when every 4096-byte request completed within 500 ms, 0 otherwise (also for length 0);
// failure, when given, gets the outcome of the first request that failed.
size_t usb_write(UsbHandle* device, const uint8_t* data, size_t length, UsbStatus* failure = nullptr);
