/*
 * Both bulk transfers check presence before they touch the pipes, and a write also hands over a
 * callback to on_out, where a subclass can answer.
 */
#include "usb_pipe_device.h"

UsbResult UsbPipeDevice::bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) {
    if (!present_) return UsbResult::failed(UsbStatus::DEVICE_GONE);
    return pipes_.read(buffer, length, timeout_ms);
}

UsbResult UsbPipeDevice::bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) {
    if (!present_) return UsbResult::failed(UsbStatus::DEVICE_GONE);
    return pipes_.write(buffer, length, timeout_ms, [this](const std::vector<uint8_t>& d) { on_out(d); });
}
