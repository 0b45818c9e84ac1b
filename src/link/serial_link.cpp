#include "link/serial_link.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "base/console.h"
#include "base/run_state.h"
#include "link/delay.h"
#include "platform/platform.h"
#include "platform/trace.h"

namespace {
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
}  // namespace

// One serial write of the whole buffer; nonzero when every byte was handed over.
int SerialLink::send(const uint8_t* buffer, size_t length) {
    RunState& rs = run_state();
    if (!rs.serial_port) return 0;
    return rs.serial_port->write(buffer, length) == static_cast<long>(length) ? 1 : 0;
}

bool SerialLink::send_quietly(const uint8_t* buffer, size_t length) {
    return send(buffer, length) != 0;
}

uint8_t SerialLink::receive_byte(unsigned count) {
    RunState& rs = run_state();
    uint8_t b = LINK_NO_REPLY;
    if (!rs.serial_port) return LINK_NO_REPLY;
    for (unsigned i = 0; i < count; ++i) {
        if (rs.serial_port->read(&b, 1) == 1) return b;
    }
    return LINK_NO_REPLY;
}

unsigned SerialLink::receive(uint8_t* buffer, size_t length, unsigned count) {
    RunState& rs = run_state();
    if (length == 0 || !rs.serial_port) return 0;
    for (unsigned i = 0; i < count; ++i) {
        // One burst is enough: the caller judges how much of the buffer it got.
        if (rs.serial_port->read(buffer, length) > 0) return static_cast<unsigned>(length);
    }
    return 0;
}

unsigned SerialLink::receive_within(uint8_t* buffer, size_t length, LinkWait wait) {
    return receive(buffer, length, wait.serial_periods);
}

void SerialLink::drain_input() {
    RunState& rs = run_state();
    if (!rs.serial_port) return;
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

bool SerialLink::line_lost() const {
    const RunState& rs = run_state();
    return rs.serial_port && rs.serial_port->hung_up();
}

void SerialLink::send_command(const uint8_t* command, size_t length) {
    for (size_t i = 0; i < length; ++i) send(command + i, 1);
}

void SerialLink::send_in_pieces(const uint8_t* data, size_t length, const Pieces& pieces) {
    if (pieces.echo) {
        for (size_t i = 0; i < length; ++i) {
            send(data + i, 1);
            con_printf("%c", data[i]);
        }
        con_flush();
        return;
    }
    size_t lead = std::min(pieces.lead, length);
    if (lead > 0) send(data, lead);
    size_t dot_every = pieces.dot_every ? pieces.dot_every : length - lead;
    for (size_t offset = lead; offset < length; offset += dot_every) {
        if (pieces.dot_every) {
            con_printf(".");
            con_flush();
        }
        send(data + offset, std::min(dot_every, length - offset));
    }
}

void SerialLink::send_bus_prefix(unsigned address, unsigned length) {
    if (length > MULTIDROP_LENGTH_MAX) {
        con_printf("ERROR IN LENGHT\n");
        return;
    }
    set_parity(SERIAL_PARITY_MARK);
    trace_note(TraceNote::COMMAND, "multi-drop address %u", address);
    uint8_t b = static_cast<uint8_t>(address);
    send(&b, 1);
    delay_ms(1);
    set_parity(SERIAL_PARITY_SPACE);
    trace_note(TraceNote::COMMAND, "multi-drop length %u", length);
    b = static_cast<uint8_t>(length);
    send(&b, 1);
}

void SerialLink::send_caret_escape() {
    const Options& o = run_state().options;
    for (int i = 0; i < CARET_ESCAPE_SERIAL_REPEATS; ++i) {
        trace_note(TraceNote::COMMAND, "command-mode escape");
        if (o.multidrop) send_bus_prefix(o.multidrop_address, CARET_ESCAPE_SERIAL_LENGTH);
        send(CARET_ESCAPE, CARET_ESCAPE_SERIAL_LENGTH);
        wait_ms(CARET_ESCAPE_WAIT_MS);
    }
}

// A port that is there but refused is said once a run, with the system's reason
// and the fix; one that is not there stays unmentioned, as the search expects.
static void say_why_port_did_not_open(RunState& rs, unsigned n) {
    SerialOpenFailure why = platform().serial_open_failure();
    if (why.fault == SerialOpenFault::NONE || (why.fault == SerialOpenFault::NO_DEVICE && why.advice.empty())) return;
    if (!rs.serial_refusals_said.insert(n).second) return;
    std::string device = why.device.empty() ? std::string() : " (" + why.device + ")";
    std::string fix = why.advice.empty() ? std::string() : "; " + why.advice;
    con_eprintf("COM%u%s does not open: %s%s\n", n, device.c_str(), why.reason.c_str(), fix.c_str());
}

bool link_open_serial_port(unsigned n) {
    RunState& rs = run_state();
    rs.serial_port.reset();
    std::unique_ptr<SerialPort> port = platform().serial_open(n);
    if (!port) {
        say_why_port_did_not_open(rs, n);
        return false;
    }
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

void set_parity(uint8_t parity) {
    // A refused change is not reported: the bytes go out with the port's parity.
    run_state().serial_settings.parity = parity;
    link_apply_settings();
}
