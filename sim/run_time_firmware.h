// What a unit's normal firmware does with the bytes of a serial line, as far
// as the utility relies on it: it answers the identification query in its
// dialect, takes the caret commands and stores graphics and templates, takes
// bitmaps and saves them, and keeps every other byte as data it was sent.
// Bytes that belong to the loader's commands (GS [ }, GS GS 0xFD ...) are
// handed back to the owner unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// How a unit answers ENQ.
enum class IdDialect {
    STAR,            // '*' ... '*'
    STX_ETX,         // STX ... ETX
    CARET,           // '^' ... '^'
    TAG,             // '<' ... '<': the bytes come one place later
    MOVIX,           // '*', then 'y': an emulation without a model prefix
    STAR_EMULATION,  // one byte 0x28, no identification
    SILENT,          // no answer at all
};

struct UnitIdentity {
    std::string prefix = "ZMD-";   // four characters ending in '-'
    std::string version = "3.10";  // d.dd
    std::string tail = "X";        // after the version; a bus board's name runs into it
    IdDialect dialect = IdDialect::STX_ETX;
    // The prefix the unit answers with after the resident tag commands (empty:
    // the same). An emulation with one answers natively (STX ... ETX) then.
    std::string resident_prefix;
    // What a USB unit answers besides: its serial number (7 characters), its
    // model text, and its status record (empty: one carrying the version at 9 to 12).
    std::string serial_number = "A000001";
    std::string model = "KESTRAVO DSP";
    std::string status_record;
};

struct StoredResources {
    std::map<char, std::vector<uint8_t>> graphics;  // by id
    std::vector<std::string> graphic_order;         // ids in the order stored, with their size fields
    int graphics_erased = 0;
    std::string templates;  // the text between ^R|$|DR|^ and ^z|$|^
    int template_sessions = 0;
    std::vector<std::vector<uint8_t>> bitmaps;
    int bitmaps_saved = 0;
    std::vector<uint8_t> data;  // bytes that were no command: data files
    int caret_escapes = 0;
    std::vector<std::string> caret_commands;  // every ^...^ command, without its data
};

class RunTimeFirmware {
public:
    UnitIdentity identity;
    StoredResources resources;

    // One byte at run time. Bytes to answer go into reply; what is returned
    // belongs to the owner's commands.
    std::vector<uint8_t> take(uint8_t b, std::vector<uint8_t>& reply);
    // The identification reply (first byte included) as the unit sends it.
    std::vector<uint8_t> identification(bool after_resident_tag = false) const;
    // The 29-byte status record.
    std::vector<uint8_t> status_record() const;
    // On USB, ENQ asks for the status record instead of the identification.
    bool on_usb = false;
    // Back to idle (the unit restarted).
    void reset();

private:
    enum class State {
        IDLE,
        ESCAPE,
        AFTER_ESCAPE,
        CARET,
        GRAPHIC_HEADER,
        GRAPHIC_DATA,
        GRAPHIC_END,
        TEMPLATE,
        GS1,
        GS2,
        BITMAP_LENGTH,
        BITMAP_DATA,
        QUERY_TAIL,
        SERIAL_QUERY
    };
    void finish_caret(std::vector<uint8_t>& reply);

    State state_ = State::IDLE;
    std::vector<uint8_t> pending_;  // bytes of the construct being read
    std::string caret_;
    std::string graphic_header_;
    size_t need_ = 0;
    std::vector<uint8_t> bitmap_;
    bool resident_tag_asked_ = false;
};
