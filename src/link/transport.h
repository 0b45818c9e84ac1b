// The Link as an interface: what a transport to a unit does. Its two
// implementations are serial_link.h and usb_link.h; link.h holds the one in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A reply byte that did not come (a received 0xFF reads the same).
inline constexpr uint8_t LINK_NO_REPLY = 0xFF;
// Longest a drain goes on while input keeps coming.
inline constexpr uint32_t DRAIN_MAX_MS = 2000;

// ESC [ ^ ] ESC, and a space behind it on serial links: the printers' switch to caret commands.
inline constexpr uint8_t CARET_ESCAPE[] = {0x1B, 0x5B, 0x5E, 0x5D, 0x1B, 0x20};
inline constexpr size_t CARET_ESCAPE_SERIAL_LENGTH = 6;
inline constexpr size_t CARET_ESCAPE_USB_LENGTH = 5;
inline constexpr uint32_t CARET_ESCAPE_WAIT_MS = 2000;
inline constexpr int CARET_ESCAPE_SERIAL_REPEATS = 3;

// Resource data goes over USB in transfers of this many bytes.
inline constexpr size_t USB_RESOURCE_PIECE = 64;

// How long a reply may take: in periods of about a second over serial, in
// milliseconds over USB, as each link counts its waits.
struct LinkWait {
    unsigned serial_periods;
    uint32_t usb_ms;
};

// A wait or a size each transport has its own value of.
template <typename T>
struct PerTransport {
    T serial;
    T usb;
};

// How resource data is paced and shown as it goes out.
struct Pieces {
    size_t lead = 0;                 // serial: bytes sent at once ahead of the dotted rest
    size_t dot_every = 0;            // serial: a "." before every dot_every bytes (0: one send, no dots)
    bool echo = false;               // serial: byte by byte, each one shown as it goes
    uint32_t usb_piece_wait_ms = 0;  // USB: the wait after each piece
};

class Link {
public:
    virtual ~Link() = default;

    // What the transport is like, asked instead of which one it is.
    // A serial line: rate and parity, a multi-drop bus, the Tarplen poll.
    virtual bool carries_parity() const = 0;
    // Each send and each reply is one transfer: a command goes with its data, a reply comes whole.
    virtual bool whole_transfers() const = 0;
    // A unit that restarts is seen to leave the bus and come back.
    virtual bool sees_unit_restart() const = 0;
    // Resources go to units chosen by product and index (else to the unit at the end of the line).
    virtual bool reaches_units_by_index() const = 0;
    template <typename T>
    T pick(PerTransport<T> values) const {
        return carries_parity() ? values.serial : values.usb;
    }

    // Nonzero when the bytes were handed over; a failed USB write says so.
    virtual int send(const uint8_t* buffer, size_t length) = 0;
    // Whether the bytes were handed over; nothing is said when they were not.
    virtual bool send_quietly(const uint8_t* buffer, size_t length) = 0;
    // The byte received within count periods of about one second, or LINK_NO_REPLY.
    virtual uint8_t receive_byte(unsigned count) = 0;
    // The length when data came within count periods (one burst over serial,
    // the whole length over USB), 0 otherwise.
    virtual unsigned receive(uint8_t* buffer, size_t length, unsigned count) = 0;
    // The length when data came within the wait, 0 otherwise.
    virtual unsigned receive_within(uint8_t* buffer, size_t length, LinkWait wait) = 0;
    // Sends the command and reads its reply; a send that fails shows as a missing reply.
    unsigned exchange(const uint8_t* command, size_t length, uint8_t* reply, size_t reply_length, LinkWait wait) {
        send_quietly(command, length);
        return receive_within(reply, reply_length, wait);
    }
    // Pending input is read and thrown away (for at most DRAIN_MAX_MS).
    virtual void drain_input() = 0;
    // The line is gone (the device or the far end hung up): nothing will answer on it.
    virtual bool line_lost() const = 0;

    // A short command: byte by byte over serial, one transfer over USB.
    virtual void send_command(const uint8_t* command, size_t length) = 0;
    void send_command(std::string_view text) {
        send_command(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // Resource data: dotted or echoed over serial, in USB_RESOURCE_PIECE transfers over USB.
    virtual void send_in_pieces(const uint8_t* data, size_t length, const Pieces& pieces) = 0;
    // Switches the printer at the other end to caret commands.
    virtual void send_caret_escape() = 0;

    // Makes device index of product the unit resources go to; whether it opened.
    // Over serial the line is the unit: it is always open.
    virtual bool open_unit(uint32_t product, int index) = 0;
    virtual void close_unit() = 0;
};
