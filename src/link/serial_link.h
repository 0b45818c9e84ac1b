// The Link over a serial port: RunState's serial_port at its serial_settings and
// serial_timeouts, perhaps a multi-drop bus.
#pragma once

#include "link/transport.h"

inline constexpr unsigned MULTIDROP_LENGTH_MAX = 255;

class SerialLink final : public Link {
public:
    bool carries_parity() const override { return true; }
    bool whole_transfers() const override { return false; }
    bool sees_unit_restart() const override { return false; }
    bool reaches_units_by_index() const override { return false; }

    int send(const uint8_t* buffer, size_t length) override;
    bool send_quietly(const uint8_t* buffer, size_t length) override;
    uint8_t receive_byte(unsigned count) override;
    unsigned receive(uint8_t* buffer, size_t length, unsigned count) override;
    unsigned receive_within(uint8_t* buffer, size_t length, LinkWait wait) override;
    void drain_input() override;
    bool line_lost() const override;

    void send_command(const uint8_t* command, size_t length) override;
    void send_in_pieces(const uint8_t* data, size_t length, const Pieces& pieces) override;
    void send_caret_escape() override;

    bool open_unit(uint32_t, int) override { return true; }
    void close_unit() override {}

    // Address byte (mark parity), 1 ms, length byte (space parity): what a board on a multi-drop bus listens for.
    void send_bus_prefix(unsigned address, unsigned length);
};

// The serial line itself, whichever Link is in use.
// Opens "COM<n>" into serial_port and applies the time-outs; false when it does not open.
bool link_open_serial_port(unsigned n);
void link_close_serial_port();
// Applies serial_settings to the open port; whether the port accepted them.
bool link_apply_settings();
// The serial line's parity, applied at once (used for the ninth bit of bus frames).
void set_parity(uint8_t parity);
