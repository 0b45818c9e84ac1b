// The serial identification reply and what it says about the unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t ID_REPLY_SIZE = 64;
inline constexpr size_t ID_PREFIX_POSITION = 4;
inline constexpr size_t ID_PREFIX_LENGTH = 4;
inline constexpr size_t ID_NAME_POSITION = 4;      // "%.9s": prefix, version, one more character
inline constexpr size_t ID_BUS_NAME_POSITION = 8;  // on a multi-drop bus the name is printed from here
inline constexpr size_t ID_VERSION_POSITION = 8;   // d.dd
inline constexpr size_t ID_NAME_WIDTH = 9;
inline constexpr size_t ID_VERSION_WIDTH = 4;
inline constexpr uint8_t STX = 0x02;

// How often a unit that answers with an unknown model prefix gets the resident
// tag verification in one attempt before the search moves on.
inline constexpr int RESIDENT_TAG_VERIFICATIONS_MAX = 2;

enum class ModelGroup { DSP, FX, UNKNOWN };

// The model prefixes of the identification reply and what the search reads of each.
struct ModelPrefix {
    const char* prefix;
    ModelGroup group;
    bool kestravo;     // may take the built-in boot
    bool vorne_board;  // a Vorne board: no CRC record is saved
};
inline constexpr size_t MODEL_PREFIX_COUNT = 13;
extern const ModelPrefix MODEL_PREFIXES[MODEL_PREFIX_COUNT];

// The reply after its first byte; bytes beyond what arrived read as zero.
class IdReply {
public:
    // False when the reply is full.
    bool store(uint8_t b);
    size_t length() const { return length_; }
    uint8_t at(size_t i) const { return bytes_[i]; }
    const char* text(size_t position) const { return reinterpret_cast<const char*>(bytes_ + position); }
    // The text as the console shows it: at most width characters up to a zero byte,
    // each byte that is not printable as '?', so a unit cannot drive the terminal.
    std::string shown(size_t position, size_t width) const;
    bool has_prefix(const char* prefix) const;
    // The tag form: every stored byte one place to the front.
    void drop_first();

private:
    // Room behind the reply so that "%.9s" from any position stays inside.
    static constexpr size_t SLACK = 16;
    uint8_t bytes_[ID_REPLY_SIZE + SLACK] = {};
    size_t length_ = 0;
};

enum class IdEnd { COMPLETE, TAG, MOVIX, TOO_LONG };

// A first reply byte that opens an identification reply.
bool starts_identification(uint8_t first);
// Reads the rest of the reply through the Link, one byte a second at most.
IdEnd read_identification(IdReply& id, bool multidrop);
// The row of the reply's model prefix; null for an unknown prefix.
const ModelPrefix* model_prefix(const IdReply& id);
// A boot above version 2.86 holds 16 banks or more.
bool boot_version_holds_16_banks(const IdReply& id);
// The caret escape three times, then the resident tag commands.
void verify_resident_tag();
