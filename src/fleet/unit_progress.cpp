/*
 * Turns the console output of one flashing run into a UnitProgress. feed() cuts the text into
 * lines and keeps the unfinished one in partial_; take_line() goes by the start of a line to set
 * the phase, and picks model, bank and errors out of it. An unfinished line is handed over again
 * as it grows, so reading the same line twice has to give the same state. What needs the end of a
 * line, such as a model or an error, waits until it is complete.
 */
#include "fleet/unit_progress.h"

#include <cstdlib>

#include "base/text.h"

namespace {
constexpr uint64_t FX_BOOT_AREA = 8192;
constexpr uint64_t FX_BANK = 32768;
constexpr uint64_t DSP_BANK = 65536;
// The model prefixes of the FX generation: ZMA- to ZME-.
constexpr char FX_FIRST = 'A';
constexpr char FX_LAST = 'E';
constexpr size_t PREFIX_LETTER = 2;
constexpr const char* UNITS_FOUND = "Unit(s)";

bool starts(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// "Found ZMD-3.10X in COM1 at 9600 baud", "Found 1 KESTRAVO DSP", "Found a unit in download mode in COM2".
std::string model_of(const std::string& found) {
    std::string rest = found.substr(std::string("Found ").size());
    // Tested before "a " is dropped, and answered here because " in " is part of the phrase: the
    // cut below would leave "unit" as the model.
    if (starts(rest, "a unit in download mode")) return "";
    if (starts(rest, "a ")) rest = rest.substr(2);
    // A leading count goes only when a space follows it: "1 KESTRAVO DSP" gives "KESTRAVO DSP".
    size_t digits = rest.find_first_not_of("0123456789");
    if (digits > 0 && digits != std::string::npos && rest[digits] == ' ') rest = rest.substr(digits + 1);
    size_t in = rest.find(" in ");
    return line_as_read(in == std::string::npos ? rest : rest.substr(0, in));
}

bool fx_model(const std::string& model) {
    // The size test comes first since it keeps the indices 2 and 3 in range; "ZMD-3.10X" passes,
    // "ZMF-3.10X" does not.
    return model.size() > PREFIX_LETTER + 1 && starts(model, "ZM") && model[PREFIX_LETTER] >= FX_FIRST &&
           model[PREFIX_LETTER] <= FX_LAST && model[PREFIX_LETTER + 1] == '-';
}
}  // namespace

const char* phase_name(UnitPhase phase) {
    switch (phase) {
        case UnitPhase::STARTING: return "starting";
        case UnitPhase::SEARCHING: return "searching";
        case UnitPhase::FOUND: return "found";
        case UnitPhase::DOWNLOAD_MODE: return "download mode";
        case UnitPhase::BOOT: return "new boot";
        case UnitPhase::ERASING: return "erasing";
        case UnitPhase::DOWNLOADING: return "downloading";
        case UnitPhase::FLASHING: return "flashing";
        case UnitPhase::VERIFYING: return "verifying";
        case UnitPhase::RESOURCES: return "resources";
    }
    return "";
}

// Rounds up, so a part bank counts as one: a DSP image of 65537 bytes gives (65537 + 65535) /
// 65536 = 2. An FX size up to the boot area gives 0, which also keeps the unsigned subtraction
// from wrapping.
unsigned image_banks(uint64_t size, bool fx) {
    if (fx) return size > FX_BOOT_AREA ? static_cast<unsigned>((size - FX_BOOT_AREA + FX_BANK - 1) / FX_BANK) : 0;
    return static_cast<unsigned>((size + DSP_BANK - 1) / DSP_BANK);
}

bool ConsoleReader::feed(const std::string& text) {
    bool changed = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            // take_line() stands before the || so that it runs even when an earlier line has
            // already set changed.
            changed = take_line(partial_, true) || changed;
            partial_.clear();
        } else {
            partial_ += c;
        }
    }
    // A progress line shows its start before its end comes (the dots of a bank).
    if (!partial_.empty()) changed = take_line(partial_, false) || changed;
    return changed;
}

void ConsoleReader::carry_model(const UnitProgress& from) {
    progress_.model = from.model;
    progress_.fx = from.fx;
    if (!from.model.empty()) progress_.phase = UnitPhase::FOUND;
}

bool ConsoleReader::take_line(const std::string& raw, bool complete) {
    UnitProgress before = progress_;
    UnitProgress& p = progress_;
    std::string s = line_as_read(raw);
    auto phase = [&](UnitPhase next) { p.phase = next; };
    if (starts(s, "Looking in ") || starts(s, "Searching for ") || starts(s, "First, Looking For")) {
        // Search lines count only at the start; one that comes later does not take the phase back.
        if (p.phase == UnitPhase::STARTING) phase(UnitPhase::SEARCHING);
    } else if (starts(s, "Found ") && complete) {
        std::string model = model_of(s);
        // "Found 1 DSP Unit(s) in Download Mode" follows the model's own name on
        // USB, and names only the generation ("DSP") of units found in download mode.
        bool generic = s.find(UNITS_FOUND) != std::string::npos;
        if (generic) model = line_as_read(model.substr(0, model.find(UNITS_FOUND)));
        if (!model.empty() && !(generic && !p.model.empty())) {
            p.model = model;
            p.fx = fx_model(model);
        }
        phase(UnitPhase::FOUND);
    } else if (starts(s, "Verifying Unlock")) {
        phase(UnitPhase::DOWNLOAD_MODE);
    } else if (starts(s, "*** SENDING NEW BOOT")) {
        phase(UnitPhase::BOOT);
    } else if (starts(s, "Erasing")) {
        phase(UnitPhase::ERASING);
    } else if (starts(s, "Downloading Boot")) {
        phase(UnitPhase::DOWNLOADING);
        p.fx = true;
        p.boot_area = true;
    } else if (starts(s, "Downloading Bank ")) {
        phase(UnitPhase::DOWNLOADING);
        p.boot_area = false;
        // The line counts banks from 0 and strtoul stops at the dots: "Downloading Bank 1...."
        // gives 2.
        p.bank =
            static_cast<unsigned>(std::strtoul(s.c_str() + std::string("Downloading Bank ").size(), nullptr, 10)) + 1;
    } else if (starts(s, "WILL NOW FLASH IMAGE FROM RAM")) {
        phase(UnitPhase::FLASHING);
    } else if (starts(s, "Will now verify the CRC") || starts(s, "Waiting on CRC32")) {
        phase(UnitPhase::VERIFYING);
    } else if (starts(s, "Sending ") || starts(s, "First erase all existing graphics")) {
        phase(UnitPhase::RESOURCES);
    } else if (starts(s, "Done Downloading!") && complete) {
        p.downloaded = true;
    }
    // A bank's line ends in its error: "Downloading Bank 1....ERROR! CS should be ...".
    size_t error = s.find("ERROR");
    // A later error replaces an earlier one, while "Encounters errors" below only fills in when no
    // error was kept.
    if (complete && error != std::string::npos) p.last_error = s.substr(error);
    if (complete && starts(s, "Encounters errors") && p.last_error.empty()) p.last_error = s;
    // fx, last_error and downloaded are not compared: a line that changes only these returns
    // false.
    return p.phase != before.phase || p.model != before.model || p.bank != before.bank ||
           p.boot_area != before.boot_area;
}
