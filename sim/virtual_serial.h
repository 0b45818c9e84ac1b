// A virtual serial line between the utility's port and a printer-side peer.
// Bytes take their real time on the wire at the baud rate in force; the line
// records, for every byte the host wrote, the settings it went out with, so
// models can decode a multi-drop address by its parity bit as real boards do.
// A write returns once the transmitter holds its last byte, as a UART's does:
// that byte is still on the wire, and leaves with the settings in force when
// it finishes. A settings change made before it has left therefore catches it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "platform.h"
#include "printer_channel.h"
#include "virtual_clock.h"

struct WireByte {
    uint8_t value = 0;
    uint8_t parity = SERIAL_PARITY_NONE;
    uint32_t baud_rate = 0;
    uint64_t time_us = 0;  // when the byte finished arriving at the peer
};

class SerialLine;

// The printer side of a line.
class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    // The host opened the port (DTR and RTS come on).
    virtual void on_open(SerialLine& /*line*/) {}
    virtual void on_close(SerialLine& /*line*/) {}
    // A byte from the host, with the line settings it was sent with.
    virtual void on_byte(const WireByte& byte, SerialLine& line) = 0;
    // False once the peer takes no more bytes: the host's writes then fill the
    // port's buffer and wait for room that never comes.
    virtual bool reading() const { return true; }
};

class SerialLine final : public PrinterChannel, private ClockAlarm {
public:
    SerialLine(VirtualClock& clock, SerialPeer& peer) : clock_(clock), peer_(peer) {}
    ~SerialLine() override {
        if (in_flight_) clock_.clear_alarm(*this);
    }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    VirtualClock& clock() override { return clock_; }
    const SerialSettings& settings() const { return settings_; }

    // Peer side: bytes towards the host, the first after delay_ms, the rest
    // back to back at the peer's baud rate (0: the host's current rate).
    void reply(const std::vector<uint8_t>& bytes, uint32_t delay_ms = 0, uint32_t peer_baud = 0) override;
    // Everything the host wrote since the line was made.
    const std::vector<WireByte>& received() const { return received_; }
    // Drops replies not yet read (a peer that restarts).
    void drop_pending_replies() override { to_host_.clear(); }
    // The line goes away: from now on the host's settings, reads and writes fail.
    void hang_up() override {
        hung_up_ = true;
        to_host_.clear();
    }
    bool is_hung_up() const { return hung_up_; }
    // A host write waited for room with no write time-out: the program would hang there.
    bool write_blocked_for_ever() const { return blocked_for_ever_; }
    // The PC's port refuses this rate (a driver or adapter that cannot make it).
    void refuse_baud(uint32_t baud) { refused_bauds_.insert(baud); }
    bool refuses(const SerialSettings& s) const { return hung_up_ || refused_bauds_.count(s.baud_rate) != 0; }

    // Host side, used by the virtual port.
    void host_open() { peer_.on_open(*this); }
    void host_close();
    // Takes effect at once, over a byte still on the wire.
    void host_apply(const SerialSettings& s) { settings_ = s; }
    void host_apply(const SerialTimeouts& t) { timeouts_ = t; }
    long host_read(uint8_t* buffer, size_t length);
    long host_write(const uint8_t* buffer, size_t length);
    // Waits until the transmitter is empty.
    void host_drain();

    // Real-time serving (a pty): a byte the host wrote, arrived now, and the
    // replies whose time has come.
    void host_byte_arrived(uint8_t value);
    std::vector<uint8_t> take_due_replies();
    // When the next reply is due; UINT64_MAX when none is pending.
    uint64_t next_reply_us() const { return to_host_.empty() ? UINT64_MAX : to_host_.front().time_us; }

    // Time one byte takes on the wire at a baud rate (start, 8 data, parity, stop bits).
    uint64_t byte_time_us(uint32_t baud) const;

private:
    void on_alarm() override;
    void deliver(uint8_t value);

    struct Pending {
        uint64_t time_us;
        uint8_t value;
    };
    VirtualClock& clock_;
    SerialPeer& peer_;
    SerialSettings settings_{};
    SerialTimeouts timeouts_{};
    std::deque<Pending> to_host_;
    std::vector<WireByte> received_;
    bool hung_up_ = false;
    bool blocked_for_ever_ = false;
    size_t held_ = 0;  // bytes in the host port's buffer that the peer does not read
    std::set<uint32_t> refused_bauds_;
    bool in_flight_ = false;
    uint8_t in_flight_value_ = 0;
    uint64_t in_flight_end_us_ = 0;
};

// Whether a port lets the bytes already written leave before new settings
// apply, as the seam asks, or changes them at once under a byte in flight.
enum class SettingsDrain { BEFORE_CHANGE, NONE };

// The utility's end of a virtual line.
class VirtualSerialPort final : public SerialPort {
public:
    explicit VirtualSerialPort(std::shared_ptr<SerialLine> line, SettingsDrain drain = SettingsDrain::BEFORE_CHANGE);
    ~VirtualSerialPort() override;
    bool apply_settings(const SerialSettings& settings) override;
    bool apply_timeouts(const SerialTimeouts& timeouts) override;
    long read(uint8_t* buffer, size_t length) override;
    long write(const uint8_t* buffer, size_t length) override;
    bool hung_up() override { return line_->is_hung_up(); }

private:
    std::shared_ptr<SerialLine> line_;
    SettingsDrain drain_;
};
