#include "link/multidrop.h"

#include "base/run_state.h"
#include "link/link.h"
#include "platform/platform.h"

namespace {
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t FRAME_ESCAPE = 0x1A;
constexpr uint8_t FRAME_CHECK_SEED = 0x03;

// Frames go to the serial port whatever the link kind; without one there is nowhere to send.
void frame_put(uint8_t b) {
    RunState& rs = run_state();
    if (rs.serial_port) rs.serial_port->write(&b, 1);
}
}  // namespace

void send_multidrop_prefix(unsigned address, unsigned length) {
    serial_line().send_bus_prefix(address, length);
}

void send_command_prefix(unsigned length) {
    // Serial links only: over USB the prefix would reach the unit as data and
    // the parity change would go to a port that is not open.
    const RunState& rs = run_state();
    if (rs.options.multidrop && the_link().carries_parity()) {
        send_multidrop_prefix(rs.options.multidrop_address, length);
    }
}

bool send_frame(const uint8_t* data, size_t n) {
    frame_put(STX);
    uint8_t check = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = data[i];
        check ^= b;
        if (b == STX || b == ETX || b == FRAME_ESCAPE) {
            frame_put(FRAME_ESCAPE);
            frame_put(static_cast<uint8_t>(~b));
        } else {
            frame_put(b);
        }
    }
    frame_put(ETX);
    frame_put(check ^ FRAME_CHECK_SEED);
    return true;
}

uint8_t line_parity() {
    const Options& o = run_state().options;
    if (o.parity > 0) return static_cast<uint8_t>(o.parity);
    return o.multidrop ? SERIAL_PARITY_SPACE : SERIAL_PARITY_NONE;
}
