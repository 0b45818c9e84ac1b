#include "download/tarplen_bus.h"

#include <vector>

#include "download/checksums.h"
#include "link/delay.h"
#include "link/link.h"
#include "link/serial_link.h"
#include "platform/platform.h"
#include "platform/trace.h"

namespace {
constexpr int ADDRESS_GAP_MS = 2;
constexpr uint32_t REPLY_WAIT_MS = 500;
constexpr int REPLY_BYTES = 5;
constexpr uint32_t FRAME_END_WAIT_MS = 20;
constexpr uint32_t CRC_QUERY_WAIT_MS = 2000;
constexpr uint32_t POLL_WAIT_MS = 1000;
constexpr int POLLS = 10;
constexpr uint8_t POLL_BODY = 0x00;

void send_crc_query() {
    tarplen_send(TARPLEN_CRC_QUERY, sizeof TARPLEN_CRC_QUERY);
}
}  // namespace

void tarplen_send(const uint8_t* message, size_t length) {
    set_parity(SERIAL_PARITY_MARK);
    link_send_byte(TARPLEN_ADDRESS);
    delay_ms(ADDRESS_GAP_MS);
    set_parity(SERIAL_PARITY_SPACE);
    // The address went under mark parity; what follows is named apart.
    trace_note(TraceNote::COMMAND, "%s", length > 0 ? "Tarplen frame body" : "Tarplen poll body");
    if (length > 0) {
        uint32_t crc = crc16_update(0x0000, message, length);
        std::vector<uint8_t> rest(message + 1, message + length);
        rest.push_back(static_cast<uint8_t>(crc & 0xFF));
        rest.push_back(static_cast<uint8_t>((crc >> 8) & 0xFF));
        rest.push_back(TARPLEN_FILLER);
        link_send(rest.data(), rest.size());
        wait_ms(REPLY_WAIT_MS);
        for (int i = 0; i < REPLY_BYTES; ++i) link_receive_byte(1);
    } else {
        link_send_byte(POLL_BODY);
    }
    wait_ms(FRAME_END_WAIT_MS);
    set_parity(SERIAL_PARITY_NONE);
}

uint32_t tarplen_read_crc() {
    link_drain_input();
    wait_ms(CRC_QUERY_WAIT_MS);
    send_crc_query();
    for (int poll = 0; poll < POLLS; ++poll) {
        wait_ms(POLL_WAIT_MS);
        tarplen_send(nullptr, 0);
        link_receive_byte(1);
        uint8_t status = link_receive_byte(1);
        // Bits outside the mask are ignored, so 0x33 counts as ready just as 0x23 does.
        if ((status & TARPLEN_STATUS_MASK) == TARPLEN_CRC_READY) {
            link_receive_byte(1);
            uint32_t low = link_receive_byte(1);
            uint32_t high = link_receive_byte(1);
            link_drain_input();
            return low + 256 * high;
        }
        link_drain_input();
        // Only silence repeats the query; any other status just leads to the next poll.
        if (status == LINK_NO_REPLY) send_crc_query();
    }
    return 0;
}
