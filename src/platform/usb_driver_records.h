// The request codes and records of the three Windows USB drivers, as pure
// encoders. Only the Win32 backend sends them, but they are built everywhere
// so that every layout is checked byte by byte on any host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Printer class driver.
inline constexpr uint32_t IOCTL_USBPRINT_GET_LPT_STATUS = 0x220030;
inline constexpr uint32_t IOCTL_USBPRINT_VENDOR_GET_COMMAND = 0x22003C;
// EZ-USB driver.
inline constexpr uint32_t IOCTL_Ezusb_VENDOR_REQUEST = 0x222014;
inline constexpr uint32_t IOCTL_EZUSB_VENDOR_OR_CLASS_REQUEST = 0x222059;
inline constexpr uint32_t IOCTL_EZUSB_ANCHOR_DOWNLOAD = 0x22206D;
inline constexpr uint32_t IOCTL_EZUSB_BULK_WRITE = 0x222051;
// Generic driver.
inline constexpr uint32_t DEVREQ_DRIVER_VERSION = 0x220000;
inline constexpr uint32_t DEVREQ_USBDI_VERSION = 0x220004;
inline constexpr uint32_t DEVREQ_ALT_SETTING = 0x220008;
inline constexpr uint32_t DEVREQ_ADDRESS = 0x220010;
inline constexpr uint32_t DEVREQ_CONTROL_TRANSFER = 0x220020;
inline constexpr uint32_t DEVREQ_BUFFERED_TRANSFER = 0x220024;
inline constexpr uint32_t DEVREQ_DEVICE_NAME = 0x22003C;
inline constexpr uint32_t DEVREQ_FRIENDLY_NAME = 0x220040;
inline constexpr uint32_t DEVREQ_ABORT_PIPE = 0x220044;
inline constexpr uint32_t DEVREQ_DIRECT_TRANSFER = 0x22004B;

inline constexpr size_t EZUSB_REQUEST_RECORD_SIZE = 10;
inline constexpr size_t VENDOR_GET_INPUT_SIZE = 3;
inline constexpr size_t TRANSFER_RECORD_HEADER_SIZE = 38;
// Size field of the ANSI interface detail record in a 32-bit program.
inline constexpr uint32_t INTERFACE_DETAIL_HEADER_SIZE = 5;

using EzusbRecord = std::array<uint8_t, EZUSB_REQUEST_RECORD_SIZE>;

EzusbRecord encode_ezusb_vendor_request(const EzusbVendorRequest& request);
EzusbRecord encode_ezusb_vendor_or_class_request(const EzusbVendorOrClassRequest& request);
// Input of the memory download: the 16-bit start address.
std::array<uint8_t, 2> encode_anchor_download_input(uint16_t address);
// Input of the bulk write: the 32-bit pipe number.
std::array<uint8_t, 4> encode_bulk_write_input(uint32_t pipe);
// Input of the printer's vendor get command: request code, value high byte, value low byte.
std::array<uint8_t, VENDOR_GET_INPUT_SIZE> encode_vendor_get_input(uint8_t request, uint16_t value);

// The generic driver's transfer record header.
struct TransferRecord {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    uint32_t timeout_s = 0;
    uint8_t reserved = 0;
    uint8_t endpoint = 0;
    uint32_t nt_status = 0;
    uint32_t usbd_status = 0;
    uint32_t packet_offset = 0;
    uint32_t packet_length = 0;
    uint32_t data_offset = 0;
    uint32_t data_length = 0;
};

void encode_transfer_record(const TransferRecord& record, uint8_t* header);
TransferRecord decode_transfer_record(const uint8_t* header);

// A control transfer's time-out in whole seconds: 0 stays 0, anything under
// one second becomes 1.
uint32_t control_timeout_seconds(uint32_t timeout_ms);
// A control transfer as the driver takes it: the header with the data stage
// behind it (the data copied in for a host-to-device request).
std::vector<uint8_t> control_transfer_request(const UsbSetup& setup, const uint8_t* data, size_t length,
                                              uint32_t timeout_ms);
// The bare header of a direct transfer: all zero but the endpoint.
std::vector<uint8_t> direct_transfer_request(uint8_t endpoint);
// A buffered transfer: the header (endpoint, data offset, data length) with a
// copy of the data behind it.
std::vector<uint8_t> buffered_transfer_request(uint8_t endpoint, const uint8_t* data, size_t length);
// Bytes a transfer moved from the count the driver returned: the count less
// the record's data offset (38 buffered, 0 direct); 0 when it returned less.
size_t transfer_bytes_moved(size_t returned, size_t data_offset);
