/*
 * Tests two ways of sending boot code to a DSP, both against scripted USB units.
 * ezusb_send_boot_file writes pieces through an already open EZ-USB handle, while dsp_send_boot
 * searches the generic devices itself and sends everything in one transfer. Both use boot.bix from
 * the working directory when it exists and the built-in image otherwise. The tests judge them by
 * the unit's logs, the fake clock and the captured console text.
 */
#include "usb/dsp_boot_senders.h"

#include <gtest/gtest.h>

#include <numeric>

#include "fake_usb.h"
#include "images/dsp_boot_image.h"
#include "images/loader_images.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Counts 1, 2, 3 and so on, wrapping from 255 to 0, so neighbouring 64-byte pieces differ and a
// swapped or dropped one shows in a comparison.
Bytes pattern(size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), uint8_t{1});
    return b;
}

class EzusbBootSender : public FakeUsbTest {
protected:
    // Relies on events and data having the same indexes, which holds while the unit logs only
    // calls that record both. The name "piece 0" limits the count to pipe 0.
    std::vector<size_t> piece_sizes() const {
        std::vector<size_t> sizes;
        for (size_t i = 0; i < unit->events.size(); ++i) {
            if (unit->events[i] == "piece 0") sizes.push_back(unit->data[i].size());
        }
        return sizes;
    }
    // Joins the data of all logged calls, not just the pieces, so equality with the boot file also
    // shows that no other bytes went out.
    Bytes sent() const {
        Bytes all;
        for (const Bytes& d : unit->data) all.insert(all.end(), d.begin(), d.end());
        return all;
    }
    std::shared_ptr<FakeUsbUnit> unit = std::make_shared<FakeUsbUnit>();
    // Shares the unit with the fixture, which can therefore read the logs. It must be declared
    // after unit, whose value it copies on construction.
    FakeUsbHandle dsp{unit, UsbDriver::EZUSB};
};

TEST_F(EzusbBootSender, BootFileGoesIn64BytePiecesItsShortTailIncluded) {
    struct Case {
        size_t size;
        std::vector<size_t> pieces;
    };
    // One fixture serves all sizes, so logs and clock are cleared each time. 130 bytes split into
    // 64, 64 and 2; an exact 128 gets no empty extra piece; an empty file sends nothing yet still
    // waits the settle time.
    for (const Case& c : {Case{128, {64, 64}}, Case{130, {64, 64, 2}}, Case{0, {}}, Case{63, {63}}}) {
        unit->events.clear();
        unit->data.clear();
        fake.now_ms = 0;
        Bytes boot = pattern(c.size);
        write_file("boot.bix", boot);
        EXPECT_EQ(ezusb_send_boot_file(&dsp), 0) << c.size;
        EXPECT_EQ(piece_sizes(), c.pieces) << c.size;
        EXPECT_EQ(sent(), boot) << c.size;
        EXPECT_EQ(fake.now_ms, EZUSB_BOOT_SETTLE_MS) << c.size;
    }
}

TEST_F(EzusbBootSender, BuiltInBootGoesWholeIn5120Pieces) {
    // The built-in image sent in full gives 1, whereas a send from boot.bix gives 0 even when it
    // succeeds.
    EXPECT_EQ(ezusb_send_boot_file(&dsp), 1);
    EXPECT_EQ(unit->pieces(), 5120u);
    EXPECT_EQ(sent(), Bytes(DSP_BOOT_IMAGE.begin(), DSP_BOOT_IMAGE.end()));
    EXPECT_EQ(fake.now_ms, EZUSB_BOOT_SETTLE_MS);
    // The expected count follows the image that was built in, so the test holds with a placeholder
    // and with a real one.
    EXPECT_EQ(printed(PLACEHOLDER_LOADER_LINE), dsp_boot_image_is_placeholder() ? 1u : 0u);
}

TEST_F(EzusbBootSender, ARefusedPieceEndsTheSendAndIsNamed) {
    // The index counts from 0, so two pieces get through and the third is refused.
    unit->refuse_piece = 2;
    EXPECT_EQ(ezusb_send_boot_file(&dsp), 0);
    EXPECT_EQ(unit->pieces(), 2u);
    EXPECT_EQ(printed("USB request failed: DSP boot piece on the EZ-USB pipe: refused by the device\n"), 1u);
    EXPECT_EQ(fake.now_ms, EZUSB_BOOT_SETTLE_MS);

    fake.out.clear();
    write_file("boot.bix", pattern(1000));
    EXPECT_EQ(ezusb_send_boot_file(&dsp), 0);  // with a file the result stays 0
    // The event log was not cleared, so the unit still counts two pieces and refuses the very
    // first one of this second send. The count therefore stays at 2.
    EXPECT_EQ(unit->pieces(), 2u);
    EXPECT_EQ(printed("USB request failed"), 1u);
}

class DeviceObjectBootSender : public FakeUsbTest {
protected:
    std::shared_ptr<FakeUsbUnit> add_unit(uint16_t vendor, uint16_t product) {
        auto unit = fake.add(UsbInterfaceClass::GENERIC, "USB\\VID_x", "g" + std::to_string(fake.devices.size()));
        // Vendor and product go in low byte first: 0x0451 is stored as 0x51, 0x04.
        unit->device_descriptor = {18,
                                   1,
                                   0,
                                   2,
                                   0,
                                   0,
                                   0,
                                   64,
                                   static_cast<uint8_t>(vendor),
                                   static_cast<uint8_t>(vendor >> 8),
                                   static_cast<uint8_t>(product),
                                   static_cast<uint8_t>(product >> 8),
                                   0,
                                   1,
                                   0,
                                   0,
                                   0,
                                   1};
        unit->configurations = {
            {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x02, 2, 64, 0, 0}};
        return unit;
    }
};

TEST_F(DeviceObjectBootSender, FindsTheDspPastOtherDevicesAndSendsTheFileInOneTransfer) {
    // One decoy has the right product with another vendor, the next the right vendor with another
    // product, so a match on just one of the two would pick the wrong unit.
    auto other_vendor = add_unit(0x04B4, 0x9001);
    auto other_product = add_unit(0x0451, 0x1234);
    auto dsp = add_unit(0x0451, 0x9001);
    write_file("boot.bix", pattern(1000));
    EXPECT_EQ(dsp_send_boot(), 1);
    EXPECT_TRUE(other_vendor->timeouts.empty());
    EXPECT_TRUE(other_product->timeouts.empty());
    ASSERT_EQ(dsp->data.size(), 1u);
    EXPECT_EQ(dsp->data[0], pattern(1000));
    EXPECT_EQ(dsp->timeouts, (std::vector<uint32_t>{5000}));
    EXPECT_EQ(fake.opens.size(), 3u);
}

TEST_F(DeviceObjectBootSender, WhatGoesAndWhatComesOfIt) {
    struct Case {
        const char* what;
        bool file;
        size_t file_size;
        UsbStatus answer;
        int result;
        size_t sent;  // SIZE_MAX: no transfer
    };
    const Case cases[] = {
        {"built-in boot", false, 0, UsbStatus::OK, 1, DSP_BOOT_IMAGE.size()},
        {"long file cut", true, DSP_BOOT_FILE_MAX + 100, UsbStatus::OK, 1, DSP_BOOT_FILE_MAX},
        {"empty file", true, 0, UsbStatus::OK, 1, SIZE_MAX},
        {"timed out", true, 1000, UsbStatus::TIMED_OUT, 0, 1000},
    };
    for (const Case& c : cases) {
        // Each row starts with a single unit; a DSP left from the previous row would be found
        // first.
        fake.devices.clear();
        fake.out.clear();
        auto dsp = add_unit(0x0451, 0x9001);
        dsp->transfer_answer = c.answer;
        // A file left by an earlier row would be sent in place of the built-in image. Removing a
        // file that is not there is no error.
        std::filesystem::remove("boot.bix");
        if (c.file) write_file("boot.bix", pattern(c.file_size));
        EXPECT_EQ(dsp_send_boot(), c.result) << c.what;
        if (c.sent == SIZE_MAX) {
            EXPECT_TRUE(dsp->data.empty()) << c.what;
        } else {
            // Stops the test before data[0] is read from an empty log.
            ASSERT_EQ(dsp->data.size(), 1u) << c.what;
            EXPECT_EQ(dsp->data[0].size(), c.sent) << c.what;
        }
        EXPECT_EQ(printed("USB request failed: DSP boot transfer on the generic driver: no answer in time\n"),
                  c.answer == UsbStatus::OK ? 0u : 1u)
            << c.what;
    }
}

TEST_F(DeviceObjectBootSender, NoDspMeansNothingSentAndOne) {
    // With nothing to send to, the result is 1, the same as after a successful send.
    EXPECT_EQ(dsp_send_boot(), 1);
    EXPECT_EQ(fake.opens.size(), 0u);
    auto chip = add_unit(0x04B4, 0x6473);
    EXPECT_EQ(dsp_send_boot(), 1);
    EXPECT_TRUE(chip->data.empty());
}

TEST_F(DeviceObjectBootSender, ACloseTheSystemRefusesIsReportedAndTheRunGoesOn) {
    auto dsp = add_unit(0x0451, 0x9001);
    // The transfer itself succeeds and only the close fails, so the result stays 1 and the message
    // is the sole trace.
    dsp->close_answer = UsbStatus::REQUEST_FAILED;
    write_file("boot.bix", pattern(10));
    EXPECT_EQ(dsp_send_boot(), 1);
    EXPECT_EQ(printed("Failed to close handle to driver.\n"), 1u);
}
}  // namespace
