/*
 * Turns request structs into the packed byte images that the USB drivers take, and reads the
 * transfer record back. Fields go byte by byte to fixed offsets, so neither struct padding nor the
 * host's byte order affects the layout. The three transfer builders share one path: size a zeroed
 * vector, fill a TransferRecord, encode it at the front, then copy in outgoing data, if there is
 * any. No state is kept between calls.
 */
#include "platform/usb_driver_records.h"

#include <cstring>

namespace {
constexpr uint32_t MS_PER_SECOND = 1000;

void put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t get32(const uint8_t* at) {
    // Each byte is widened before its shift: a top byte of 0x80 or more, shifted by 24 as a plain
    // int, would reach the sign bit.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}
}  // namespace

EzusbRecord encode_ezusb_vendor_request(const EzusbVendorRequest& r) {
    EzusbRecord out{};
    out[0] = r.request;
    // Byte 1 is skipped and stays zero from the initialiser, as does byte 5 in the next encoder.
    put16(&out[2], r.value);
    put16(&out[4], r.index);
    put16(&out[6], r.length);
    out[8] = r.direction;
    out[9] = r.data;
    return out;
}

EzusbRecord encode_ezusb_vendor_or_class_request(const EzusbVendorOrClassRequest& r) {
    EzusbRecord out{};
    out[0] = r.direction;
    out[1] = r.type;
    out[2] = r.recipient;
    out[3] = r.reserved;
    out[4] = r.request;
    put16(&out[6], r.value);
    put16(&out[8], r.index);
    return out;
}

std::array<uint8_t, 2> encode_anchor_download_input(uint16_t address) {
    std::array<uint8_t, 2> out{};
    put16(out.data(), address);
    return out;
}

std::array<uint8_t, 4> encode_bulk_write_input(uint32_t pipe) {
    std::array<uint8_t, 4> out{};
    put32(out.data(), pipe);
    return out;
}

std::array<uint8_t, VENDOR_GET_INPUT_SIZE> encode_vendor_get_input(uint8_t request, uint16_t value) {
    // High byte first, unlike put16: value 0x1234 goes out as 0x12, 0x34.
    return {request, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// The caller provides at least TRANSFER_RECORD_HEADER_SIZE bytes at h. The 32-bit fields from
// offset 14 on are not 4-byte aligned, so a plain struct cannot be laid over them.
void encode_transfer_record(const TransferRecord& r, uint8_t* h) {
    std::memset(h, 0, TRANSFER_RECORD_HEADER_SIZE);
    h[0] = r.request_type;
    h[1] = r.request;
    put16(h + 2, r.value);
    put16(h + 4, r.index);
    put16(h + 6, r.length);
    put32(h + 8, r.timeout_s);
    h[12] = r.reserved;
    h[13] = r.endpoint;
    put32(h + 14, r.nt_status);
    put32(h + 18, r.usbd_status);
    put32(h + 22, r.packet_offset);
    put32(h + 26, r.packet_length);
    put32(h + 30, r.data_offset);
    put32(h + 34, r.data_length);
}

// Mirrors the offsets of encode_transfer_record; change both together.
TransferRecord decode_transfer_record(const uint8_t* h) {
    TransferRecord r;
    r.request_type = h[0];
    r.request = h[1];
    r.value = get16(h + 2);
    r.index = get16(h + 4);
    r.length = get16(h + 6);
    r.timeout_s = get32(h + 8);
    r.reserved = h[12];
    r.endpoint = h[13];
    r.nt_status = get32(h + 14);
    r.usbd_status = get32(h + 18);
    r.packet_offset = get32(h + 22);
    r.packet_length = get32(h + 26);
    r.data_offset = get32(h + 30);
    r.data_length = get32(h + 34);
    return r;
}

uint32_t control_timeout_seconds(uint32_t timeout_ms) {
    if (timeout_ms == 0) return 0;
    // Division rounds down, so 2500 ms gives 2; without the clamp, 999 ms would give 0, the result
    // kept for a zero time-out.
    return timeout_ms < MS_PER_SECOND ? 1 : timeout_ms / MS_PER_SECOND;
}

std::vector<uint8_t> control_transfer_request(const UsbSetup& setup, const uint8_t* data, size_t length,
                                              uint32_t timeout_ms) {
    // Room for the data stage is reserved in both directions: for a device-to-host request it
    // stays zero, ready for the reply.
    std::vector<uint8_t> out(TRANSFER_RECORD_HEADER_SIZE + length, 0);
    TransferRecord r;
    r.request_type = setup.request_type;
    r.request = setup.request;
    r.value = setup.value;
    r.index = setup.index;
    r.length = static_cast<uint16_t>(length);
    r.timeout_s = control_timeout_seconds(timeout_ms);
    r.data_offset = TRANSFER_RECORD_HEADER_SIZE;
    r.data_length = static_cast<uint32_t>(length);
    encode_transfer_record(r, out.data());
    if (!(setup.request_type & USB_DIRECTION_IN) && data && length)
        std::memcpy(out.data() + TRANSFER_RECORD_HEADER_SIZE, data, length);
    return out;
}

std::vector<uint8_t> direct_transfer_request(uint8_t endpoint) {
    std::vector<uint8_t> out(TRANSFER_RECORD_HEADER_SIZE, 0);
    TransferRecord r;
    // data_offset and data_length stay 0, since the data travel in a separate buffer.
    r.endpoint = endpoint;
    encode_transfer_record(r, out.data());
    return out;
}

std::vector<uint8_t> buffered_transfer_request(uint8_t endpoint, const uint8_t* data, size_t length) {
    std::vector<uint8_t> out(TRANSFER_RECORD_HEADER_SIZE + length, 0);
    TransferRecord r;
    r.endpoint = endpoint;
    r.data_offset = TRANSFER_RECORD_HEADER_SIZE;
    r.data_length = static_cast<uint32_t>(length);
    encode_transfer_record(r, out.data());
    // Null data with a nonzero length leaves zeroed space, which an IN transfer uses for its
    // reply.
    if (data && length) std::memcpy(out.data() + TRANSFER_RECORD_HEADER_SIZE, data, length);
    return out;
}

size_t transfer_bytes_moved(size_t returned, size_t data_offset) {
    // Compared first because size_t would wrap: 102 returned with offset 38 gives 64, 20 gives 0.
    return returned >= data_offset ? returned - data_offset : 0;
}
