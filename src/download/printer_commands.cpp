#include "download/printer_commands.h"

#include <vector>

#include "link/link.h"
#include "link/multidrop.h"
#include "platform/platform.h"
#include "run/console.h"
#include "run/run_state.h"

bool on_serial_link() {
    return run_state().link_kind == LINK_SERIAL;
}

bool reply_less_mode() {
    const Options& o = run_state().options;
    return on_serial_link() && o.multidrop && o.multidrop_address == MULTIDROP_BROADCAST_ADDRESS;
}

std::array<uint8_t, WRITE_HEADER_SIZE> write_header(uint32_t address, uint32_t count) {
    return {CMD_WRITE[0],
            CMD_WRITE[1],
            static_cast<uint8_t>(address & 0xFF),
            static_cast<uint8_t>((address >> 8) & 0xFF),
            static_cast<uint8_t>(count & 0xFF),
            static_cast<uint8_t>((count >> 8) & 0xFF)};
}

bool send_write_split(uint32_t address, const uint8_t* data, size_t count) {
    auto header = write_header(address, static_cast<uint32_t>(count));
    // The data would be read as a command of their own without their header.
    return link_send(header.data(), header.size()) != 0 && link_send(data, count) != 0;
}

bool send_write_whole(uint32_t address, const uint8_t* data, size_t count) {
    auto header = write_header(address, static_cast<uint32_t>(count));
    std::vector<uint8_t> command(header.begin(), header.end());
    command.insert(command.end(), data, data + count);
    return link_send(command.data(), command.size()) != 0;
}

bool write_acknowledged(uint32_t address, const uint8_t* data, size_t count, uint32_t broadcast_wait_ms) {
    send_command_prefix(static_cast<unsigned>(WRITE_HEADER_SIZE + count));
    send_write_whole(address, data, count);
    if (reply_less_mode()) {
        wait_ms(broadcast_wait_ms);
        return true;
    }
    return ack_within(ACK_WAIT_S);
}

bool ack_within(unsigned seconds) {
    return link_receive_byte(seconds) == ACK;
}

void wait_ms(uint32_t ms) {
    platform().sleep_ms(ms);
}

bool set_download_baud(uint32_t baud) {
    RunState& rs = run_state();
    rs.serial_settings.baud_rate = baud;
    if (link_apply_settings()) return true;
    report_refused_baud(baud);
    return false;
}

void report_refused_baud(uint32_t baud) {
    con_end_progress_line();
    if (link_line_lost()) {
        con_printf("ERROR!\a The unit did not answer: its line went away before changing baud rate to %lu\n",
                   static_cast<unsigned long>(baud));
    } else {
        con_printf("ERROR!\a Failed changing baud rate to %lu on PC!\n", static_cast<unsigned long>(baud));
    }
    con_flush();
}

void set_parity(uint8_t parity) {
    run_state().serial_settings.parity = parity;
    link_apply_settings();
}
