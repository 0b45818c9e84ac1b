/*
 * Runs the link functions against a simulated serial line, a simulated USB pipe and a port that
 * refuses its settings, and checks the bytes they hand back, the console text and the simulated
 * time they use. The link functions take no port argument: they work on the global run state, so
 * the fixture resets that state and installs its own platform around each test. A serial test
 * opens the port and scripts the peer's bytes with reply(). A USB test puts an opened unit in the
 * run state, switches the link to it, and then queues input or delays output on the device.
 */
#include "link/link.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/run_state.h"
#include "sim_platform.h"
#include "usb_pipe_device.h"

namespace {
constexpr unsigned PORT = 3;
constexpr uint64_t US_PER_MS = 1000;
// One-byte read: 1 ms per byte + 1000 ms; four bytes: 4 + 1000.
constexpr uint64_t BYTE_READ_MS = 1001;
constexpr uint64_t FOUR_BYTE_READ_MS = 1004;

// Swallows what the host sends, so input seen by a test can only be what that test scripted with
// reply().
struct SilentPeer final : SerialPeer {
    void on_byte(const WireByte&, SerialLine&) override {}
};

// A port whose driver refuses every setting and every write and never has input.
struct RefusingPort final : SerialPort {
    bool apply_settings(const SerialSettings&) override { return false; }
    bool apply_timeouts(const SerialTimeouts&) override { return false; }
    long read(uint8_t*, size_t) override { return 0; }
    long write(const uint8_t*, size_t) override { return -1; }
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_state();
        set_platform(&sim);
    }
    // The run state is reset while the platform is still installed, because it may still hold a
    // port or a USB unit that came from sim.
    void TearDown() override {
        reset_run_state();
        set_platform(nullptr);
    }

    // The port open to a silent peer, as the serial search leaves it.
    SerialLine& open_serial() {
        sim.attach_serial(PORT, std::make_shared<SilentPeer>());
        // These checks are EXPECT because the ASSERT forms compile only in functions that return
        // void, and this one returns the line.
        EXPECT_TRUE(link_open_serial_port(PORT));
        EXPECT_TRUE(link_apply_settings());
        return *sim.line(PORT);
    }

    // A USB unit opened and made the Link, as the USB phase leaves it.
    UsbPipeDevice& open_usb() {
        device = std::make_shared<UsbPipeDevice>(sim.clock, UsbDeviceRecord{"USB\\VID_0F0F&PID_FFFF", "usb-1", 1, 1});
        sim.attach_usb(device);
        // The platform can only open what is attached, so the device is attached first. The unit
        // must be in the run state before the link is used.
        run_state().usb_unit = sim.usb_open(UsbDriver::PRINTER_CLASS, "usb-1").handle;
        use_usb_link();
        return *device;
    }

    // The division drops a part of a millisecond, so 1001900 us counts as 1001 ms and the exact
    // comparisons below tolerate that excess.
    uint64_t elapsed_ms(uint64_t since_us) const { return (sim.clock.now_us() - since_us) / US_PER_MS; }

    SimPlatform sim;
    std::shared_ptr<UsbPipeDevice> device;
};

// A count is a number of complete read periods: 0 returns at once, 1 takes 1001 ms and 5 take 5005
// ms.
TEST_F(LinkTest, SerialWaitsOneBoundedReadPerCountWhenNothingComes) {
    open_serial();
    for (unsigned count : {0u, 1u, 5u}) {
        uint64_t start = sim.clock.now_us();
        EXPECT_EQ(link_receive_byte(count), LINK_NO_REPLY) << count;
        EXPECT_EQ(elapsed_ms(start), count * BYTE_READ_MS) << count;
    }
    // The 0xAA filler shows whether the receive wrote to the buffer. Two periods of a four-byte
    // read make 2008 ms, and a receive without input leaves the filler alone.
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint64_t start = sim.clock.now_us();
    EXPECT_EQ(link_receive(buffer, sizeof buffer, 2), 0u);
    EXPECT_EQ(elapsed_ms(start), 2 * FOUR_BYTE_READ_MS);
    EXPECT_EQ(buffer[0], 0xAA);
}

// 1500 ms lies after the first period (1001 ms) and before the end of the second (2002 ms), so the
// byte is lost if the receive stops after one period. The upper bound shows that it returns before
// the second period is used up.
TEST_F(LinkTest, SerialByteArrivingInTheSecondPeriodIsTaken) {
    SerialLine& line = open_serial();
    line.reply({0x42}, 1500);
    uint64_t start = sim.clock.now_us();
    EXPECT_EQ(link_receive_byte(2), 0x42);
    EXPECT_GE(elapsed_ms(start), 1500u);
    EXPECT_LT(elapsed_ms(start), 2 * BYTE_READ_MS);
}

// Two bytes of four arrive, yet the result is 4, the length asked for, so a caller cannot tell a
// short block by the result. The last two places keep what the caller had in them.
TEST_F(LinkTest, SerialReceiveOfAShortBurstReportsTheLengthAndKeepsTheTail) {
    SerialLine& line = open_serial();
    line.reply({0x01, 0x02}, 10);
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(link_receive(buffer, sizeof buffer, 3), 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0x01, 0x02, 0xAA, 0xAA}));
}

TEST_F(LinkTest, SerialDrainThrowsAwayAStreamAndRestoresTheReadTimeouts) {
    SerialLine& line = open_serial();
    // About a tenth of a second of input, arriving while the drain runs.
    line.reply(std::vector<uint8_t>(200, 0x55));
    link_drain_input();
    // The drain changes the timeouts while it runs. The values checked here are the regular ones,
    // 1 ms per byte plus 1000 ms, which later receives depend on.
    const SerialTimeouts& t = run_state().serial_timeouts;
    EXPECT_EQ(t.read_interval_ms, 2u);
    EXPECT_EQ(t.read_total_per_byte_ms, 1u);
    EXPECT_EQ(t.read_total_constant_ms, 1000u);
    // The port waits its full second again: a reply 500 ms away is still caught.
    line.reply({0x06}, 500);
    EXPECT_EQ(link_receive_byte(1), 0x06);
    // A refused timeout change would have printed a line, as the test with the refusing port
    // shows.
    EXPECT_EQ(sim.console.out(), "");
}

// The drain must end by its own limit, because this input has no gap to stop at. The 100 ms of
// slack leaves room for a read already under way at the limit, and the regular timeouts must be
// back on this way out too.
TEST_F(LinkTest, SerialDrainGivesUpOnAStreamThatNeverPauses) {
    SerialLine& line = open_serial();
    // Ten seconds of back-to-back bytes at 19200 baud.
    line.reply(std::vector<uint8_t>(19200, 0x55));
    uint64_t start = sim.clock.now_us();
    link_drain_input();
    uint64_t took_ms = (sim.clock.now_us() - start) / 1000;
    EXPECT_GE(took_ms, DRAIN_MAX_MS);
    EXPECT_LT(took_ms, DRAIN_MAX_MS + 100);
    EXPECT_EQ(run_state().serial_timeouts.read_total_constant_ms, 1000u);
}

// Over USB the drain makes no IN request and does not move the clock, so the queued byte is still
// there for the next receive.
TEST_F(LinkTest, UsbDrainLeavesInputAndTimeAlone) {
    UsbPipeDevice& dev = open_usb();
    dev.queue_in({0x55});
    uint64_t start = sim.clock.now_us();
    link_drain_input();
    EXPECT_EQ(sim.clock.now_us(), start);
    EXPECT_TRUE(dev.in_timeouts().empty());
    EXPECT_EQ(link_receive_byte(1), 0x55);
}

// The port goes straight into the run state, past the opening function. The drain sets the
// timeouts twice, once for itself and once to restore them, hence two messages. The stored values
// return to 1000 ms although the port took neither change.
TEST_F(LinkTest, RefusingPortReportsTheTimeoutsAndFailsWritesSilently) {
    RunState& rs = run_state();
    rs.serial_port = std::make_unique<RefusingPort>();
    link_drain_input();
    EXPECT_EQ(sim.console.out(), "SetCommTimeouts Failed!\nSetCommTimeouts Failed!\n");
    EXPECT_EQ(rs.serial_timeouts.read_total_constant_ms, 1000u);

    // The console text below is the same two lines as before: failed writes return 0 and failed
    // settings return false without adding to it.
    const uint8_t bytes[2] = {0x1D, 0xFF};
    EXPECT_EQ(link_send_byte(0x06), 0);
    EXPECT_EQ(link_send(bytes, sizeof bytes), 0);
    EXPECT_FALSE(link_apply_settings());
    EXPECT_EQ(sim.console.out(), "SetCommTimeouts Failed!\nSetCommTimeouts Failed!\n");
}

// Port 0 does reach the platform, as the list of attempts shows. Afterwards the run state holds no
// port, and both settings and receives must cope with that null pointer by failing.
TEST_F(LinkTest, PortThatDoesNotOpenFailsWithoutAMessage) {
    EXPECT_FALSE(link_open_serial_port(0));
    EXPECT_EQ(sim.serial_open_attempts(), std::vector<unsigned>{0});
    EXPECT_EQ(run_state().serial_port, nullptr);
    EXPECT_EQ(sim.console.out(), "");
    EXPECT_FALSE(link_apply_settings());
    EXPECT_EQ(link_receive_byte(3), LINK_NO_REPLY);
}

// Over USB the count is turned into one long request and not into repeated reads: 10 x 1000 ms for
// the byte and 2 x 5000 ms for the block, hence two entries of 10000.
TEST_F(LinkTest, UsbWaitsAThousandMsPerCountForBytesAndFiveThousandForBlocks) {
    UsbPipeDevice& dev = open_usb();
    uint64_t start = sim.clock.now_us();
    EXPECT_EQ(link_receive_byte(10), LINK_NO_REPLY);
    EXPECT_EQ(elapsed_ms(start), 10000u);

    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(link_receive(buffer, sizeof buffer, 2), 0u);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(dev.in_timeouts(), (std::vector<uint32_t>{10000, 10000}));
}

// The result is the full length, as over serial, but here the missing tail is overwritten with
// zeros where serial leaves the caller's bytes.
TEST_F(LinkTest, UsbShortAnswerFillsTheBlockWithZeros) {
    UsbPipeDevice& dev = open_usb();
    dev.queue_in({0x01, 0x02}, 300);
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(link_receive(buffer, sizeof buffer, 1), 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0x01, 0x02, 0x00, 0x00}));
}

// The open is named by its number in the run, not by an address.
TEST_F(LinkTest, UsbWriteFailureNamesTheOpen) {
    UsbPipeDevice& dev = open_usb();
    run_state().usb_open_number = 3;  // the third device opened in the run
    const char expected[] = "error writing at 3\n";

    const uint8_t bytes[3] = {0x1D, 0x0F, 0x00};
    // A send of no bytes counts as a success, so zero cannot be its result: zero means failure.
    EXPECT_NE(link_send(bytes, 0), 0);
    EXPECT_EQ(link_send(bytes, sizeof bytes), 3);
    // OUT requests are numbered from 0. The three-byte send was number 0, so the delays hit the
    // single byte (1) and the repeated block (2), and 501 ms is enough to make each fail. Neither
    // leaves data on the device.
    dev.delay_out_request(1, 501);
    EXPECT_EQ(link_send_byte(0x06), 0);
    EXPECT_EQ(sim.console.out(), expected);
    dev.delay_out_request(2, 501);
    EXPECT_EQ(link_send(bytes, sizeof bytes), 0);
    EXPECT_EQ(sim.console.out(), std::string(expected) + expected);
    EXPECT_EQ(dev.out_data(), (std::vector<uint8_t>{0x1D, 0x0F, 0x00}));
}

// Of the pair {5, 8000} only the milliseconds matter over USB. The second send fails without the
// message that link_send() prints, and the read is still made, which is why 8000 appears twice.
TEST_F(LinkTest, ExchangeOverUsbWaitsItsMillisecondsAndAFailedSendIsQuiet) {
    UsbPipeDevice& dev = open_usb();
    const uint8_t query[2] = {0x1D, 0x0F};
    uint8_t reply[3] = {};
    dev.queue_in({0x06, 0x34, 0x12}, 100);
    EXPECT_EQ(link_exchange(query, sizeof query, reply, sizeof reply, {5, 8000}), 3u);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 3), (std::vector<uint8_t>{0x06, 0x34, 0x12}));
    dev.delay_out_request(1, 501);
    EXPECT_EQ(link_exchange(query, sizeof query, reply, sizeof reply, {5, 8000}), 0u);
    EXPECT_EQ(dev.out_data(), (std::vector<uint8_t>{0x1D, 0x0F}));
    EXPECT_EQ(dev.in_timeouts(), (std::vector<uint32_t>{8000, 8000}));
    EXPECT_EQ(sim.console.out(), "");
}

// Of the pair {2, 8000} only the periods matter over serial: two reads of three bytes take 2 x
// 1003 = 2006 ms, inside the bounds and far from 8000.
TEST_F(LinkTest, ExchangeOverSerialSendsThenWaitsItsPeriods) {
    SerialLine& line = open_serial();
    const uint8_t query[2] = {0x1D, 0x0F};
    uint8_t reply[3] = {};
    uint64_t start = sim.clock.now_us();
    EXPECT_EQ(link_exchange(query, sizeof query, reply, sizeof reply, {2, 8000}), 0u);
    EXPECT_GE(elapsed_ms(start), 2 * 1000u);
    EXPECT_LT(elapsed_ms(start), 3 * 1000u);
    // ASSERT, because the next line indexes the second byte and must not run when it is absent.
    ASSERT_EQ(line.received().size(), 2u);
    EXPECT_EQ(line.received()[1].value, 0x0F);
    line.reply({0x06, 0x34, 0x12}, 10);
    EXPECT_EQ(link_exchange(query, sizeof query, reply, sizeof reply, {2, 8000}), 3u);
    EXPECT_EQ(reply[0], 0x06);
}
}  // namespace
