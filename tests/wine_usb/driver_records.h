// The three drivers' request codes and records, read as the drivers read
// them: every field at its own offset and size, little-endian. Kept apart
// from the program's encoders on purpose, so that a field the program puts
// in the wrong place or size is caught here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace driver {
// Printer class driver.
inline constexpr uint32_t GET_LPT_STATUS = 0x220030;
inline constexpr uint32_t VENDOR_GET_COMMAND = 0x22003C;
// EZ-USB driver.
inline constexpr uint32_t EZUSB_VENDOR_REQUEST = 0x222014;
inline constexpr uint32_t EZUSB_VENDOR_OR_CLASS_REQUEST = 0x222059;
inline constexpr uint32_t EZUSB_ANCHOR_DOWNLOAD = 0x22206D;
inline constexpr uint32_t EZUSB_BULK_WRITE = 0x222051;
// Generic driver.
inline constexpr uint32_t DRIVER_VERSION = 0x220000;
inline constexpr uint32_t USBDI_VERSION = 0x220004;
inline constexpr uint32_t ALT_SETTING = 0x220008;
inline constexpr uint32_t DEVICE_ADDRESS = 0x220010;
inline constexpr uint32_t CONTROL_TRANSFER = 0x220020;
inline constexpr uint32_t BUFFERED_TRANSFER = 0x220024;
inline constexpr uint32_t DEVICE_NAME = 0x22003C;
inline constexpr uint32_t FRIENDLY_NAME = 0x220040;
inline constexpr uint32_t ABORT_PIPE = 0x220044;
inline constexpr uint32_t DIRECT_TRANSFER = 0x22004B;

inline constexpr size_t EZUSB_RECORD_SIZE = 10;
inline constexpr size_t VENDOR_GET_INPUT_SIZE = 3;
inline constexpr size_t TRANSFER_HEADER_SIZE = 38;
inline constexpr size_t NAME_SIZE = 256;

uint16_t le16(const uint8_t* at);
uint32_t le32(const uint8_t* at);
void put_le32(uint8_t* at, uint32_t v);

struct VendorRequest {
    uint8_t request, padding;
    uint16_t value, index, length;
    uint8_t direction, data;
};
struct VendorOrClassRequest {
    uint8_t direction, type, recipient, reserved, request, padding;
    uint16_t value, index;
};
struct VendorGet {
    uint8_t request;
    uint16_t value;
};
struct TransferHeader {
    uint8_t request_type, request;
    uint16_t value, index, length;
    uint32_t timeout_s;
    uint8_t reserved, endpoint;
    uint32_t nt_status, usbd_status, packet_offset, packet_length, data_offset, data_length;
};

// Each is empty when the input is not exactly the record's size.
std::optional<VendorRequest> vendor_request(const uint8_t* in, size_t length);
std::optional<VendorOrClassRequest> vendor_or_class_request(const uint8_t* in, size_t length);
std::optional<VendorGet> vendor_get(const uint8_t* in, size_t length);
std::optional<uint16_t> anchor_download_address(const uint8_t* in, size_t length);
std::optional<uint32_t> bulk_write_pipe(const uint8_t* in, size_t length);
// The header at the start of a transfer record of at least its size.
std::optional<TransferHeader> transfer_header(const uint8_t* in, size_t length);
// The driver's two statuses, written into a record's header.
void put_statuses(uint8_t* header, uint32_t nt_status, uint32_t usbd_status);
}  // namespace driver
