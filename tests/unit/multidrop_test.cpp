/*
 * Checks what the multi-drop functions put on a simulated serial line: byte values, the parity
 * each byte arrived under, and the gap between bytes. The parity carries meaning here, mark for
 * the address and space for what follows, so the tests look at the run state's parity as well as
 * at the bytes. The record of received bytes grows through a test, so loops note its size before a
 * step and compare only what came after. Bytes may still be leaving when a function returns, so
 * the helpers let the line finish before they read that record.
 */
#include "link/multidrop.h"

#include <gtest/gtest.h>

#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "sim_platform.h"
#include "usb_pipe_device.h"

namespace {
constexpr unsigned PORT = 2;
// A byte of eleven bits (start, eight data, parity, stop) takes about 1.15 ms at this rate, a
// little longer than the prefix's pause of one millisecond.
constexpr uint32_t BUS_BAUD = 9600;

struct SilentPeer final : SerialPeer {
    void on_byte(const WireByte&, SerialLine&) override {}
};

class MultidropTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_state();
        set_platform(&sim);
        // The prefix pauses in a busy-wait that needs this calibration, and the platform has to be
        // installed before it.
        delay_calibrate();
        sim.attach_serial(PORT, std::make_shared<SilentPeer>());
        ASSERT_TRUE(link_open_serial_port(PORT));
        // The rate is changed in the run state first; link_apply_settings() then carries the
        // stored settings to the port.
        run_state().serial_settings.baud_rate = BUS_BAUD;
        ASSERT_TRUE(link_apply_settings());
        line = sim.line(PORT);
    }
    void TearDown() override {
        reset_run_state();
        set_platform(nullptr);
    }

    // What reached the line once the bytes still leaving have left.
    const std::vector<WireByte>& arrived() {
        sim.finish_transmitting();
        return line->received();
    }
    // Values of the bytes written from the first-th on.
    std::vector<uint8_t> sent_since(size_t first = 0) {
        sim.finish_transmitting();
        std::vector<uint8_t> v;
        for (size_t i = first; i < line->received().size(); ++i) v.push_back(line->received()[i].value);
        return v;
    }

    SimPlatform sim;
    std::shared_ptr<SerialLine> line;
};

TEST_F(MultidropTest, PrefixSendsTheAddressUnderMarkThenTheLengthUnderSpace) {
    send_multidrop_prefix(5, 3);
    const auto& sent = arrived();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value, 5);
    EXPECT_EQ(sent[0].parity, SERIAL_PARITY_MARK);
    EXPECT_EQ(sent[1].value, 3);
    EXPECT_EQ(sent[1].parity, SERIAL_PARITY_SPACE);
    // The length byte is handed over about the millisecond of the calibrated busy-wait
    // after the address byte (calibration truncates, so a little under is right); at
    // this rate the address byte is still leaving then, and the change of parity waits for it.
    uint64_t gap_us = sent[1].time_us - sent[0].time_us;
    EXPECT_GE(gap_us, 900u);
    EXPECT_LT(gap_us, 5000u);
    // The prefix leaves space parity behind, in the stored settings and on the port alike, for the
    // data that follows it.
    EXPECT_EQ(run_state().serial_settings.parity, SERIAL_PARITY_SPACE);
    EXPECT_EQ(line->settings().parity, SERIAL_PARITY_SPACE);
}

// The two lengths lie at the edge of what a byte can hold. A refused length prints one line, sends
// neither byte and leaves the parity as it was. The parity is set to none before each round so
// that a change shows.
TEST_F(MultidropTest, LengthThatDoesNotFitAByteIsRefusedWithNothingSent) {
    for (unsigned length : {255u, 256u}) {
        size_t out_before = sim.console.out().size();
        size_t before = line->received().size();
        run_state().serial_settings.parity = SERIAL_PARITY_NONE;
        send_multidrop_prefix(7, length);
        bool refused = length > MULTIDROP_LENGTH_MAX;
        EXPECT_EQ(sim.console.out().substr(out_before), refused ? "ERROR IN LENGHT\n" : "") << length;
        EXPECT_EQ(arrived().size() - before, refused ? 0u : 2u) << length;
        EXPECT_EQ(run_state().serial_settings.parity, refused ? SERIAL_PARITY_NONE : SERIAL_PARITY_SPACE) << length;
    }
}

// A frame is 0x02, the data, 0x03 and a check byte, the XOR of the data and the 0x03: 0x10 ^ 0x04
// ^ 0x01 ^ 0x03 = 0x16. In the data, 0x02, 0x03 and 0x1A are sent as 0x1A and the complement, so
// 0x02 becomes 0x1A 0xFD. The check itself goes out unescaped, even when it is 0x1A or 0x03.
TEST_F(MultidropTest, FrameEscapesControlBytesAndEndsWithTheCheck) {
    struct Case {
        std::vector<uint8_t> data;
        std::vector<uint8_t> frame;
    };
    const Case cases[] = {
        {{0x10, 0x04, 0x01}, {0x02, 0x10, 0x04, 0x01, 0x03, 0x16}},
        {{0x1D, 0x5B, 0x7D}, {0x02, 0x1D, 0x5B, 0x7D, 0x03, 0x38}},
        {{0x02}, {0x02, 0x1A, 0xFD, 0x03, 0x01}},
        // The check covers the bytes before escaping: 0x03 ^ 0x1A ^ 0x03.
        {{0x03, 0x1A}, {0x02, 0x1A, 0xFC, 0x1A, 0xE5, 0x03, 0x1A}},
        {{}, {0x02, 0x03, 0x03}},
    };
    for (const Case& c : cases) {
        size_t before = line->received().size();
        EXPECT_TRUE(send_frame(c.data.data(), c.data.size()));
        EXPECT_EQ(sent_since(before), c.frame);
    }
}

// The USB link is selected while the serial port stays open, and the frame must still leave by the
// port. With the port closed the call returns true all the same, and nothing falls back to the USB
// device.
TEST_F(MultidropTest, FrameGoesToTheSerialPortWhateverTheLinkKind) {
    auto device = std::make_shared<UsbPipeDevice>(sim.clock, UsbDeviceRecord{"USB\\VID_0F0F&PID_FFFF", "usb-1"});
    run_state().usb_unit = std::make_unique<VirtualUsbHandle>(device);
    use_usb_link();
    const uint8_t data[1] = {0x41};
    EXPECT_TRUE(send_frame(data, 1));
    EXPECT_EQ(sent_since(), (std::vector<uint8_t>{0x02, 0x41, 0x03, 0x42}));
    EXPECT_TRUE(device->out_requests().empty());

    link_close_serial_port();
    EXPECT_TRUE(send_frame(data, 1));
    EXPECT_TRUE(device->out_requests().empty());
}

TEST_F(MultidropTest, CommandPrefixOnlyOnASerialLinkOnTheBus) {
    auto device = std::make_shared<UsbPipeDevice>(sim.clock, UsbDeviceRecord{"USB\\VID_0F0F&PID_FFFF", "usb-1"});
    struct Case {
        const char* what;
        bool multidrop;
        bool usb;
        std::vector<uint8_t> prefix;
    };
    const Case cases[] = {
        {"point to point", false, false, {}},
        {"bus", true, false, {7, 6}},
        {"bus option with a USB unit", true, true, {}},
    };
    // A USB unit and an open serial port are both present in all rounds, so only the option and
    // the selected link kind can decide. Both persist in the run state and are set anew each time.
    RunState& rs = run_state();
    rs.usb_unit = std::make_unique<VirtualUsbHandle>(device);
    rs.options.multidrop_address = 7;
    for (const Case& c : cases) {
        size_t before = line->received().size();
        rs.serial_settings.parity = SERIAL_PARITY_NONE;
        rs.options.multidrop = c.multidrop;
        c.usb ? use_usb_link() : use_serial_link();
        send_command_prefix(6);
        EXPECT_EQ(sent_since(before), c.prefix) << c.what;
        // An empty prefix must also leave the parity alone, or the command after it would go out
        // under the wrong one.
        EXPECT_EQ(rs.serial_settings.parity, c.prefix.empty() ? SERIAL_PARITY_NONE : SERIAL_PARITY_SPACE) << c.what;
    }
    EXPECT_TRUE(device->out_requests().empty());
}
}  // namespace
