/*
 * Routes bytes to boards by their ninth bit. on_byte steps through address, length and body,
 * keeping its place in state_, address_ and left_, and passes body bytes on one at a time.
 * Broadcasts go through muted_ in place of the shared line.
 */
#include "multidrop_bus.h"

#include <bitset>

namespace {
// For 0x07, with three ones, even parity gives 1 and odd parity 0.
bool ninth_bit(const WireByte& byte) {
    bool odd_ones = std::bitset<8>(byte.value).count() % 2 != 0;
    switch (byte.parity) {
        case SERIAL_PARITY_MARK: return true;
        case SERIAL_PARITY_SPACE: return false;
        case SERIAL_PARITY_EVEN: return odd_ones;
        case SERIAL_PARITY_ODD: return !odd_ones;
        default: return true;  // the stop bit where the ninth bit should be
    }
}
}  // namespace

bool MultidropBus::attach(unsigned address, std::shared_ptr<SerialPeer> board) {
    // Attaching at a taken address replaces the board there.
    if (address < ADDRESS_FIRST || address > ADDRESS_LAST || !board) return false;
    boards_[address] = std::move(board);
    return true;
}

void MultidropBus::on_open(SerialLine& line) {
    for (auto& [address, board] : boards_) board->on_open(line);
}

void MultidropBus::on_close(SerialLine& line) {
    for (auto& [address, board] : boards_) board->on_close(line);
}

void MultidropBus::on_byte(const WireByte& byte, SerialLine& line) {
    if (ninth_bit(byte)) {
        // An address byte starts a new selection whatever came before.
        address_ = byte.value;
        state_ = State::LENGTH;
        return;
    }
    switch (state_) {
        case State::IDLE: return;
        case State::LENGTH:
            left_ = byte.value;
            state_ = left_ > 0 ? State::BODY : State::IDLE;
            return;
        case State::BODY:
            // Counted for absent boards too, so their body is skipped to its exact end.
            if (--left_ == 0) state_ = State::IDLE;
            if (address_ == 0) {
                broadcast(byte, line);
            } else if (auto it = boards_.find(address_); it != boards_.end()) {
                it->second->on_byte(byte, line);
            }
            return;
    }
}

void MultidropBus::broadcast(const WireByte& byte, const SerialLine& line) {
    // Copies the real line's settings first, so boards see the same ones during a broadcast.
    muted_.host_apply(line.settings());
    for (auto& [address, board] : boards_) board->on_byte(byte, muted_);
    muted_.drop_pending_replies();
}
