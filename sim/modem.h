// A modem in front of a unit: it takes "ATDT<number>" CR, answers CONNECT,
// and from then on passes every byte through to the unit behind it.
#pragma once

#include <memory>
#include <string>

#include "virtual_serial.h"

class Modem : public SerialPeer {
public:
    static constexpr uint32_t CONNECT_DELAY_MS = 1500;

    explicit Modem(std::shared_ptr<SerialPeer> unit) : unit_(std::move(unit)) {}
    void on_open(SerialLine& line) override { unit_->on_open(line); }
    void on_close(SerialLine& line) override { unit_->on_close(line); }
    void on_byte(const WireByte& byte, SerialLine& line) override;

    bool connected() const { return connected_; }
    const std::string& dialled() const { return dialled_; }
    int dial_count() const { return dial_count_; }

private:
    std::shared_ptr<SerialPeer> unit_;
    bool connected_ = false;
    std::string command_;
    std::string dialled_;
    int dial_count_ = 0;
};
