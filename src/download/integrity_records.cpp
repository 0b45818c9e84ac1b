#include "download/integrity_records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/closing_question.h"
#include "base/console.h"
#include "base/run_state.h"
#include "download/checksums.h"
#include "download/image_buffer.h"
#include "download/printer_commands.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/trace.h"

namespace {
constexpr uint32_t BROADCAST_RECORD_WAIT_MS = 1000;

// Buffer banks 6 up to image_bank_count without bank 32: image banks 5 up,
// leaving out image bank 31. Banks the last load did not fill were never
// sent, so they do not count either.
std::vector<const uint8_t*> gaming_range() {
    // With both counts at 40 this gives buffer banks 6 to 31 and 33 to 40, 34 in all. With fewer
    // than 6 banks loaded the range is empty and both CRCs stay 0.
    unsigned last = std::min<unsigned>(run_state().image_bank_count, loaded_dsp_banks());
    std::vector<const uint8_t*> banks;
    for (unsigned k = GAMING_FIRST_BUFFER_BANK; k <= last; ++k) {
        if (k != GAMING_SKIPPED_BUFFER_BANK) banks.push_back(image_buffer().bank(k));
    }
    return banks;
}

// Header as one send, data one byte at a time, never with a multi-drop prefix.
void send_record(uint32_t address, const uint8_t* data, size_t count) {
    // No reply is read here: the caller has to take the acknowledgement before it sends the next
    // record.
    auto header = write_header(address, static_cast<uint32_t>(count));
    trace_note(TraceNote::COMMAND, "write record 0x%04X, %zu bytes", static_cast<unsigned>(address), count);
    link_send(header.data(), header.size());
    for (size_t i = 0; i < count; ++i) link_send_byte(data[i]);
}

uint8_t records_failed(const char* message) {
    fail_download(message);
    return RECORDS_FAILED;
}

void be32(uint32_t value, uint8_t* out) {
    // High byte first: 0x12345678 becomes 12 34 56 78.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
}  // namespace

uint32_t gaming_crc32() {
    uint32_t crc32 = 0;
    for (const uint8_t* bank : gaming_range()) crc32 = crc32_update(crc32, bank, BANK_SIZE);
    return crc32;
}

uint32_t gaming_crc16() {
    uint32_t crc16 = 0x0000;
    for (const uint8_t* bank : gaming_range()) crc16 = crc16_update(crc16, bank, BANK_SIZE);
    return crc16;
}

Sha1Context gaming_sha1() {
    Sha1Context sha1;
    sha1_reset(sha1);
    for (const uint8_t* bank : gaming_range()) sha1_input(sha1, bank, BANK_SIZE);
    // Closes the hash, so it must follow the last bank and come before hash is read.
    sha1_result(sha1);
    return sha1;
}

void print_gaming_crc32(uint32_t crc32) {
    con_printf("CRC32 of image with a seed of 0x0000 is %08X\n", static_cast<unsigned>(crc32));
}

void print_gaming_crc16(uint32_t crc16) {
    con_printf("CRC16 of image with a seed of 0x0000 is %04X\n", static_cast<unsigned>(crc16));
}

void print_gaming_sha1(const Sha1Context& sha1) {
    con_printf("Sha-1 of the image is ");
    for (uint32_t word : sha1.hash) con_printf("%lX ", static_cast<unsigned long>(word));
    con_printf("\n");
}

void save_crc_record() {
    RunState& rs = run_state();
    con_printf("Saving CRC in EEPROM %04X\n", static_cast<unsigned>(rs.image_crc16_seeded));
    select_page(PAGE_EEPROM);
    const uint8_t crc[2] = {static_cast<uint8_t>(rs.image_crc16_seeded & 0xFF),
                            static_cast<uint8_t>((rs.image_crc16_seeded >> 8) & 0xFF)};
    // In broadcast mode this is true after the 1000 ms wait without any reply, so a failure shows
    // only where a unit answers.
    if (!write_acknowledged(CRC_RECORD_ADDRESS, crc, sizeof crc, BROADCAST_RECORD_WAIT_MS)) {
        fail_download("ERROR SAVING CRC IN EEPROM\n");
    }
    con_flush();
}

uint8_t write_integrity_records() {
    RunState& rs = run_state();
    // Without an image path there is nothing to compare or store, and the unit is just told to
    // finish.
    if (rs.image_path.empty()) {
        trace_note(TraceNote::COMMAND, "finish");
        link_send(CMD_FINISH.data(), CMD_FINISH.size());
        rs.unit_in_download_mode = false;
        return 0;
    }
    select_page(PAGE_EEPROM);
    trace_note(TraceNote::COMMAND, "CRC-32 query");
    link_send(CMD_QUERY_CRC32.data(), CMD_QUERY_CRC32.size());
    con_printf("Waiting on CRC32 result from printer...");
    // Flushed so that the message is visible during a wait of up to 120 s.
    con_flush();

    uint32_t crc32 = gaming_crc32();
    uint8_t expected[4];
    be32(crc32, expected);

    uint8_t reported[4] = {};
    unsigned got = link_receive_within(reported, sizeof reported, {CRC32_WAIT_S, CRC32_WAIT_S * MS_PER_S});
    // got is tested as well, because an empty range has a CRC-32 of 0, which the zeroed reported
    // would match without any reply.
    if (got == 0 || std::memcmp(reported, expected, sizeof expected) != 0) {
        con_printf("\n\aERROR on CRC32 of image with a seed of 0x0000 is %08X, printer returns %02X%02X%02X%02X\n",
                   static_cast<unsigned>(crc32), reported[0], reported[1], reported[2], reported[3]);
        return records_failed("Encounters errors, will remain in download mode...\n");
    }
    con_printf("\n");
    print_gaming_crc32(crc32);
    con_flush();

    for (uint32_t address : {GAMING_CRC32_ADDRESS, GAMING_CRC32_COPY_ADDRESS}) {
        // reported equals expected by now, so the bytes stored are the CRC-32 both sides agree on,
        // high byte first.
        send_record(address, reported, sizeof reported);
        if (!ack_within(ACK_WAIT_S)) return records_failed("ERROR SAVING CRC IN EEPROM\n");
    }

    if (rs.image_is_igt) {
        uint32_t crc16 = gaming_crc16();
        // High byte first, the other way round from save_crc_record: 0xABCD goes out as AB CD.
        const uint8_t crc16_bytes[2] = {static_cast<uint8_t>((crc16 >> 8) & 0xFF), static_cast<uint8_t>(crc16 & 0xFF)};
        send_record(GAMING_CRC16_ADDRESS, crc16_bytes, sizeof crc16_bytes);
        print_gaming_crc16(crc16);
        if (!ack_within(ACK_WAIT_S)) return records_failed("ERROR SAVING CRC IN EEPROM\n");

        Sha1Context sha1 = gaming_sha1();
        auto digest = sha1_digest(sha1);
        send_record(GAMING_SHA1_ADDRESS, digest.data(), digest.size());
        print_gaming_sha1(sha1);
        con_flush();
        if (!ack_within(ACK_WAIT_S)) return records_failed("ERROR SAVING SHA-1 IN EEPROM\n");
    }

    if (rs.image_is_gds || rs.image_is_igt) {
        // 0x2016 + 4074 is 0x3000, so the fill runs to 0x2FFF and takes in CRC_RECORD_ADDRESS,
        // 0x2132.
        const std::vector<uint8_t> fill(GAMING_FILL_SIZE, 0xFF);
        send_record(GAMING_FILL_ADDRESS, fill.data(), fill.size());
        if (!ack_within(ACK_WAIT_S)) return records_failed("ERROR CLEARING EEPROM at 0x2016 FOR GDS or IGT\n");
    }
    if (rs.image_is_gds) {
        // 512 bytes from 0x1200 end at 0x13FF, short of the CRC-32 copy stored above at 0x1441.
        const std::vector<uint8_t> zeros(GDS_CLEAR_SIZE, 0x00);
        send_record(GDS_CLEAR_ADDRESS, zeros.data(), zeros.size());
        if (!ack_within(ACK_WAIT_S)) return records_failed("ERROR CLEARING EEPROM at 0x1200 FOR GDS\n");
    }
    con_flush();
    trace_note(TraceNote::COMMAND, "finish");
    // Reached only when each record sent above was acknowledged; the error returns skip it and
    // leave unit_in_download_mode as it was.
    link_send(CMD_FINISH.data(), CMD_FINISH.size());
    rs.unit_in_download_mode = false;
    return 0;
}
