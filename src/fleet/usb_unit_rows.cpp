/*
 * Splits the output of one USB run into a row for each unit it names. take() puts a complete line
 * through unit_line(): a line that starts a unit's share picks the current row, an outcome goes to
 * settle(), and the rest feeds the run's reader plus either the current row or, before a start
 * line has come, segment_. Rows are found again by key, so outcomes may come in another order than
 * the starts. began() has to be called before the first feed(), as it gives the first segment its
 * start time.
 */
#include "fleet/usb_unit_rows.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/text.h"
#include "discovery/overlapped_flashes.h"

namespace {
constexpr const char* UNIT_START = "Unit #";
constexpr const char* ON_BUS = " on USB bus ";
constexpr const char* ON_PORT = " port ";
constexpr const char* SERIAL_START = " (serial ";
constexpr const char* ERROR_START = "ERROR! ";
constexpr const char* FLASHED_END = " flashed";
constexpr const char* NOT_FLASHED_END = " was not flashed";
constexpr const char* NOT_FLASHED = "not flashed";
// Where the name of a unit that did not come back ends.
constexpr const char* LOST_TAILS[] = {" was sent into download mode", " took its loader", " did not come back"};
constexpr const char* LOST_MARK = " did not come back";

bool starts(const std::string& s, size_t at, const char* prefix) {
    return s.compare(at, std::strlen(prefix), prefix) == 0;
}

bool ends(const std::string& s, const char* end) {
    size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// Digits at `at`, moved past; false when there are none.
bool digits(const std::string& s, size_t& at, std::string& out) {
    size_t from = at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    out = s.substr(from, at - from);
    return at > from;
}

// "Unit #n", " on USB bus b port p" where it is plugged in, " (serial S)" where it is known.
bool take_name(const std::string& name, UnitLine& l) {
    if (!starts(name, 0, UNIT_START)) return false;
    size_t at = std::strlen(UNIT_START);
    std::string number, bus, port;
    if (!digits(name, at, number)) return false;
    if (starts(name, at, ON_BUS)) {
        at += std::strlen(ON_BUS);
        if (!digits(name, at, bus) || !starts(name, at, ON_PORT)) return false;
        at += std::strlen(ON_PORT);
        if (!digits(name, at, port)) return false;
        l.place = bus + ":" + port;
    }
    // The key stops before the serial number, so a line that gives it and one that does not reach
    // the same row. "Unit #2 on USB bus 1 port 3 (serial 77)" has the key "Unit #2 on USB bus 1
    // port 3" and the place "1:3".
    l.key = name.substr(0, at);
    if (at < name.size() && !(starts(name, at, SERIAL_START) && ends(name, ")"))) return false;
    l.name = name;
    l.label = std::string(UNIT_START) + number;
    return true;
}

void note(std::vector<size_t>& changed, size_t row) {
    if (std::find(changed.begin(), changed.end(), row) == changed.end()) changed.push_back(row);
}
}  // namespace

UnitLine unit_line(const std::string& line) {
    UnitLine l;
    using Kind = UnitLine::Kind;
    if (starts(line, 0, UNIT_FLASHING_LINE)) {
        if (take_name(line.substr(std::strlen(UNIT_FLASHING_LINE)), l)) l.kind = Kind::FLASHING;
    } else if (starts(line, 0, UNIT_WAITING_LINE) && ends(line, UNIT_WAITING_LINE_END)) {
        size_t from = std::strlen(UNIT_WAITING_LINE);
        size_t length = line.size() - from - std::strlen(UNIT_WAITING_LINE_END);
        if (take_name(line.substr(from, length), l)) l.kind = Kind::WAITING;
    } else if (starts(line, 0, ERROR_START)) {
        // This branch has to come before the test for the " flashed" ending, which "... was not
        // flashed" has too.
        std::string rest = line.substr(std::strlen(ERROR_START));
        if (ends(rest, NOT_FLASHED_END)) {
            if (take_name(rest.substr(0, rest.size() - std::strlen(NOT_FLASHED_END)), l)) l.kind = Kind::NOT_FLASHED;
        } else if (rest.find(LOST_MARK) != std::string::npos) {
            size_t end = rest.size();
            // The name ends at the first of the tails. A tail that is absent gives npos, which min
            // passes over; LOST_MARK is one of them and was found, so end + 1 below stays in range
            // and skips just the space.
            for (const char* tail : LOST_TAILS) end = std::min(end, rest.find(tail));
            if (take_name(rest.substr(0, end), l)) {
                l.kind = Kind::LOST;
                l.tail = rest.substr(end + 1);
            }
        }
    } else if (ends(line, FLASHED_END)) {
        if (take_name(line.substr(0, line.size() - std::strlen(FLASHED_END)), l)) l.kind = Kind::FLASHED;
    }
    // take_name() may have set place and key before it refused a name; the fresh UnitLine drops
    // them.
    if (l.kind == Kind::NONE) return {};
    return l;
}

std::vector<size_t> UsbUnitRows::feed(const std::string& text, uint32_t now_ms, ConsoleReader& run) {
    std::vector<size_t> changed;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            take(partial_, true, now_ms, run, changed);
            partial_.clear();
        } else {
            partial_ += c;
        }
    }
    if (!partial_.empty()) take(partial_, false, now_ms, run, changed);
    return changed;
}

void UsbUnitRows::take(const std::string& raw, bool complete, uint32_t now_ms, ConsoleReader& run,
                       std::vector<size_t>& changed) {
    // An unfinished line does not count as naming a unit: "Flashing Unit #1" may yet grow into
    // "Flashing Unit #12".
    UnitLine l = complete ? unit_line(line_as_read(raw)) : UnitLine{};
    if (l.kind == UnitLine::Kind::NONE) {
        if (run.take_line(raw, complete)) note(changed, RUN_ROW);
        if (named_) {
            if (rows_[current_].reader.take_line(raw, complete)) note(changed, current_);
        } else {
            segment_.take_line(raw, complete);
        }
        return;
    }
    if (l.kind != UnitLine::Kind::FLASHING && l.kind != UnitLine::Kind::WAITING) {
        settle(l, now_ms, run, changed);
        return;
    }
    auto known = std::find_if(rows_.begin(), rows_.end(), [&](const UsbUnitRow& r) { return r.key == l.key; });
    current_ = known != rows_.end() ? static_cast<size_t>(known - rows_.begin()) : add_row(l, now_ms, run);
    named_ = true;
    note(changed, current_);
}

// Returns an index rather than a reference because push_back may move the rows.
size_t UsbUnitRows::add_row(const UnitLine& l, uint32_t now_ms, const ConsoleReader& run) {
    UsbUnitRow row;
    row.name = l.name;
    row.key = l.key;
    row.label = l.label;
    row.place = l.place;
    row.reader.carry_model(run.progress());
    row.started_ms = row.ended_ms = now_ms;
    rows_.push_back(row);
    return rows_.size() - 1;
}

void UsbUnitRows::settle(const UnitLine& l, uint32_t now_ms, const ConsoleReader& run, std::vector<size_t>& changed) {
    using Kind = UnitLine::Kind;
    auto known = std::find_if(rows_.begin(), rows_.end(), [&](const UsbUnitRow& r) { return r.key == l.key; });
    size_t i;
    if (known != rows_.end()) {
        i = static_cast<size_t>(known - rows_.begin());
    } else {
        i = add_row(l, now_ms, run);
        // One unit after another: what the run showed since the last outcome was this unit's.
        if (!named_ && l.kind != Kind::LOST) {
            // With no start lines the finished segment becomes the row, and the next one opens at
            // this moment with the same model. If began() got 1000 and outcomes come at 61000 and
            // 121000, the rows run 1000 to 61000 and 61000 to 121000. A LOST line takes no
            // segment, so the lines read so far stay for the next outcome.
            rows_[i].reader = segment_;
            rows_[i].started_ms = segment_ms_;
            segment_ = ConsoleReader();
            segment_.carry_model(rows_[i].reader.progress());
            segment_ms_ = now_ms;
        }
    }
    UsbUnitRow& row = rows_[i];
    if (l.kind == Kind::FLASHED) {
        // A repeated success changes nothing, and neither does one after a failure.
        if (row.settled != UnitSettled::OPEN) return;
        row.settled = UnitSettled::FLASHED;
    } else {
        // A unit that was flashed and then did not come back for its resources failed all the same.
        std::string why = l.kind == Kind::LOST                        ? l.tail
                          : !row.reader.progress().last_error.empty() ? row.reader.progress().last_error
                                                                      : NOT_FLASHED;
        // The first reason stays when a unit fails twice, though ended_ms moves on.
        if (row.settled != UnitSettled::FAILED) row.failure = why;
        row.settled = UnitSettled::FAILED;
    }
    row.ended_ms = now_ms;
    note(changed, i);
    // The waits sat out at the end tell each unit's outcome in the order they were flashed.
    if (named_) {
        // The lines that follow go to the first unit still open: once unit 1 of three is settled,
        // unit 2 reads them. With none open, current_ stays.
        auto open = std::find_if(rows_.begin(), rows_.end(),
                                 [](const UsbUnitRow& r) { return r.settled == UnitSettled::OPEN; });
        if (open != rows_.end()) current_ = static_cast<size_t>(open - rows_.begin());
    }
}
