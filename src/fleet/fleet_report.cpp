#include "fleet/fleet_report.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr size_t JSON_DEPTH_MAX = 64;
constexpr double MS_PER_S = 1000.0;

// A small reader that only says whether the text is well formed, and keeps
// the outermost object's members as they are written when asked to.
class JsonCheck {
public:
    explicit JsonCheck(const std::string& t, JsonMembers* members = nullptr) : t_(t), members_(members) {}
    bool whole() {
        space();
        if (!value(0)) return false;
        space();
        return i_ == t_.size();
    }

private:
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
    bool items(size_t depth, char close, bool keyed) {
        ++i_;
        space();
        if (i_ < t_.size() && t_[i_] == close) {
            ++i_;
            return true;
        }
        for (;;) {
            space();
            size_t key_from = i_, key_end = i_;
            if (keyed) {
                if (!string()) return false;
                key_end = i_;
                space();
                if (i_ >= t_.size() || t_[i_] != ':') return false;
                ++i_;
                space();
            }
            size_t value_from = i_;
            if (!value(depth + 1)) return false;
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
}  // namespace

bool json_value(const std::string& text) {
    return JsonCheck(text).whole();
}

JsonMembers json_members(const std::string& text) {
    JsonMembers members;
    if (!JsonCheck(text, &members).whole()) return {};
    return members;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < FIRST_PRINTABLE) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            out += e;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string fleet_json(const std::vector<FleetUnit>& units, const std::vector<std::string>& report_texts,
                       uint32_t now_ms) {
    std::string j = "{\n  \"units\": [";
    std::string failed;
    for (size_t i = 0; i < units.size(); ++i) {
        const FleetUnit& u = units[i];
        const UnitProgress& p = u.reader.progress();
        uint32_t elapsed = u.child ? (u.running ? now_ms : u.ended_ms) - u.started_ms : 0;
        j += i ? ",\n" : "\n";
        j += "    {\"unit\": " + json_string(u.label) + ", \"link\": " + json_string(u.usb ? "usb" : "serial");
        j += ", \"model\": " + (p.model.empty() ? std::string("null") : json_string(p.model));
        j += ", \"phase\": " + json_string(u.flashed() ? "done" : phase_name(p.phase));
        j += ", \"bank\": " + std::to_string(p.bank) + ", \"banks\": " + std::to_string(u.banks);
        j += ", \"elapsed_s\": " + seconds(elapsed);
        j += ", \"status\": " + std::to_string(u.status);
        j += ", \"flashed\": " + std::string(u.flashed() ? "true" : "false");
        j += ", \"outcome\": " + json_string(unit_outcome(u));
        j += ", \"log\": " + optional_name(u.log_name) + ", \"trace\": " + optional_name(u.trace_name);
        const std::string& r = i < report_texts.size() ? report_texts[i] : std::string();
        j += ", \"report\": " + (json_value(r) ? r : std::string("null"));
        j += "}";
        if (!u.flashed() && !u.no_printer) failed += (failed.empty() ? "" : ", ") + json_string(u.label);
    }
    j += "\n  ],\n  \"failed\": [" + failed + "],\n  \"status\": " + std::to_string(fleet_status(units)) + "\n}\n";
    return j;
}
