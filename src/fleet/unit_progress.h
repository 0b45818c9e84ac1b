// What one unit's run is doing, read from the utility's console output as it
// comes: the model it found, the phase, the bank being written, the last error.
#pragma once

#include <cstdint>
#include <string>

enum class UnitPhase {
    STARTING,
    SEARCHING,
    FOUND,
    DOWNLOAD_MODE,  // switching into download mode, the unlock query
    BOOT,           // a new boot
    ERASING,
    DOWNLOADING,
    FLASHING,   // the unit flashes from its RAM
    VERIFYING,  // the image CRC
    RESOURCES,
};

const char* phase_name(UnitPhase phase);

struct UnitProgress {
    UnitPhase phase = UnitPhase::STARTING;
    std::string model;        // as the utility showed it ("ZMD-3.10X"), empty before
    bool fx = false;          // the unit is of the FX generation (32 KB banks and a boot area)
    unsigned bank = 0;        // 1-based bank being written, 0 before the first
    bool boot_area = false;   // the FX boot area is being written
    std::string last_error;   // from the last ERROR a line shows to its end, its bell taken out
    bool downloaded = false;  // "Done Downloading!" was shown
};

// Feeds the output in pieces of any size; lines end with "\n" or "\r".
class ConsoleReader {
public:
    // True when what it shows (phase, model, bank) changed.
    bool feed(const std::string& text);
    // One line, or the start of one (complete false) shown again as it grows; true when what it shows changed.
    bool take_line(const std::string& text, bool complete);
    // A unit of a USB run starts from the model its search found for all of them.
    void carry_model(const UnitProgress& from);
    const UnitProgress& progress() const { return progress_; }

private:
    UnitProgress progress_;
    std::string partial_;
};

// The banks an image of this size fills, by generation; 0 when unknown.
unsigned image_banks(uint64_t size, bool fx);
