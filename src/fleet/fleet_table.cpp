#include "fleet/fleet_table.h"

#include <cstdio>

namespace {
constexpr uint32_t MS_PER_S = 1000;
constexpr uint32_t S_PER_MIN = 60;
constexpr const char* ROW_FORMAT = "%-14s %-9s %-12s %-13s %-8s %7s  %s";
constexpr const char* NO_OUTCOME = "no outcome told before its run ended: ";

std::string bank_text(const FleetRow& r) {
    const UnitProgress& p = row_progress(r);
    if (p.boot_area) return "boot";
    if (p.bank == 0) return "";
    std::string s = std::to_string(p.bank);
    if (row_banks(r)) s += " of " + std::to_string(row_banks(r));
    return s;
}

bool row_running(const FleetRow& r) {
    return r.run->running && (!r.unit || r.unit->settled == UnitSettled::OPEN);
}

// A unit that failed keeps the phase it failed in.
std::string phase_text(const FleetRow& r) {
    return row_flashed(r) ? "done" : phase_name(row_progress(r).phase);
}

std::string link_text(const FleetRow& r) {
    if (!r.run->usb) return "serial";
    return r.unit && !r.unit->place.empty() ? "USB " + r.unit->place : "USB";
}
}  // namespace

std::vector<FleetRow> fleet_rows(const std::vector<FleetUnit>& runs) {
    std::vector<FleetRow> rows;
    for (const FleetUnit& u : runs) {
        const std::vector<UsbUnitRow>& units = u.usb_units.rows();
        bool unit_failed = false;
        for (const UsbUnitRow& unit : units) {
            rows.push_back({&u, &unit});
            unit_failed = unit_failed || !row_flashed(rows.back());
        }
        bool own = units.empty() || (u.running ? u.usb_units.lines_to_run() : !u.flashed() && !unit_failed);
        if (own) rows.push_back({&u, nullptr});
    }
    return rows;
}

bool row_counts(const FleetRow& r) {
    return r.unit || !r.run->no_printer;
}

int fleet_status(const std::vector<FleetUnit>& runs) {
    bool found = false;
    for (const FleetRow& r : fleet_rows(runs)) {
        if (!row_counts(r)) continue;
        if (!row_flashed(r)) return 1;
        found = true;
    }
    return found ? 0 : 1;
}

std::string row_name(const FleetRow& r) {
    return r.unit ? r.unit->name : r.run->label;
}

const UnitProgress& row_progress(const FleetRow& r) {
    return r.unit ? r.unit->reader.progress() : r.run->reader.progress();
}

unsigned row_banks(const FleetRow& r) {
    return r.unit ? r.unit->banks : r.run->banks;
}

bool row_flashed(const FleetRow& r) {
    if (!r.unit) return r.run->flashed();
    return r.unit->settled == UnitSettled::FLASHED || (r.unit->settled == UnitSettled::OPEN && r.run->flashed());
}

std::string row_outcome(const FleetRow& r) {
    if (!r.unit) return unit_outcome(*r.run);
    if (row_running(r)) return "";
    if (row_flashed(r)) return "flashed";
    if (r.unit->settled == UnitSettled::FAILED) return "FAILED: " + r.unit->failure;
    return "FAILED: " + (NO_OUTCOME + unit_outcome(*r.run).substr(std::string("FAILED: ").size()));
}

uint32_t row_elapsed(const FleetRow& r, uint32_t now_ms) {
    const FleetUnit& u = *r.run;
    if (!u.child) return 0;
    if (!r.unit) return (u.running ? now_ms : u.ended_ms) - u.started_ms;
    uint32_t end = r.unit->settled != UnitSettled::OPEN ? r.unit->ended_ms : u.running ? now_ms : u.ended_ms;
    return end - r.unit->started_ms;
}

std::string unit_outcome(const FleetUnit& u) {
    if (u.running) return "";
    if (u.flashed()) return "flashed";
    if (u.no_printer) return "no printer";
    std::string why = !u.failure.empty()                        ? u.failure
                      : !u.reader.progress().last_error.empty() ? u.reader.progress().last_error
                      : !u.child                                ? "not started"
                      : !u.child->how().empty()                 ? u.child->how()
                                                                : "exit status " + std::to_string(u.status);
    return "FAILED: " + why;
}

std::string elapsed_text(uint32_t ms) {
    uint32_t s = ms / MS_PER_S;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", s / S_PER_MIN, s % S_PER_MIN);
    return text;
}

std::string table_header() {
    char line[160];
    std::snprintf(line, sizeof line, ROW_FORMAT, "UNIT", "LINK", "MODEL", "PHASE", "BANK", "ELAPSED", "OUTCOME");
    return line;
}

std::string table_row(const FleetRow& r, uint32_t now_ms) {
    char line[512];
    std::string label = r.unit ? r.unit->label : r.run->label;
    std::snprintf(line, sizeof line, ROW_FORMAT, label.c_str(), link_text(r).c_str(), row_progress(r).model.c_str(),
                  phase_text(r).c_str(), bank_text(r).c_str(), elapsed_text(row_elapsed(r, now_ms)).c_str(),
                  row_outcome(r).c_str());
    return line;
}

std::string change_line(const FleetRow& r, uint32_t now_ms) {
    std::string s = row_name(r) + ": ";
    if (!row_running(r)) {
        std::string after = " after " + elapsed_text(row_elapsed(r, now_ms));
        if (!row_counts(r)) return s + "no printer" + after;
        return s + (row_flashed(r) ? "flashed" + after
                                   : "FAILED" + after + row_outcome(r).substr(std::string("FAILED").size()));
    }
    const UnitProgress& p = row_progress(r);
    s += phase_name(p.phase);
    if (p.phase == UnitPhase::FOUND && !p.model.empty()) s += " " + p.model;
    if (p.phase == UnitPhase::DOWNLOADING) {
        std::string bank = bank_text(r);
        if (!bank.empty()) s += bank == "boot" ? " the boot area" : " bank " + bank;
    }
    return s;
}
