/*
 * Decodes the byte records of driver requests into structs and writes the two status fields back.
 * The decoders check pointer and length first, answer nullopt for a misfit, and then read the
 * fields by offset through le16 and le32. No record is cast to a struct, so padding and alignment
 * in memory play no part.
 */
#include "driver_records.h"

namespace driver {
uint16_t le16(const uint8_t* at) {
    // The bytes 0x31 0x21 give 0x31 | 0x2100 = 0x2131.
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

uint32_t le32(const uint8_t* at) {
    return static_cast<uint32_t>(le16(at)) | static_cast<uint32_t>(le16(at + 2)) << 16;
}

void put_le32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::optional<VendorRequest> vendor_request(const uint8_t* in, size_t length) {
    if (!in || length != EZUSB_RECORD_SIZE) return std::nullopt;
    return VendorRequest{in[0], in[1], le16(in + 2), le16(in + 4), le16(in + 6), in[8], in[9]};
}

std::optional<VendorOrClassRequest> vendor_or_class_request(const uint8_t* in, size_t length) {
    if (!in || length != EZUSB_RECORD_SIZE) return std::nullopt;
    return VendorOrClassRequest{in[0], in[1], in[2], in[3], in[4], in[5], le16(in + 6), le16(in + 8)};
}

std::optional<VendorGet> vendor_get(const uint8_t* in, size_t length) {
    if (!in || length != VENDOR_GET_INPUT_SIZE) return std::nullopt;
    // The value starts at the odd offset 1, straight after the request byte.
    return VendorGet{in[0], le16(in + 1)};
}

std::optional<uint16_t> anchor_download_address(const uint8_t* in, size_t length) {
    if (!in || length != 2) return std::nullopt;
    return le16(in);
}

std::optional<uint32_t> bulk_write_pipe(const uint8_t* in, size_t length) {
    if (!in || length != 4) return std::nullopt;
    return le32(in);
}

std::optional<TransferHeader> transfer_header(const uint8_t* in, size_t length) {
    // Longer input passes, because data may follow the header.
    if (!in || length < TRANSFER_HEADER_SIZE) return std::nullopt;
    return TransferHeader{in[0],         in[1],         le16(in + 2),  le16(in + 4),  le16(in + 6),
                          le32(in + 8),  in[12],        in[13],        le32(in + 14), le32(in + 18),
                          le32(in + 22), le32(in + 26), le32(in + 30), le32(in + 34)};
}

// The header needs at least 22 bytes: the second status fills offsets 18 to 21.
void put_statuses(uint8_t* header, uint32_t nt_status, uint32_t usbd_status) {
    put_le32(header + 14, nt_status);
    put_le32(header + 18, usbd_status);
}
}  // namespace driver
