// A multi-drop bus of interface boards on one serial line. Each byte carries
// a ninth bit, the parity bit it was written with (mark 1, space 0, odd and
// even by the byte's value; with no parity bit a board finds the stop bit, 1,
// in its place). A byte with the ninth bit 1 is an address: it selects the
// board of that address, the next byte with the ninth bit 0 is the length,
// and that many bytes go to the selected board. Address 0 goes to every board,
// whose answers are swallowed; bytes for an absent board are ignored, as are
// bytes outside an addressed command. Boards answer through the shared line.
#pragma once

#include <map>
#include <memory>

#include "virtual_serial.h"

class MultidropBus final : public SerialPeer {
public:
    static constexpr unsigned ADDRESS_FIRST = 1;
    static constexpr unsigned ADDRESS_LAST = 32;

    explicit MultidropBus(VirtualClock& clock) : muted_(clock, silent_) {}

    // A board at address 1 to 32; false (and not attached) for any other.
    bool attach(unsigned address, std::shared_ptr<SerialPeer> board);

    void on_open(SerialLine& line) override;
    void on_close(SerialLine& line) override;
    void on_byte(const WireByte& byte, SerialLine& line) override;

private:
    struct Silent final : SerialPeer {
        void on_byte(const WireByte&, SerialLine&) override {}
    };
    enum class State { IDLE, LENGTH, BODY };

    // A broadcast byte reaches every board over a line whose replies go nowhere.
    void broadcast(const WireByte& byte, const SerialLine& line);

    std::map<unsigned, std::shared_ptr<SerialPeer>> boards_;
    Silent silent_;
    SerialLine muted_;
    State state_ = State::IDLE;
    unsigned address_ = 0;
    unsigned left_ = 0;
};
