// Reading resource files and reaching the USB unit they go to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class UsbHandle;

// At most max bytes of the file, after skipping skip bytes; nullopt when it does not open.
std::optional<std::vector<uint8_t>> read_resource_file(const std::string& name, size_t max, size_t skip = 0);
// The file as text: CR LF reads as LF, 0x1A ends it; at most max bytes.
std::optional<std::vector<uint8_t>> read_text_file(const std::string& name, size_t max);

// The unit index of (PRINTER_VENDOR_ID, product) open as the Link's USB device
// for the lifetime of this object (none when it does not open). The USB layer
// keeps one device open, so once this unit opened no device is left afterwards;
// when it did not, the previous one comes back.
class UsbUnitSession {
public:
    UsbUnitSession(uint32_t product, int index);
    ~UsbUnitSession();
    UsbUnitSession(const UsbUnitSession&) = delete;
    UsbUnitSession& operator=(const UsbUnitSession&) = delete;
    bool is_open() const { return handle_ != nullptr; }
    UsbHandle* handle() const { return handle_; }

private:
    UsbHandle* previous_;
    UsbHandle* handle_;
};

// data in usb_writes of USB_RESOURCE_PIECE bytes, waiting after each piece.
void usb_write_in_pieces(UsbHandle* device, const uint8_t* data, size_t length, uint32_t wait_after_each_ms = 0);
// Sends data over the serial Link, printing "." and flushing before every dot_every bytes.
void serial_send_with_dots(const uint8_t* data, size_t length, size_t dot_every);
