/*
 * Puts boards with addresses 3, 5 and 7 on a simulated bus and checks which of them hear what the
 * host sends. A byte whose ninth bit is set is an address, the next byte gives a length, and that
 * many data bytes go to the chosen board; its answers return to the host over the same line. The
 * ninth bit is the parity bit, so the tests steer it through the parity setting.
 */
#include "multidrop_bus.h"

#include <gtest/gtest.h>

#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "sim_platform.h"

namespace {
constexpr unsigned PORT = 1;
constexpr uint8_t ACK = 0x06;

// A board that keeps what reached it and, when told, answers every byte.
struct Board final : SerialPeer {
    std::vector<uint8_t> got;
    std::vector<uint8_t> answer;
    void on_byte(const WireByte& byte, SerialLine& line) override {
        got.push_back(byte.value);
        // The answer goes out once per byte received, so the tests that expect one ACK send a
        // command of one byte.
        if (!answer.empty()) line.reply(answer);
    }
};

class MultidropBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_state();
        set_platform(&sim);
        // The prefix pauses between its two bytes with a calibrated busy-wait, so this must come
        // before the first prefix.
        delay_calibrate();
        for (unsigned address : {3u, 5u, 7u}) {
            boards[address] = std::make_shared<Board>();
            ASSERT_TRUE(bus->attach(address, boards[address]));
        }
        sim.attach_serial(PORT, bus);
        ASSERT_TRUE(link_open_serial_port(PORT));
        // Changing the run state does not reach the port until link_apply_settings() is called.
        run_state().serial_settings.baud_rate = 9600;
        run_state().serial_settings.parity = SERIAL_PARITY_SPACE;
        ASSERT_TRUE(link_apply_settings());
    }
    void TearDown() override {
        reset_run_state();
        set_platform(nullptr);
    }

    // Each returns once the bytes have reached the bus.
    void send(const std::vector<uint8_t>& bytes) {
        link_send(bytes.data(), bytes.size());
        // Bytes leave at the baud rate in simulated time; without this the boards would be checked
        // before the last ones arrive.
        sim.finish_transmitting();
    }
    void send_with_parity(uint8_t parity, uint8_t value) {
        // The parity stays in force afterwards, so a following send() goes out under it.
        run_state().serial_settings.parity = parity;
        link_apply_settings();
        link_send_byte(value);
        sim.finish_transmitting();
    }

    SimPlatform sim;
    std::shared_ptr<MultidropBus> bus = std::make_shared<MultidropBus>(sim.clock);
    std::map<unsigned, std::shared_ptr<Board>> boards;
};

TEST_F(MultidropBusTest, CommandReachesTheAddressedBoardOnlyAndItsAnswerTheHost) {
    EXPECT_FALSE(bus->attach(0, std::make_shared<Board>()));
    EXPECT_FALSE(bus->attach(33, std::make_shared<Board>()));

    send_multidrop_prefix(5, 2);
    send({0xAA, 0xBB, 0xCC});  // the third byte is past the length: nobody's
    EXPECT_EQ(boards[5]->got, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_TRUE(boards[3]->got.empty());
    EXPECT_TRUE(boards[7]->got.empty());

    boards[7]->answer = {ACK};
    send_multidrop_prefix(7, 1);
    send({0x05});
    EXPECT_EQ(boards[7]->got, std::vector<uint8_t>{0x05});
    EXPECT_EQ(link_receive_byte(1), ACK);

    send_multidrop_prefix(9, 1);  // no board there
    send({0x05});
    // Board 5 had 2 bytes and board 7 had 1, so a total still at 3 shows that neither heard the
    // command for address 9.
    EXPECT_EQ(boards[5]->got.size() + boards[7]->got.size(), 3u);
}

TEST_F(MultidropBusTest, AddressIsKnownByTheNinthBitItWasWrittenWith) {
    struct Case {
        uint8_t parity;
        uint8_t value;
        bool address;
    };
    // The ninth bit makes the count of ones even or odd. 5 is 101 with two ones, so it is 0 under
    // even parity and 1 under odd; 7 has three ones and gives the reverse. Without parity the stop
    // bit, which is 1, stands in that place, so the byte passes for an address.
    const Case cases[] = {
        {SERIAL_PARITY_MARK, 5, true},  {SERIAL_PARITY_SPACE, 5, false}, {SERIAL_PARITY_EVEN, 7, true},
        {SERIAL_PARITY_EVEN, 5, false}, {SERIAL_PARITY_ODD, 5, true},    {SERIAL_PARITY_ODD, 7, false},
        {SERIAL_PARITY_NONE, 5, true},
    };
    for (const Case& c : cases) {
        boards[c.value]->got.clear();
        send_with_parity(c.parity, c.value);
        // This is the length if the byte before was an address; otherwise no board is chosen, and
        // both this and 0x42 go to nobody.
        send_with_parity(SERIAL_PARITY_SPACE, 1);
        send({0x42});
        EXPECT_EQ(boards[c.value]->got.size(), c.address ? 1u : 0u)
            << "parity " << int(c.parity) << " value " << int(c.value);
    }
}

TEST_F(MultidropBusTest, BroadcastReachesEveryBoardAndNoneAnswers) {
    // Every board has an answer ready, so the silence at the end comes from the broadcast and not
    // from the boards.
    for (auto& [address, board] : boards) board->answer = {ACK};
    send_multidrop_prefix(MULTIDROP_BROADCAST_ADDRESS, 2);
    send({0x1D, 0x0F});
    for (auto& [address, board] : boards) EXPECT_EQ(board->got, (std::vector<uint8_t>{0x1D, 0x0F})) << address;
    EXPECT_EQ(link_receive_byte(1), LINK_NO_REPLY);
}
}  // namespace
