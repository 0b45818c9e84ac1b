// The USB run flashes every unit on the bus; its output is split into one
// row per unit. "Flashing Unit #2 on USB bus 1 port 3" (standard error) starts
// a unit's lines, which are its own until the next such line; "... flashed",
// "ERROR! ... was not flashed" and "ERROR! ... did not come back" settle the
// unit they name whenever they come (overlapped flashes tell them at the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fleet/unit_progress.h"

enum class UnitSettled { OPEN, FLASHED, FAILED };

struct UsbUnitRow {
    std::string name;   // as the utility names it: "Unit #2 on USB bus 1 port 3 (serial 77)"
    std::string key;    // the name without its serial number
    std::string label;  // "Unit #2"
    std::string place;  // "1:3"; empty when the name has none
    ConsoleReader reader;
    unsigned banks = 0;
    UnitSettled settled = UnitSettled::OPEN;
    std::string failure;  // why it was not flashed, once settled so
    uint32_t started_ms = 0;
    uint32_t ended_ms = 0;
};

// A line of the USB run that names a unit.
struct UnitLine {
    enum class Kind { NONE, FLASHING, WAITING, FLASHED, NOT_FLASHED, LOST };
    Kind kind = Kind::NONE;
    std::string name, key, label, place;
    std::string tail;  // what befell a unit that did not come back: "did not come back at run time: ..."
};

// line as line_as_read gives it.
UnitLine unit_line(const std::string& line);

class UsbUnitRows {
public:
    static constexpr size_t RUN_ROW = static_cast<size_t>(-1);

    void began(uint32_t now_ms) { segment_ms_ = now_ms; }
    // The run's output in pieces of any size. run reads all of it but the lines
    // that name units, as the run's own row; a unit's row reads its share.
    // The rows whose view changed: their indices, RUN_ROW for the run's own.
    std::vector<size_t> feed(const std::string& text, uint32_t now_ms, ConsoleReader& run);
    const std::vector<UsbUnitRow>& rows() const { return rows_; }
    std::vector<UsbUnitRow>& rows() { return rows_; }
    // No unit named by a "Flashing" line yet: the unit in progress is the run's own row.
    bool lines_to_run() const { return !named_; }

private:
    void take(const std::string& line, bool complete, uint32_t now_ms, ConsoleReader& run,
              std::vector<size_t>& changed);
    void settle(const UnitLine& l, uint32_t now_ms, const ConsoleReader& run, std::vector<size_t>& changed);
    size_t add_row(const UnitLine& l, uint32_t now_ms, const ConsoleReader& run);

    std::vector<UsbUnitRow> rows_;
    std::string partial_;
    bool named_ = false;
    size_t current_ = 0;  // the row the lines go to once named_
    // One unit after another (no "Flashing" lines): what the run showed since
    // the last unit's outcome, and since when; the next outcome makes it a row.
    ConsoleReader segment_;
    uint32_t segment_ms_ = 0;
};
