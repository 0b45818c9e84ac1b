// The one byte-level connection to the unit being worked on: a serial port or
// a USB printer. Its fields live in RunState; every operation acts on them.
#pragma once

#include <cstddef>
#include <cstdint>

// A reply byte that did not come (a received 0xFF reads the same).
inline constexpr uint8_t LINK_NO_REPLY = 0xFF;

// Nonzero when the byte was handed over, 0 on failure.
int link_send_byte(uint8_t b);
// Nonzero when the bytes were handed over, 0 on failure.
int link_send(const uint8_t* buffer, size_t length);
// Every reply wait ends early on an interruption, and the run ends there (RunInterrupted).
// The byte received within count periods of about one second, or LINK_NO_REPLY.
uint8_t link_receive_byte(unsigned count);
// The length when data came within count periods (one burst over serial,
// the whole length over USB), 0 otherwise.
unsigned link_receive(uint8_t* buffer, size_t length, unsigned count);
// Longest a drain goes on while input keeps coming.
inline constexpr uint32_t DRAIN_MAX_MS = 2000;
// Pending serial input is read and thrown away (for at most DRAIN_MAX_MS).
// An interruption of the run ends it here, between two exchanges (RunInterrupted).
void link_drain_input();
// Opens "COM<n>" into serial_port and applies the time-outs; false when it does not open.
bool link_open_serial_port(unsigned n);
void link_close_serial_port();
// Applies serial_settings to the open port; whether the port accepted them.
bool link_apply_settings();
// The serial line is gone (the device or the far end hung up): nothing will answer on it.
bool link_line_lost();
// Whether the Link is a serial port (else a USB printer).
bool on_serial_link();

// How long a reply may take: in periods of about a second over serial, in
// milliseconds over USB, as each link counts its waits.
struct LinkWait {
    unsigned serial_periods;
    uint32_t usb_ms;
};
// The length when data came within the wait (one burst over serial, the whole
// length over USB), 0 otherwise.
unsigned link_receive_within(uint8_t* buffer, size_t length, LinkWait wait);
// Sends the command and reads its reply as link_receive_within does. A send
// that fails shows as a missing reply.
unsigned link_exchange(const uint8_t* command, size_t length, uint8_t* reply, size_t reply_length, LinkWait wait);
