#include "discovery/boot_capacity.h"

#include <array>
#include <cstring>

#include "base/console.h"
#include "base/run_state.h"
#include "download/printer_commands.h"
#include "link/link.h"
#include "platform/trace.h"
#include "usb/usb_driver_requests.h"

namespace {
constexpr uint8_t ENQ = 0x05;
constexpr std::array<uint8_t, 3> QUERY_BANK_CAPACITY = {GS, GS, 0x7D};
constexpr std::array<uint8_t, 3> QUERY_DONT_SAVE_CRC32 = {GS, GS, 0xFE};
constexpr size_t IDENTIFICATION_LENGTH = 29;
constexpr uint32_t ANSWER_WAIT_MS = 1000;
constexpr size_t ANSWER_BUFFER = 64;
constexpr uint8_t DONT_SAVE_CRC32_SUPPORTED = 1;

// A boot answering within this range is judged by its answer, any other by its version.
constexpr int CAPACITY_ANSWER_MIN = 32;
constexpr int CAPACITY_ANSWER_MAX = 63;
// A boot that does not answer the capacity query takes at most this many banks.
constexpr uint32_t SILENT_BOOT_MAX_BANKS = 30;

// The version text d.dd in the status record and the revision letter behind it.
constexpr size_t VERSION_AT = 9;
constexpr size_t MINOR_AT = 11;
constexpr size_t REVISION_AT = 13;
constexpr size_t VERSION_TEXT_LENGTH = 4;
constexpr size_t NUMBER_DIGITS_MAX = 9;  // more would not fit; the record never has them

class BootQuery {
public:
    // One command in one transfer; its answer, if any, in the cleared buffer.
    size_t ask(const uint8_t* command, size_t length, size_t answer_length) {
        trace_note(TraceNote::COMMAND, "%s",
                   length == 1 && command[0] == ENQ ? "status record query" : "boot capacity query");
        usb_link().send_quietly(command, length);
        answer_.fill(0);
        return usb_link().read(answer_.data(), answer_length, ANSWER_WAIT_MS);
    }
    size_t identify() { return ask(&ENQ, 1, IDENTIFICATION_LENGTH); }
    template <size_t N>
    size_t ask(const std::array<uint8_t, N>& command) {
        return ask(command.data(), N, 1);
    }
    uint8_t first() const { return answer_[0]; }

private:
    std::array<uint8_t, ANSWER_BUFFER> answer_{};
};

// The decimal number at text[at], reading stops at the first non-digit.
unsigned decimal_at(const char* text, size_t at) {
    unsigned n = 0;
    for (size_t i = 0; i < NUMBER_DIGITS_MAX && text[at + i] >= '0' && text[at + i] <= '9'; ++i) {
        n = n * 10 + static_cast<unsigned>(text[at + i] - '0');
    }
    return n;
}

// Boots up to a version that cannot take images of a size: rules tried first, in order.
struct SizeRule {
    unsigned version_max;
    uint32_t banks_min;
    int case_number;
};
constexpr SizeRule SIZE_RULES[] = {{286, 16, 1}, {386, 25, 4}, {408, 26, 5}};
// The boot version that needs a revision letter from LETTER_ENOUGH_367 on for large images.
constexpr unsigned LETTERED_BOOT_367 = 367;
constexpr uint8_t LETTER_ENOUGH_367 = 'K';
constexpr unsigned FULL_BOOTS[] = {368, 369};
// The boot version whose revisions LETTER_FIRST_370 to LETTER_LAST_370 cannot take large images.
constexpr unsigned LETTERED_BOOT_370 = 370;
constexpr uint8_t LETTER_FIRST_370 = 'A';
constexpr uint8_t LETTER_LAST_370 = 'M';
constexpr uint32_t LARGE_IMAGE_BANKS = 20;
constexpr int CASE_OLD_BOOT = 2;
constexpr int CASE_LETTERED_370 = 3;

// The case that makes the boot of version v with revision letter take a new boot first; 0 for none.
int new_boot_case(unsigned v, uint8_t letter, uint32_t b) {
    for (const SizeRule& r : SIZE_RULES) {
        if (v <= r.version_max && b >= r.banks_min) return r.case_number;
    }
    bool large = b >= LARGE_IMAGE_BANKS;
    if (v == LETTERED_BOOT_367) return letter < LETTER_ENOUGH_367 && large ? CASE_OLD_BOOT : 0;
    for (unsigned full : FULL_BOOTS) {
        if (v == full) return 0;
    }
    if (v < LETTERED_BOOT_367 && large) return CASE_OLD_BOOT;
    if (v == LETTERED_BOOT_370 && large && letter >= LETTER_FIRST_370 && letter <= LETTER_LAST_370) {
        return CASE_LETTERED_370;
    }
    return 0;
}

// The boot that gave no usable capacity answer, judged by its version.
void judge_by_version() {
    RunState& rs = run_state();
    rs.boot_download_needed = true;
    std::array<char, ANSWER_BUFFER> record{};
    usb_get_status_record(usb_link().unit(), record.data());
    unsigned v = decimal_at(record.data(), VERSION_AT) * 100 + decimal_at(record.data(), MINOR_AT);
    con_printf("Verify version for boot, it is V%.*s (%u)\n", static_cast<int>(VERSION_TEXT_LENGTH),
               record.data() + VERSION_AT, v);
    uint32_t b = rs.image_bank_count;
    int case_number = new_boot_case(v, static_cast<uint8_t>(record[REVISION_AT]), b);
    if (case_number) {
        con_printf("Need to download a new boot (CASE #%d), current boot doesn't support %u banks\n", case_number,
                   static_cast<unsigned>(b));
    }
    rs.boot_download_needed = case_number != 0;
    con_flush();
}
}  // namespace

void check_boot_capacity() {
    RunState& rs = run_state();
    con_flush();
    rs.unit.dsp = true;
    if (rs.loader_file_present) {
        con_printf("Will force a new Boot from directory...\n");
        con_flush();
        return;
    }

    BootQuery query;
    query.identify();
    if (query.ask(QUERY_BANK_CAPACITY) == 0) {
        query.identify();
        if (rs.image_bank_count > SILENT_BOOT_MAX_BANKS) {
            con_printf("Current boot doesn't support more than 31 banks\n");
            con_flush();
            rs.boot_download_needed = true;
            return;
        }
        judge_by_version();
        return;
    }

    int n = static_cast<int8_t>(query.first());
    if (n < CAPACITY_ANSWER_MIN || n > CAPACITY_ANSWER_MAX) {
        judge_by_version();
        return;
    }
    con_printf("Current boot supports %u banks\n", static_cast<unsigned>(n));
    con_flush();
    if (query.ask(QUERY_DONT_SAVE_CRC32) != 0 && query.first() == DONT_SAVE_CRC32_SUPPORTED) {
        con_printf("Current boot supports the *Don't Save CRC32* command\n");
        rs.boot_download_needed = false;
        con_flush();
        return;
    }
    query.ask(QUERY_BANK_CAPACITY);
    rs.boot_download_needed = rs.image_is_igt || rs.image_is_gds;
    con_flush();
}
