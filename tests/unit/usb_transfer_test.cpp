/*
 * Checks how usb_write and usb_read split, time and report transfers, against a pipe device that
 * runs on a virtual clock. A test first sets the scene with queued answers, a delayed request or
 * an absent device, then makes the call through the fixture's handle. Afterwards it compares the
 * returned count with the requests and bytes the device saw and with the clock. Since time is
 * virtual, an 8000 ms wait can be checked to the microsecond.
 */
#include "usb/usb_transfer.h"

#include <gtest/gtest.h>

#include <numeric>

#include "usb_pipe_device.h"

namespace {
constexpr uint64_t US_PER_MS = 1000;

class UsbTransferTest : public ::testing::Test {
protected:
    std::vector<uint8_t> pattern(size_t n) {
        std::vector<uint8_t> v(n);
        // The bytes run from 0 to 255 and then wrap, so byte i holds i modulo 256.
        std::iota(v.begin(), v.end(), uint8_t{0});
        return v;
    }
    std::vector<size_t> request_sizes() const {
        std::vector<size_t> sizes;
        for (const auto& r : device->out_requests()) sizes.push_back(r.data.size());
        return sizes;
    }

    VirtualClock clock;
    std::shared_ptr<UsbPipeDevice> device =
        std::make_shared<UsbPipeDevice>(clock, UsbDeviceRecord{"USB\\VID_0F0F&PID_FFFF", "usb-1", 1, 1});
    VirtualUsbHandle handle{device};
};

TEST_F(UsbTransferTest, WriteGoesOutIn4096ByteRequestsOf500Ms) {
    std::vector<uint8_t> data = pattern(10000);
    EXPECT_EQ(usb_write(&handle, data.data(), data.size()), 10000u);
    EXPECT_EQ(request_sizes(), (std::vector<size_t>{4096, 4096, 1808}));
    for (const auto& r : device->out_requests()) EXPECT_EQ(r.timeout_ms, USB_WRITE_CHUNK_WAIT_MS);
    EXPECT_EQ(device->out_data(), data);
}

TEST_F(UsbTransferTest, TimedOutRequestFailsTheWriteButTheRestAreStillSent) {
    std::vector<uint8_t> data = pattern(10000);
    device->delay_out_request(1, USB_WRITE_CHUNK_WAIT_MS + 1);
    // One late request out of three makes the whole result 0, although 5904 of the 10000 bytes
    // reached the device.
    EXPECT_EQ(usb_write(&handle, data.data(), data.size()), 0u);
    EXPECT_EQ(request_sizes(), (std::vector<size_t>{4096, 4096, 1808}));
    std::vector<uint8_t> delivered(data.begin(), data.begin() + 4096);
    delivered.insert(delivered.end(), data.begin() + 8192, data.end());
    EXPECT_EQ(device->out_data(), delivered);
    // The late request costs exactly its own timeout, not the extra millisecond, and the other two
    // add no time.
    EXPECT_EQ(clock.now_us(), USB_WRITE_CHUNK_WAIT_MS * US_PER_MS);
}

TEST_F(UsbTransferTest, WriteOfNothingOrToNoDeviceSendsNothing) {
    uint8_t b = 0x06;
    EXPECT_EQ(usb_write(&handle, &b, 0), 0u);
    EXPECT_EQ(usb_write(nullptr, &b, 1), 0u);
    EXPECT_TRUE(device->out_requests().empty());
}

TEST_F(UsbTransferTest, ShortAnswerIsZeroFilledToTheLengthAsked) {
    std::vector<uint8_t> answer = pattern(10);
    device->queue_in(answer, 20);
    // 0xAA differs from both the answer and the zero fill, so a byte left untouched would show.
    std::vector<uint8_t> destination(29, 0xAA);
    EXPECT_EQ(usb_read(&handle, destination.data(), destination.size(), 1000), 29u);
    std::vector<uint8_t> expected = answer;
    expected.resize(29, 0x00);
    EXPECT_EQ(destination, expected);

    device->queue_in({});  // a zero-length packet completes the read too
    EXPECT_EQ(usb_read(&handle, destination.data(), destination.size(), 1000), 29u);
    EXPECT_EQ(destination, std::vector<uint8_t>(29, 0x00));
}

TEST_F(UsbTransferTest, ReadWithoutAnswerWaitsItsTimeoutAndTheNextReadWorks) {
    std::vector<uint8_t> destination(3, 0xAA);
    EXPECT_EQ(usb_read(&handle, destination.data(), 3, 8000), 0u);
    EXPECT_EQ(clock.now_us(), 8000 * US_PER_MS);
    // A read that times out leaves the buffer as it was, unlike a short answer, whose tail is
    // zeroed.
    EXPECT_EQ(destination, std::vector<uint8_t>(3, 0xAA));

    device->queue_in({0x06, 0x01, 0x02});
    EXPECT_EQ(usb_read(&handle, destination.data(), 3, 1000), 3u);
    EXPECT_EQ(destination, (std::vector<uint8_t>{0x06, 0x01, 0x02}));
}

TEST_F(UsbTransferTest, ReadsThatCannotBeMadeLeaveTheDestinationAlone) {
    struct Case {
        const char* what;
        UsbHandle* device;
        size_t length;
    };
    std::vector<uint8_t> destination(USB_READ_MAX + 1, 0xAA);
    // An answer is already waiting, so a 0 below comes from the refusal and not from a lack of
    // data.
    device->queue_in(std::vector<uint8_t>(USB_READ_MAX + 1, 0x01));
    for (const Case& c : {Case{"no device", nullptr, 1}, Case{"nothing asked", &handle, 0},
                          Case{"over the staging size", &handle, USB_READ_MAX + 1}}) {
        EXPECT_EQ(usb_read(c.device, destination.data(), c.length, 1000), 0u) << c.what;
    }
    device->set_present(false);
    EXPECT_EQ(usb_read(&handle, destination.data(), 1, 1000), 0u) << "device gone";
    EXPECT_EQ(destination, std::vector<uint8_t>(USB_READ_MAX + 1, 0xAA));
    // The refusals come at once: none of the 1000 ms timeouts was spent.
    EXPECT_EQ(clock.now_us(), 0u);
}
}  // namespace
