/*
 * Pins the exact bytes and numbers exchanged with the USB drivers: request codes, small fixed
 * inputs, and the 38-byte transfer record with or without data behind it. Expected values are
 * written out by hand, so a changed field order, width or padding shows up as a differing byte.
 * The encoders build what is sent, and decode_transfer_record and transfer_bytes_moved read what
 * comes back.
 */
#include "platform/usb_driver_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

template <size_t N>
Bytes bytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

TEST(UsbDriverRecords, RequestCodesAreTheDriversOwn) {
    struct Case {
        uint32_t code, expected;
    };
    // The low two bits of a Windows control code select how the buffers are passed, so they matter
    // as much as the function number. DEVREQ_DIRECT_TRANSFER ends in binary 11 and the buffered
    // one in 00; mixing them up would hand the driver its data in the wrong way.
    for (const Case& c :
         {Case{IOCTL_USBPRINT_GET_LPT_STATUS, 0x220030}, Case{IOCTL_USBPRINT_VENDOR_GET_COMMAND, 0x22003C},
          Case{IOCTL_Ezusb_VENDOR_REQUEST, 0x222014}, Case{IOCTL_EZUSB_VENDOR_OR_CLASS_REQUEST, 0x222059},
          Case{IOCTL_EZUSB_ANCHOR_DOWNLOAD, 0x22206D}, Case{IOCTL_EZUSB_BULK_WRITE, 0x222051},
          Case{DEVREQ_DRIVER_VERSION, 0x220000}, Case{DEVREQ_USBDI_VERSION, 0x220004},
          Case{DEVREQ_ALT_SETTING, 0x220008}, Case{DEVREQ_ADDRESS, 0x220010}, Case{DEVREQ_CONTROL_TRANSFER, 0x220020},
          Case{DEVREQ_BUFFERED_TRANSFER, 0x220024}, Case{DEVREQ_DEVICE_NAME, 0x22003C},
          Case{DEVREQ_FRIENDLY_NAME, 0x220040}, Case{DEVREQ_ABORT_PIPE, 0x220044},
          Case{DEVREQ_DIRECT_TRANSFER, 0x22004B}}) {
        EXPECT_EQ(c.code, c.expected);
    }
}

TEST(UsbDriverRecords, EzusbRecordsByteByByte) {
    struct Case {
        const char* what;
        EzusbRecord record;
        Bytes expected;
    };
    // In both layouts a zero byte pads the fields so that the 16-bit ones start at even offsets,
    // low byte first. In the first layout the value 0x3456 lands at bytes 2 and 3 as 0x56, 0x34.
    // The last row of each kind gives its fields distinct values, so that swapped fields cannot
    // pass unnoticed.
    const Case cases[] = {
        {"hold the FX1",
         encode_ezusb_vendor_request({0xA0, 0xE600, 0, 1, 0, 1}),
         {0xA0, 0x00, 0x00, 0xE6, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01}},
        {"release an EZ-USB",
         encode_ezusb_vendor_request({0xA0, 0x7F92, 0, 1, 0, 0}),
         {0xA0, 0x00, 0x92, 0x7F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"index and length little-endian",
         encode_ezusb_vendor_request({0x12, 0x3456, 0x789A, 0xBCDE, 1, 0xF0}),
         {0x12, 0x00, 0x56, 0x34, 0x9A, 0x78, 0xDE, 0xBC, 0x01, 0xF0}},
        {"chip query",
         encode_ezusb_vendor_or_class_request({1, 2, 0, 0, 0xA2, 7, 0}),
         {0x01, 0x02, 0x00, 0x00, 0xA2, 0x00, 0x07, 0x00, 0x00, 0x00}},
        {"prepare",
         encode_ezusb_vendor_or_class_request({0, 2, 0, 0, 0xA2, 0x2000, 0}),
         {0x00, 0x02, 0x00, 0x00, 0xA2, 0x00, 0x00, 0x20, 0x00, 0x00}},
        {"every field placed",
         encode_ezusb_vendor_or_class_request({1, 1, 3, 5, 0x42, 0x1234, 0x5678}),
         {0x01, 0x01, 0x03, 0x05, 0x42, 0x00, 0x34, 0x12, 0x78, 0x56}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytes(c.record), c.expected) << c.what;
}

TEST(UsbDriverRecords, SmallInputsByteByByte) {
    EXPECT_EQ(bytes(encode_anchor_download_input(0)), (Bytes{0x00, 0x00}));
    EXPECT_EQ(bytes(encode_anchor_download_input(0x1B40)), (Bytes{0x40, 0x1B}));
    EXPECT_EQ(bytes(encode_bulk_write_input(0)), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(bytes(encode_bulk_write_input(0x01020304)), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(bytes(encode_vendor_get_input(5, 0)), (Bytes{5, 0, 0}));
    // Here the 16-bit value goes high byte first, unlike in the other inputs: 0x1234 becomes 0x12,
    // 0x34.
    EXPECT_EQ(bytes(encode_vendor_get_input(0x21, 0x1234)), (Bytes{0x21, 0x12, 0x34}));
}

TEST(UsbDriverRecords, TransferRecordFieldsSitAtTheirOffsets) {
    TransferRecord r;
    r.request_type = 0x80;
    r.request = 6;
    r.value = 0x0302;
    r.index = 0x0409;
    r.length = 0x00FF;
    r.timeout_s = 0x11223344;
    r.reserved = 0;
    r.endpoint = 0x82;
    r.nt_status = 0xC0000001;
    r.usbd_status = 0x80000300;
    r.packet_offset = 0x26;
    r.packet_length = 0x10;
    r.data_offset = 38;
    r.data_length = 0x01020304;
    uint8_t h[TRANSFER_RECORD_HEADER_SIZE];
    encode_transfer_record(r, h);
    // The fields are packed without gaps: nt_status starts at byte 14 and usbd_status at 18,
    // neither a multiple of 4. A plain struct copy with the compiler's usual alignment would shift
    // them and make the header longer than 38 bytes.
    const Bytes expected = {0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00,
                            0x82, 0x01, 0x00, 0x00, 0xC0, 0x00, 0x03, 0x00, 0x80, 0x26, 0x00, 0x00, 0x00,
                            0x10, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Bytes(h, h + sizeof h), expected);
    TransferRecord back = decode_transfer_record(h);
    EXPECT_EQ(back.nt_status, r.nt_status);
    EXPECT_EQ(back.usbd_status, r.usbd_status);
    EXPECT_EQ(back.data_length, r.data_length);
    EXPECT_EQ(back.endpoint, r.endpoint);
}

TEST(UsbDriverRecords, TransferRequestsAsTheDriverTakesThem) {
    // The device descriptor read of the device object.
    Bytes control = control_transfer_request({0x80, 6, 0x0100, 0}, nullptr, 18, 5000);
    ASSERT_EQ(control.size(), 38u + 18u);
    EXPECT_EQ(Bytes(control.begin(), control.begin() + 14),
              (Bytes{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(decode_transfer_record(control.data()).data_offset, 38u);
    EXPECT_EQ(decode_transfer_record(control.data()).data_length, 18u);

    const uint8_t out[3] = {7, 8, 9};
    Bytes control_out = control_transfer_request({0x40, 0xA2, 0, 0}, out, 3, 1000);
    EXPECT_EQ(Bytes(control_out.end() - 3, control_out.end()), (Bytes{7, 8, 9}));

    Bytes direct = direct_transfer_request(0x02);
    // Only the endpoint at byte 13 is set. Data offset and length stay zero because this request
    // carries no data behind the header.
    Bytes direct_expected(38, 0);
    direct_expected[13] = 0x02;
    EXPECT_EQ(direct, direct_expected);

    Bytes data(1000, 0x5A);
    Bytes buffered = buffered_transfer_request(0x02, data.data(), data.size());
    ASSERT_EQ(buffered.size(), 1038u);
    EXPECT_EQ(buffered[13], 0x02);
    EXPECT_EQ(decode_transfer_record(buffered.data()).data_offset, 38u);
    EXPECT_EQ(decode_transfer_record(buffered.data()).data_length, 1000u);
    EXPECT_EQ(Bytes(buffered.begin() + 38, buffered.end()), data);
}

TEST(UsbDriverRecords, BytesMovedAreTheReturnedCountBehindTheHeader) {
    struct Case {
        size_t returned, offset, moved;
    };
    // A count shorter than the header gives 0: the plain unsigned subtraction 10 - 38 would wrap
    // to a huge length. Offset 0 means that the count holds no header, so all 1000 bytes are data.
    for (const Case& c :
         {Case{1038, 38, 1000}, Case{38, 38, 0}, Case{0, 38, 0}, Case{10, 38, 0}, Case{1000, 0, 1000}, Case{0, 0, 0}}) {
        EXPECT_EQ(transfer_bytes_moved(c.returned, c.offset), c.moved) << c.returned << " " << c.offset;
    }
}

TEST(UsbDriverRecords, ControlTimeOutInWholeSeconds) {
    struct Case {
        uint32_t ms, seconds;
    };
    // Whole seconds are rounded down, 5999 to 5, but 1 to 999 ms become 1, because rounding them
    // to 0 would turn a short limit into the value used for no limit given.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{999, 1}, Case{1000, 1}, Case{5000, 5}, Case{5999, 5}}) {
        EXPECT_EQ(control_timeout_seconds(c.ms), c.seconds) << c.ms;
    }
}
}  // namespace
