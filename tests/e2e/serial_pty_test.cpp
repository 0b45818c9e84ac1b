/*
 * Runs the native serial port, and the link layer above it, against a pty whose master plays the
 * far device. The peer has to come first, because its constructor sets the variable through which
 * serial_open finds the slave. The tests then apply settings and time-outs, pass bytes and compare
 * what each side received, with the line settings read back from the master.
 */
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/run_state.h"
#include "link/link.h"
#include "platform/platform.h"
#include "pty_peer.h"

namespace {
constexpr unsigned PORT = 7;
constexpr int PEER_WAIT_MS = 500;
constexpr uint8_t ACK = 0x06;
// Bytes a cooked or flow-controlled line would change: NUL, 0xFF (doubled by
// PARMRK), CR and LF (translated), XON and XOFF (swallowed), ^C (a signal).
const std::vector<uint8_t> AWKWARD_BYTES = {0x00, 0xFF, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x1D};

// Takes the defaults from a local RunState, so the program's shared one is left alone.
SerialSettings line_settings(uint32_t baud, uint8_t parity) {
    RunState rs;
    set_serial_defaults(rs);
    rs.serial_settings.baud_rate = baud;
    rs.serial_settings.parity = parity;
    return rs.serial_settings;
}

SerialTimeouts read_timeouts(uint32_t constant_ms) {
    SerialTimeouts t{};
    t.read_interval_ms = 2;
    t.read_total_per_byte_ms = 1;
    t.read_total_constant_ms = constant_ms;
    return t;
}

class SerialPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        port = native_platform().serial_open(PORT);
        ASSERT_NE(port, nullptr) << peer.slave_path();
        ASSERT_TRUE(port->apply_timeouts(read_timeouts(1000)));
    }

    std::vector<uint8_t> read_once(size_t n) {
        std::vector<uint8_t> buffer(n);
        // A negative result, like zero, becomes an empty vector, so a failed read and one that
        // timed out look the same to the tests.
        long got = port->read(buffer.data(), n);
        buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return buffer;
    }

    // Declared before port so that it is destroyed after it: the port closes while the pty still
    // exists.
    PtyPeer peer{PORT};
    std::unique_ptr<SerialPort> port;
};

TEST_F(SerialPty, BytesPassUntouchedBothWaysAtANonStandardRate) {
    // 250000 has no termios speed constant of its own, so the port must set it as a custom rate.
    ASSERT_TRUE(port->apply_settings(line_settings(250000, SERIAL_PARITY_NONE)));
    EXPECT_EQ(peer.speed(), 250000u);

    EXPECT_EQ(port->write(AWKWARD_BYTES.data(), AWKWARD_BYTES.size()), static_cast<long>(AWKWARD_BYTES.size()));
    // Asks for 9 bytes where 8 were sent, so that a doubled or inserted byte would show. The ninth
    // should not come, which costs the full 500 ms.
    EXPECT_EQ(peer.receive(AWKWARD_BYTES.size() + 1, PEER_WAIT_MS), AWKWARD_BYTES);

    peer.send(AWKWARD_BYTES);
    EXPECT_EQ(read_once(64), AWKWARD_BYTES);
}

TEST_F(SerialPty, ReadReturnsOneBurstAndTheNextReadTheNext) {
    ASSERT_TRUE(port->apply_settings(line_settings(57600, SERIAL_PARITY_NONE)));
    const std::vector<uint8_t> first(10, 0x31), second(5, 0x32);
    std::thread far_end([&] {
        peer.send(first);
        // The gap is far longer than the 2 ms read interval, so the first read must end with its
        // 10 bytes, yet well within the 1000 ms the second read may wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        peer.send(second);
    });
    std::vector<uint8_t> a = read_once(64);
    std::vector<uint8_t> b = read_once(64);
    far_end.join();
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
}

TEST_F(SerialPty, ReadWithNothingComingReturnsNothing) {
    ASSERT_TRUE(port->apply_timeouts(read_timeouts(100)));
    EXPECT_EQ(read_once(4).size(), 0u);
    peer.send({ACK});
    // An empty read must leave the port usable: the next one asks for 4 bytes and returns with the
    // single byte that came.
    EXPECT_EQ(read_once(4), std::vector<uint8_t>{ACK});
}

TEST_F(SerialPty, EveryParityIsAcceptedAndBytesStillFlow) {
    struct Case {
        uint8_t parity;
        bool stick;
        bool odd;
    };
    // Mark is stick parity with the odd flag and space is stick parity without it; the far end
    // sees even and none alike, with both flags clear.
    const Case cases[] = {
        {SERIAL_PARITY_MARK, true, true},   {SERIAL_PARITY_SPACE, true, false}, {SERIAL_PARITY_ODD, false, true},
        {SERIAL_PARITY_EVEN, false, false}, {SERIAL_PARITY_NONE, false, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(port->apply_settings(line_settings(9600, c.parity))) << int(c.parity);
        // A pty drops PARENB but keeps these, so the far end can tell what was asked.
        EXPECT_EQ((peer.control_flags() & CMSPAR) != 0, c.stick) << int(c.parity);
        EXPECT_EQ((peer.control_flags() & PARODD) != 0, c.odd) << int(c.parity);
        // The byte changes with the parity, so one left over from an earlier case would not match.
        uint8_t b = static_cast<uint8_t>(0x40 + c.parity);
        EXPECT_EQ(port->write(&b, 1), 1);
        EXPECT_EQ(peer.receive(1, PEER_WAIT_MS), std::vector<uint8_t>{b});
    }
}

TEST_F(SerialPty, AWriteTheFarEndDoesNotTakeEndsAtItsTimeOut) {
    ASSERT_TRUE(port->apply_settings(line_settings(57600, SERIAL_PARITY_NONE)));
    SerialTimeouts t = read_timeouts(1000);
    t.write_total_constant_ms = 300;
    ASSERT_TRUE(port->apply_timeouts(t));
    // Far more than the pty holds while nobody reads its other end.
    const std::vector<uint8_t> bytes(4 << 20, 0x55);
    long written = port->write(bytes.data(), bytes.size());
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<long>(bytes.size()));
}

TEST_F(SerialPty, PortIsHeldExclusivelyWhileOpen) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens an exclusive tty all the same";
    EXPECT_EQ(native_platform().serial_open(PORT), nullptr);
    // Closing the port and opening the same number again shows that the refusal above came from
    // the port being held.
    port.reset();
    EXPECT_NE(native_platform().serial_open(PORT), nullptr);
}

TEST(SerialPorts, NumbersWithoutATerminalDoNotOpen) {
    EXPECT_EQ(native_platform().serial_open(0), nullptr);
    EXPECT_EQ(native_platform().serial_open(250), nullptr);  // /dev/ttyS249
    // This path can be opened but is no terminal, so it must be refused.
    setenv("PRESSFORGE_COM9", "/dev/null", 1);
    EXPECT_EQ(native_platform().serial_open(9), nullptr);
    unsetenv("PRESSFORGE_COM9");
}

TEST(LinkOverPty, DrainThenExchangeOnTheOpenedPort) {
    PtyPeer peer(PORT);
    ASSERT_TRUE(peer.ok());
    // The link layer keeps its settings in the shared run state, which is reset here and at the
    // end so that no other test inherits them.
    reset_run_state();
    RunState& rs = run_state();
    rs.serial_settings.baud_rate = 57600;
    ASSERT_TRUE(link_open_serial_port(PORT));
    ASSERT_TRUE(link_apply_settings());

    peer.send({0x55, 0x55, 0x55});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them reach the port first
    // The three bytes must be gone after this, or link_receive_byte below would return 0x55 in
    // place of the ACK.
    link_drain_input();
    EXPECT_EQ(rs.serial_timeouts.read_total_constant_ms, 1000u);

    EXPECT_NE(link_send_byte(0x05), 0);
    EXPECT_EQ(peer.receive(1, PEER_WAIT_MS), std::vector<uint8_t>{0x05});
    peer.send({ACK});
    EXPECT_EQ(link_receive_byte(2), ACK);
    link_close_serial_port();
    reset_run_state();
}
}  // namespace
