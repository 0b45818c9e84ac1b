#include "usb/usb_transfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"

size_t usb_read(UsbHandle* device, uint8_t* destination, size_t length, uint32_t timeout_ms) {
    if (!device || length == 0 || length > USB_READ_MAX) return 0;
    // The device's answer lands in a cleared staging area, so a short answer
    // (even an empty one: the read completed) reaches the caller zero-filled
    // and a failed one leaves it untouched.
    std::vector<uint8_t> staging(length, 0);
    if (!device->bulk_read(staging.data(), length, timeout_ms).ok()) return 0;
    std::memcpy(destination, staging.data(), length);
    return length;
}

size_t usb_write(UsbHandle* device, const uint8_t* data, size_t length, UsbStatus* failure) {
    if (!device || length == 0) return 0;
    bool failed = false;
    for (size_t offset = 0; offset < length; offset += USB_WRITE_CHUNK) {
        size_t piece = std::min(USB_WRITE_CHUNK, length - offset);
        // A failed piece fails the call but the rest are still sent.
        UsbResult r = device->bulk_write(data + offset, piece, USB_WRITE_CHUNK_WAIT_MS);
        if (!r.ok() || r.count != piece) {
            if (!failed && failure) *failure = r.ok() ? UsbStatus::REQUEST_FAILED : r.status;
            failed = true;
        }
    }
    return failed ? 0 : length;
}
