/*
 * Reads JSON as text and puts the fleet's own result together from it. JsonCheck walks a text once
 * by index and builds no tree: it notes where members and units begin and end, so that pieces are
 * copied out as written. usb_unit_reports uses these positions to cut a USB run's result into one
 * text for each of its units. fleet_json writes one object per table row and merges in the row's
 * result text only after json_value has accepted it, since a malformed piece would spoil the whole
 * output.
 */
#include "fleet/fleet_report.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "fleet/fleet_table.h"

namespace {
constexpr unsigned char FIRST_PRINTABLE = 0x20;
// Each nested array or object costs a few stack frames, so the depth is bounded: a value more than
// 64 levels below the outermost one makes the text count as malformed.
constexpr size_t JSON_DEPTH_MAX = 64;
constexpr double MS_PER_S = 1000.0;
constexpr const char* LINK_KEY = "\"link\": \"";
// A USB unit's place in a Linux path: "usb:BUS:PORT.PORT...", the bus counted from 1.
constexpr const char* LINUX_USB_PATH = " at usb:";

// The units array of a run's result: where it stands and where each of its items does.
struct UnitsSpan {
    bool found = false;
    size_t begin = 0, end = 0;
    std::vector<std::pair<size_t, size_t>> items;
};

// A small reader that says whether the text is well formed and, when asked
// to, keeps the outermost object's members as they are written, or finds
// where a run's result has its "units" array and each of its items.
class JsonCheck {
public:
    // The text is held by reference and must outlive the reader. The position is not set back, so
    // a reader serves for one call of whole().
    explicit JsonCheck(const std::string& t, JsonMembers* members = nullptr, UnitsSpan* units = nullptr)
        : t_(t), members_(members), units_(units) {}
    bool whole() {
        space();
        if (!value(0)) return false;
        space();
        return i_ == t_.size();
    }

private:
    // strchr also finds the end of its own string, so the second test keeps a zero byte in the
    // text from passing as white space.
    void space() {
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_]) && t_[i_]) ++i_;
    }
    bool literal(const char* word) {
        size_t n = std::strlen(word);
        if (t_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }
    bool string() {
        if (i_ >= t_.size() || t_[i_] != '"') return false;
        for (++i_; i_ < t_.size(); ++i_) {
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < FIRST_PRINTABLE) return false;
            if (c == '\\') {
                if (++i_ >= t_.size()) return false;
                char e = t_[i_];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k) {
                        if (++i_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_]))) return false;
                    }
                } else if (!std::strchr("\"\\/bfnrt", e)) {
                    return false;
                }
            }
        }
        return false;
    }
    // Each part needs a digit of its own: "-1.5e+3" passes, "-", "1." and "2e" fail. A character
    // that begins no other kind of value lands here too and fails for want of a digit.
    bool number() {
        size_t from = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        size_t digits = i_;
        while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        if (i_ == digits) return false;
        if (i_ < t_.size() && t_[i_] == '.') {
            size_t f = ++i_;
            while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
            if (i_ == f) return false;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            size_t e = i_;
            while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
            if (i_ == e) return false;
        }
        return i_ > from;
    }
    // Reads an array or object from its opening bracket to just past the closing one. After a
    // comma another item must follow, so "[1,]" fails.
    bool items(size_t depth, char close, bool keyed) {
        ++i_;
        space();
        if (i_ < t_.size() && t_[i_] == close) {
            ++i_;
            return true;
        }
        for (;;) {
            space();
            bool units = false;
            size_t key_from = i_, key_end = i_;
            if (keyed) {
                if (!string()) return false;
                key_end = i_;
                // Names are compared as written, quotes included, and only in the outermost
                // object; a "units" deeper down is passed over.
                units = depth == 0 && units_ && t_.compare(key_from, key_end - key_from, "\"units\"") == 0;
                space();
                if (i_ >= t_.size() || t_[i_] != ':') return false;
                ++i_;
                space();
            }
            size_t value_from = i_;
            if (units && i_ < t_.size() && t_[i_] == '[') {
                units_->found = true;
                units_->begin = i_;
                units_->items.clear();
                in_units_ = true;
            }
            // The outermost object is at depth 0 and its arrays at depth 1; the flag tells the
            // units array from the others there, and arrays inside a record lie deeper.
            bool item = !keyed && depth == 1 && in_units_;
            if (!value(depth + 1)) return false;
            if (item) units_->items.push_back({value_from, i_});
            // When a later "units" is no array, begin still belongs to the earlier one and its end
            // stays as it was.
            if (units && units_->found && units_->begin == value_from) {
                units_->end = i_;
                in_units_ = false;
            }
            if (keyed && depth == 0 && members_) {
                (*members_)[t_.substr(key_from, key_end - key_from)] = t_.substr(value_from, i_ - value_from);
            }
            space();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == close) {
                ++i_;
                return true;
            }
            if (t_[i_] != ',') return false;
            ++i_;
        }
    }
    bool value(size_t depth) {
        if (depth > JSON_DEPTH_MAX || i_ >= t_.size()) return false;
        switch (t_[i_]) {
            case '{': return items(depth, '}', true);
            case '[': return items(depth, ']', false);
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }
    const std::string& t_;
    JsonMembers* members_;
    UnitsSpan* units_;
    bool in_units_ = false;
    size_t i_ = 0;
};

std::string seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms / MS_PER_S);
    return text;
}

std::string optional_name(const std::string& name) {
    return name.empty() ? "null" : json_string(name);
}

// Where the unit of one record of a run's result is plugged in, as the
// utility names it ("0:2": the bus counted from 0, its hub port), read off its
// link "USB 0f0f:6fff at usb:1:4.2"; empty when the link does not say.
std::string record_place(const std::string& record) {
    size_t at = record.find(LINK_KEY);
    if (at == std::string::npos) return {};
    at += std::strlen(LINK_KEY);
    std::string link = record.substr(at, record.find('"', at) - at);
    size_t path = link.find(LINUX_USB_PATH);
    if (path == std::string::npos) return {};
    std::string rest = link.substr(path + std::strlen(LINUX_USB_PATH));
    size_t colon = rest.find(':');
    if (colon == 0 || colon == std::string::npos || rest.find_first_not_of("0123456789") != colon) return {};
    unsigned long bus = std::strtoul(rest.c_str(), nullptr, 10);
    std::string port = rest.substr(rest.find_last_of(".:") + 1);
    // Bus 0 is refused because the subtraction below would wrap. For "1:4.2" the port is what
    // follows the last dot, so the place is "0:2".
    if (bus == 0 || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return {};
    return std::to_string(bus - 1) + ":" + port;
}
}  // namespace

bool json_value(const std::string& text) {
    return JsonCheck(text).whole();
}

JsonMembers json_members(const std::string& text) {
    JsonMembers members;
    // A text that fails late has already put members into the map, so the map is dropped.
    if (!JsonCheck(text, &members).whole()) return {};
    return members;
}

std::vector<std::string> usb_unit_reports(const std::string& report, const std::vector<UsbUnitRow>& rows) {
    UnitsSpan span;
    // There is still one text per row, because fleet_json picks them by row number.
    if (!JsonCheck(report, nullptr, &span).whole() || !span.found) return std::vector<std::string>(rows.size());
    std::vector<std::string> places;
    for (const auto& [from, to] : span.items) places.push_back(record_place(report.substr(from, to - from)));
    std::vector<std::vector<size_t>> records(rows.size());
    // One match anywhere rules out going by order; a row without a record then gets an empty units
    // array. A row may take several records, which keep their order in the result.
    bool any = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t k = 0; k < places.size(); ++k) {
            if (rows[i].place.empty() || places[k] != rows[i].place) continue;
            records[i].push_back(k);
            any = true;
        }
    }
    // Where the records do not tell the place (Windows names a unit by its
    // device path), a record for every unit comes in the order they were flashed.
    if (!any && span.items.size() == rows.size()) {
        for (size_t i = 0; i < rows.size(); ++i) records[i] = {i};
    }
    std::vector<std::string> out;
    for (const std::vector<size_t>& mine : records) {
        std::string items;
        for (size_t k : mine) {
            items += (items.empty() ? "\n    " : ",\n    ") +
                     report.substr(span.items[k].first, span.items[k].second - span.items[k].first);
        }
        // begin is at the opening bracket and end just past the closing one, so all outside the
        // array is copied unchanged.
        out.push_back(report.substr(0, span.begin) + "[" + items + (items.empty() ? "]" : "\n  ]") +
                      report.substr(span.end));
    }
    return out;
}

std::string fleet_json(const std::vector<FleetUnit>& units, const std::vector<std::string>& report_texts,
                       uint32_t now_ms) {
    std::string j = "{\n  \"units\": [";
    std::string failed;
    std::vector<FleetRow> rows = fleet_rows(units);
    std::vector<std::string> unit_reports;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FleetRow& r = rows[i];
        const FleetUnit& u = *r.run;
        const UnitProgress& p = row_progress(r);
        // A USB run can have several rows but has one result text, so the text is found by the
        // run's place in units. The rows must point into that vector for the subtraction to hold.
        size_t run = static_cast<size_t>(r.run - units.data());
        std::string report = run < report_texts.size() ? report_texts[run] : std::string();
        if (r.unit) {
            const std::vector<UsbUnitRow>& named = u.usb_units.rows();
            size_t k = static_cast<size_t>(r.unit - named.data());
            // The run's result is cut up once, at its first unit, and the later rows reuse the
            // pieces; this needs each run's rows to come together and start with the first unit.
            if (k == 0) unit_reports = usb_unit_reports(report, named);
            report = unit_reports[k];
        }
        bool flashed = row_flashed(r);
        j += i ? ",\n" : "\n";
        j += "    {\"unit\": " + json_string(row_name(r)) + ", \"link\": " + json_string(u.usb ? "usb" : "serial");
        j += ", \"model\": " + (p.model.empty() ? std::string("null") : json_string(p.model));
        j += ", \"phase\": " + json_string(flashed ? "done" : phase_name(p.phase));
        j += ", \"bank\": " + std::to_string(p.bank) + ", \"banks\": " + std::to_string(row_banks(r));
        j += ", \"elapsed_s\": " + seconds(row_elapsed(r, now_ms));
        // The status is the whole run's, while flashed is the row's own, so units of one USB run
        // can share a status and differ in flashed.
        j += ", \"status\": " + std::to_string(u.status);
        j += ", \"flashed\": " + std::string(flashed ? "true" : "false");
        j += ", \"outcome\": " + json_string(row_outcome(r));
        j += ", \"log\": " + optional_name(u.log_name) + ", \"trace\": " + optional_name(u.trace_name);
        j += ", \"report\": " + (json_value(report) ? report : std::string("null"));
        j += "}";
        if (!flashed && row_counts(r)) failed += (failed.empty() ? "" : ", ") + json_string(row_name(r));
    }
    j += "\n  ],\n  \"failed\": [" + failed + "],\n  \"status\": " + std::to_string(fleet_status(units)) + "\n}\n";
    return j;
}
