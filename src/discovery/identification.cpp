/*
 * Decodes a unit's reply to the identification query, whose first byte the caller has already read
 * and judged with starts_identification. read_identification fills an IdReply up to an end mark,
 * and the model and boot version are then read at fixed positions in it. A reply that ended as TAG
 * sits one place further back, so drop_first has to run before those lookups. verify_resident_tag
 * is the step for a unit whose prefix is unknown.
 */
#include "discovery/identification.h"

#include <cstring>

#include "base/console.h"
#include "download/printer_commands.h"
#include "link/link.h"
#include "resources/caret_commands.h"

namespace {
constexpr uint8_t ETX = 0x03;
constexpr uint8_t MOVIX_MARK = 'y';
constexpr unsigned TAG_QUERY_PREFIX = 10;
constexpr unsigned TAG_SELECT_PREFIX = 5;
constexpr uint32_t TAG_COMMAND_WAIT_MS = 1000;
constexpr uint8_t BOOT_MAJOR_LIMIT = '2';
constexpr char BOOT_MINOR_LIMIT[] = "86";
constexpr size_t BOOT_MINOR_POSITION = 10;
}  // namespace

// Each prefix must be exactly four characters, since has_prefix compares that many bytes and
// ignores the terminator.
const ModelPrefix MODEL_PREFIXES[MODEL_PREFIX_COUNT] = {
    // prefix, group, kestravo, vorne_board
    {"ZMP-", ModelGroup::DSP, false, false}, {"ZMN-", ModelGroup::DSP, true, false},
    {"ZML-", ModelGroup::DSP, false, false}, {"ZMK-", ModelGroup::DSP, false, false},
    {"ZMJ-", ModelGroup::DSP, false, false}, {"ZMH-", ModelGroup::DSP, false, false},
    {"ZMG-", ModelGroup::DSP, false, false}, {"ZMF-", ModelGroup::DSP, false, false},
    {"ZME-", ModelGroup::FX, false, false},  {"ZMD-", ModelGroup::FX, false, false},
    {"ZMC-", ModelGroup::FX, false, false},  {"ZMB-", ModelGroup::FX, false, false},
    {"ZMA-", ModelGroup::FX, false, true},
};

bool IdReply::store(uint8_t b) {
    // Refusing bytes past 64 keeps the slack zero, so text() always meets a terminator.
    if (length_ >= ID_REPLY_SIZE) return false;
    bytes_[length_++] = b;
    return true;
}

bool IdReply::has_prefix(const char* prefix) const {
    return std::memcmp(bytes_ + ID_PREFIX_POSITION, prefix, ID_PREFIX_LENGTH) == 0;
}

void IdReply::drop_first() {
    if (length_ == 0) return;
    std::memmove(bytes_, bytes_ + 1, length_ - 1);
    // Clearing the vacated last byte keeps everything beyond length_ zero.
    bytes_[--length_] = 0;
}

bool starts_identification(uint8_t first) {
    return first == '*' || first == STX || first == '^' || first == GS || first == '<';
}

IdEnd read_identification(IdReply& id, bool multidrop) {
    while (id.length() < ID_REPLY_SIZE) {
        // Silence is stored too (as 0xFF), as the unit's loader expects the host to wait it out.
        uint8_t b = link_receive_byte(1);
        id.store(b);
        // Only the first stored byte can mean Movix; a later 'y' is ordinary data.
        if (id.length() == 1 && b == MOVIX_MARK) return IdEnd::MOVIX;
        // On a multi-drop bus '*' does not end the reply, and reading goes on to another mark.
        if (b == '*' && !multidrop) return IdEnd::COMPLETE;
        if (b == ETX || b == '^') return IdEnd::COMPLETE;
        if (b == '<') return IdEnd::TAG;
    }
    return IdEnd::TOO_LONG;
}

const ModelPrefix* model_prefix(const IdReply& id) {
    for (const ModelPrefix& m : MODEL_PREFIXES) {
        if (id.has_prefix(m.prefix)) return &m;
    }
    return nullptr;
}

bool boot_version_holds_16_banks(const IdReply& id) {
    // The minor number counts only within major version 2: a 1.90 boot is older than 2.86.
    uint8_t major = id.at(ID_VERSION_POSITION);
    // The minor digits compare as text: "2.90" passes as "90" > "86", "2.86" itself does not, and
    // "3.00" passes on its major digit alone.
    return major > BOOT_MAJOR_LIMIT ||
           (major == BOOT_MAJOR_LIMIT && std::strncmp(id.text(BOOT_MINOR_POSITION), BOOT_MINOR_LIMIT, 2) > 0);
}

void verify_resident_tag() {
    con_printf("Will now verify the Resident Tag\n");
    con_flush();
    enter_caret_mode();
    link_drain_input();
    caret_send(CARET_RESIDENT_TAG_QUERY, TAG_QUERY_PREFIX, TAG_COMMAND_WAIT_MS);
    caret_send(CARET_RESIDENT_TAG_SELECT, TAG_SELECT_PREFIX, TAG_COMMAND_WAIT_MS);
}

std::string IdReply::shown(size_t position, size_t width) const {
    constexpr uint8_t FIRST_PRINTABLE = 0x20;
    constexpr uint8_t LAST_PRINTABLE = 0x7E;
    std::string text;
    // Stops at the width, the buffer's end or a zero byte, whichever comes first.
    for (size_t i = position; i < position + width && i < sizeof bytes_ && bytes_[i] != 0; ++i) {
        uint8_t b = bytes_[i];
        text.push_back(b >= FIRST_PRINTABLE && b <= LAST_PRINTABLE ? static_cast<char>(b) : '?');
    }
    return text;
}
