#include "download/printer_commands.h"

#include <vector>

#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "platform/trace.h"

namespace {
constexpr int USB_CHECKSUM_ATTEMPTS = 2;
constexpr uint32_t USB_CHECKSUM_WAIT_MS = 8000;

// The sum comes low byte first.
int sum_of(uint8_t low, uint8_t high) {
    // Bytes 0x34, 0x12 give 0x1234.
    return low | high << 8;
}
}  // namespace

bool reply_less_mode() {
    const Options& o = run_state().options;
    return the_link().carries_parity() && o.multidrop && o.multidrop_address == MULTIDROP_BROADCAST_ADDRESS;
}

std::array<uint8_t, WRITE_HEADER_SIZE> write_header(uint32_t address, uint32_t count) {
    // Both numbers go low byte first and keep only 16 bits: address 0x2132 with count 2 ends in 32
    // 21 02 00.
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
    // Header and data are joined so that they leave in a single link_send, unlike in
    // send_write_split.
    std::vector<uint8_t> command(header.begin(), header.end());
    command.insert(command.end(), data, data + count);
    return link_send(command.data(), command.size()) != 0;
}

bool write_acknowledged(uint32_t address, const uint8_t* data, size_t count, uint32_t broadcast_wait_ms) {
    // The length announced covers header and data together, as both follow in one command.
    send_command_prefix(static_cast<unsigned>(WRITE_HEADER_SIZE + count));
    trace_note(TraceNote::COMMAND, "write 0x%04X, %zu bytes", static_cast<unsigned>(address), count);
    send_write_whole(address, data, count);
    if (reply_less_mode()) {
        wait_ms(broadcast_wait_ms);
        return true;
    }
    return ack_within(ACK_WAIT_S);
}

bool ack_within(unsigned seconds) {
    return reply_within(seconds) == ACK;
}

uint8_t reply_within(unsigned seconds) {
    trace_note(TraceNote::REPLY, "acknowledgement within %u s", seconds);
    return link_receive_byte(seconds);
}

void select_page(uint8_t page) {
    const uint8_t command[] = {CMD_SELECT_PAGE[0], CMD_SELECT_PAGE[1], page};
    send_command_prefix(sizeof command);
    trace_note(TraceNote::COMMAND, "select page 0x%02X", page);
    link_send(command, sizeof command);
}

ChecksumReply ask_checksum() {
    if (the_link().whole_transfers()) {
        // Over USB the acknowledgement and the sum come as one reply.
        bool answered = false;
        for (int attempt = 0; attempt < USB_CHECKSUM_ATTEMPTS; ++attempt) {
            uint8_t reply[3] = {};
            if (attempt > 0) trace_note(TraceNote::EVENT, "retry: no valid checksum reply");
            trace_note(TraceNote::COMMAND, "checksum query");
            answered = link_exchange(CMD_QUERY_CHECKSUM.data(), CMD_QUERY_CHECKSUM.size(), reply, sizeof reply,
                                     {ACK_WAIT_S, USB_CHECKSUM_WAIT_MS}) > 0 ||
                       answered;
            if (reply[0] == ACK) return {sum_of(reply[1], reply[2]), true};
        }
        return {CHECKSUM_NONE, answered};
    }
    send_command_prefix(static_cast<unsigned>(CMD_QUERY_CHECKSUM.size()));
    trace_note(TraceNote::COMMAND, "checksum query");
    bool sent = link_send(CMD_QUERY_CHECKSUM.data(), CMD_QUERY_CHECKSUM.size()) != 0;
    if (reply_less_mode()) return {0, true};
    if (!sent) return {};
    trace_note(TraceNote::REPLY, "acknowledgement within %u s", ACK_WAIT_S);
    uint8_t first = link_receive_byte(ACK_WAIT_S);
    if (first != ACK) return {CHECKSUM_NONE, first != LINK_NO_REPLY};
    uint8_t low = link_receive_byte(1);
    uint8_t high = link_receive_byte(1);
    return {sum_of(low, high), true};
}

int query_checksum() {
    return ask_checksum().checksum;
}
