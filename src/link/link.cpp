#include "link/link.h"

#include <cstdint>
#include <limits>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "link/delay.h"
#include "platform/platform.h"
#include "platform/trace.h"
#include "usb/usb_transfer.h"

namespace {
// Wait per count: a byte read waits about a second per count, a block read five.
constexpr uint32_t USB_BYTE_WAIT_MS = 1000;
constexpr uint32_t USB_BLOCK_WAIT_MS = 5000;

// count * per_count, saturated so a huge count cannot wrap into a short wait.
uint32_t usb_wait_ms(unsigned count, uint32_t per_count) {
    constexpr uint32_t MAX = std::numeric_limits<uint32_t>::max();
    return count > MAX / per_count ? MAX : count * per_count;
}

void report_usb_write_error(const RunState& rs) {
    con_printf("error writing at %lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(rs.usb_device)));
}

void apply_timeouts_or_report(RunState& rs) {
    if (!rs.serial_port->apply_timeouts(rs.serial_timeouts)) con_printf("SetCommTimeouts Failed!\n");
}

// Every write is bounded by the time its bytes need at the line rate plus a
// margin, so a line that stops taking bytes (a unit that stopped reading, flow
// control held off) fails the write instead of holding the run for ever.
constexpr uint32_t WRITE_MARGIN_MS = 1000;
constexpr uint32_t BITS_PER_BYTE_MAX = 12;  // start, 8 data, parity, 2 stop bits
constexpr uint32_t SLOWEST_BAUD = 1200;     // for a port whose rate is not set yet

void bound_writes_to_line_rate(RunState& rs) {
    uint32_t baud = rs.serial_settings.baud_rate != 0 ? rs.serial_settings.baud_rate : SLOWEST_BAUD;
    uint32_t per_byte_ms = (BITS_PER_BYTE_MAX * MS_PER_S + baud - 1) / baud;
    SerialTimeouts& t = rs.serial_timeouts;
    if (t.write_total_per_byte_ms == per_byte_ms && t.write_total_constant_ms == WRITE_MARGIN_MS) return;
    t.write_total_per_byte_ms = per_byte_ms;
    t.write_total_constant_ms = WRITE_MARGIN_MS;
    apply_timeouts_or_report(rs);
}

// One serial write of the whole buffer; nonzero when every byte was handed over.
int serial_write(RunState& rs, const uint8_t* buffer, size_t length) {
    if (!rs.serial_port) return 0;
    return rs.serial_port->write(buffer, length) == static_cast<long>(length) ? 1 : 0;
}

// A reply wait that brought nothing may have been cut short by an
// interruption: the run ends there rather than taking it for silence.
size_t usb_read_or_end(RunState& rs, uint8_t* buffer, size_t length, uint32_t timeout_ms) {
    size_t got = usb_read(rs.usb_device, buffer, length, timeout_ms);
    if (got == 0) end_if_interrupted();
    return got;
}

long serial_read_or_end(RunState& rs, uint8_t* buffer, size_t length) {
    long got = rs.serial_port->read(buffer, length);
    if (got <= 0) end_if_interrupted();
    return got;
}
}  // namespace

int link_send(const uint8_t* buffer, size_t length) {
    RunState& rs = run_state();
    if (rs.link_kind != LINK_USB) return serial_write(rs, buffer, length);
    // Nothing to send is no failure (a USB write of nothing reports one).
    if (length == 0) return 1;
    size_t sent = usb_write(rs.usb_device, buffer, length);
    if (sent == 0) {
        report_usb_write_error(rs);
        return 0;
    }
    return static_cast<int>(sent);
}

int link_send_byte(uint8_t b) {
    return link_send(&b, 1) != 0 ? 1 : 0;
}

uint8_t link_receive_byte(unsigned count) {
    RunState& rs = run_state();
    uint8_t b = LINK_NO_REPLY;
    if (rs.link_kind == LINK_USB) {
        return usb_read_or_end(rs, &b, 1, usb_wait_ms(count, USB_BYTE_WAIT_MS)) == 1 ? b : LINK_NO_REPLY;
    }
    if (!rs.serial_port) return LINK_NO_REPLY;
    for (unsigned i = 0; i < count; ++i) {
        if (serial_read_or_end(rs, &b, 1) == 1) return b;
    }
    return LINK_NO_REPLY;
}

unsigned link_receive(uint8_t* buffer, size_t length, unsigned count) {
    RunState& rs = run_state();
    if (length == 0) return 0;
    if (rs.link_kind == LINK_USB) {
        return usb_read_or_end(rs, buffer, length, usb_wait_ms(count, USB_BLOCK_WAIT_MS)) == length
                   ? static_cast<unsigned>(length)
                   : 0;
    }
    if (!rs.serial_port) return 0;
    for (unsigned i = 0; i < count; ++i) {
        // One burst is enough: the caller judges how much of the buffer it got.
        if (serial_read_or_end(rs, buffer, length) > 0) return static_cast<unsigned>(length);
    }
    return 0;
}

void link_drain_input() {
    // Every exchange starts by draining: the one before has finished.
    end_if_interrupted();
    RunState& rs = run_state();
    if (rs.link_kind == LINK_USB || !rs.serial_port) return;
    // Without the constant each one-byte read waits about a millisecond.
    trace_note(TraceNote::REPLY, "input discarded before the next command");
    uint32_t constant = rs.serial_timeouts.read_total_constant_ms;
    rs.serial_timeouts.read_total_constant_ms = 0;
    apply_timeouts_or_report(rs);
    // A device that never pauses for a millisecond must not hold the run here for ever.
    uint32_t start = platform().tick_ms();
    uint8_t b = 0;
    while (rs.serial_port->read(&b, 1) > 0 && platform().tick_ms() - start < DRAIN_MAX_MS) {
    }
    rs.serial_timeouts.read_total_constant_ms = constant;
    apply_timeouts_or_report(rs);
}

bool link_open_serial_port(unsigned n) {
    RunState& rs = run_state();
    rs.serial_port.reset();
    std::unique_ptr<SerialPort> port = platform().serial_open(n);
    if (!port) return false;
    rs.serial_port = std::move(port);
    // A port that refuses the time-outs is kept: it still works with its own.
    apply_timeouts_or_report(rs);
    bound_writes_to_line_rate(rs);
    return true;
}

void link_close_serial_port() {
    run_state().serial_port.reset();
}

bool link_apply_settings() {
    RunState& rs = run_state();
    if (!rs.serial_port || !rs.serial_port->apply_settings(rs.serial_settings)) return false;
    bound_writes_to_line_rate(rs);
    return true;
}

bool link_line_lost() {
    RunState& rs = run_state();
    return rs.link_kind == LINK_SERIAL && rs.serial_port && rs.serial_port->hung_up();
}

bool on_serial_link() {
    return run_state().link_kind == LINK_SERIAL;
}

unsigned link_receive_within(uint8_t* buffer, size_t length, LinkWait wait) {
    RunState& rs = run_state();
    if (rs.link_kind != LINK_USB) return link_receive(buffer, length, wait.serial_periods);
    if (length == 0) return 0;
    return usb_read_or_end(rs, buffer, length, wait.usb_ms) == length ? static_cast<unsigned>(length) : 0;
}

unsigned link_exchange(const uint8_t* command, size_t length, uint8_t* reply, size_t reply_length, LinkWait wait) {
    end_if_interrupted();
    RunState& rs = run_state();
    if (rs.link_kind != LINK_USB) {
        serial_write(rs, command, length);
    } else {
        usb_write(rs.usb_device, command, length);
    }
    return link_receive_within(reply, reply_length, wait);
}
