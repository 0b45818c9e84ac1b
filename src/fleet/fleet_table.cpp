/*
 * Turns a unit's state into text, for the rows of the table and for the lines printed where no
 * table is drawn. Both draw on the same helpers for bank, time and outcome, so they agree. Nothing
 * here changes a unit; the time is passed in by the caller.
 */
#include "fleet/fleet_table.h"

#include <cstdio>

namespace {
constexpr uint32_t MS_PER_S = 1000;
constexpr uint32_t S_PER_MIN = 60;

// A unit without a child has no run to time; an ended one keeps the time it took.
uint32_t unit_elapsed(const FleetUnit& u, uint32_t now_ms) {
    if (!u.child) return 0;
    return (u.running ? now_ms : u.ended_ms) - u.started_ms;
}

std::string bank_text(const FleetUnit& u) {
    const UnitProgress& p = u.reader.progress();
    if (p.boot_area) return "boot";
    if (p.bank == 0) return "";
    std::string s = std::to_string(p.bank);
    if (u.banks) s += " of " + std::to_string(u.banks);
    return s;
}

// A unit that failed keeps the phase it failed in.
std::string phase_text(const FleetUnit& u) {
    return u.flashed() ? "done" : phase_name(u.reader.progress().phase);
}
}  // namespace

std::string unit_outcome(const FleetUnit& u) {
    if (u.running) return "";
    if (u.flashed()) return "flashed";
    if (u.no_printer) return "no printer";
    // The fleet's own reason comes first, since a run it stopped may also leave an error or status
    // of its own that only follows from that.
    std::string why = !u.failure.empty()                        ? u.failure
                      : !u.reader.progress().last_error.empty() ? u.reader.progress().last_error
                      : !u.child                                ? "not started"
                      : !u.child->how().empty()                 ? u.child->how()
                                                                : "exit status " + std::to_string(u.status);
    return "FAILED: " + why;
}

// Minutes do not turn into hours: 3725000 ms gives "62:05".
std::string elapsed_text(uint32_t ms) {
    uint32_t s = ms / MS_PER_S;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", s / S_PER_MIN, s % S_PER_MIN);
    return text;
}

std::string table_header() {
    char line[160];
    // The field widths must stay those of table_row, or the columns part.
    std::snprintf(line, sizeof line, "%-14s %-6s %-10s %-13s %-9s %7s  %s", "UNIT", "LINK", "MODEL", "PHASE", "BANK",
                  "ELAPSED", "OUTCOME");
    return line;
}

std::string table_row(const FleetUnit& u, uint32_t now_ms) {
    char line[512];
    std::snprintf(line, sizeof line, "%-14s %-6s %-10s %-13s %-9s %7s  %s", u.label.c_str(), u.usb ? "USB" : "serial",
                  u.reader.progress().model.c_str(), phase_text(u).c_str(), bank_text(u).c_str(),
                  elapsed_text(unit_elapsed(u, now_ms)).c_str(), unit_outcome(u).c_str());
    return line;
}

std::string change_line(const FleetUnit& u, uint32_t now_ms) {
    std::string s = u.label + ": ";
    if (!u.running) {
        std::string after = " after " + elapsed_text(unit_elapsed(u, now_ms));
        if (u.no_printer) return s + "no printer" + after;
        // The word FAILED is cut off the outcome so that the time fits between: "COM3: FAILED
        // after 2:05: exit status 1".
        return s + (u.flashed() ? "flashed" + after
                                : "FAILED" + after + unit_outcome(u).substr(std::string("FAILED").size()));
    }
    const UnitProgress& p = u.reader.progress();
    s += phase_name(p.phase);
    if (p.phase == UnitPhase::FOUND && !p.model.empty()) s += " " + p.model;
    if (p.phase == UnitPhase::DOWNLOADING) {
        std::string bank = bank_text(u);
        if (!bank.empty()) s += bank == "boot" ? " the boot area" : " bank " + bank;
    }
    return s;
}
