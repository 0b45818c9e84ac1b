/*
 * Matches incoming bytes against the registered leads, then collects until the matched form's
 * length rule is met. The buffer holds only the command being read, and the matched form and its
 * length stay fixed until that command completes or the parser is reset.
 */
#include "printer_command_parser.h"

#include <algorithm>

void PrinterCommandParser::add(std::string name, std::vector<uint8_t> lead, Length length) {
    forms_.push_back({std::move(name), std::move(lead), std::move(length)});
    // active_ points into forms_, which push_back may reallocate, so a command half read is given
    // up here.
    active_ = nullptr;  // the vector may have moved
    buffer_.clear();
    need_ = 0;
}

void PrinterCommandParser::add_fixed(std::string name, std::vector<uint8_t> lead, size_t extra) {
    size_t total = lead.size() + extra;
    add(std::move(name), std::move(lead), [total](const std::vector<uint8_t>&) { return total; });
}

bool PrinterCommandParser::begins(const Form& form) const {
    // Compares only the shorter of the two, so a buffer still shorter than the lead counts as a
    // possible match.
    size_t n = std::min(buffer_.size(), form.lead.size());
    return std::equal(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n), form.lead.begin());
}

std::optional<ParsedCommand> PrinterCommandParser::feed(uint8_t b) {
    buffer_.push_back(b);
    while (!active_ && !buffer_.empty()) {
        bool partial = false;
        for (const Form& form : forms_) {
            if (!begins(form)) continue;
            if (buffer_.size() >= form.lead.size()) {
                active_ = &form;
                break;
            }
            partial = true;
        }
        if (active_ || partial) break;
        // Drops one byte and tries again, since a command may start inside the rejected bytes.
        // With the lead 1B 40, the input 1B 1B 40 loses its first 1B and still matches.
        buffer_.erase(buffer_.begin());
        ++dropped_;
    }
    if (!active_) return std::nullopt;
    // The rule is asked again on each byte while it gives 0; once it gives a length, that length
    // is kept.
    if (need_ == 0) need_ = active_->length(buffer_);
    if (need_ == 0 || buffer_.size() < need_) return std::nullopt;
    ParsedCommand done{active_->name, std::move(buffer_)};
    reset();
    return done;
}

void PrinterCommandParser::reset() {
    buffer_.clear();
    active_ = nullptr;
    need_ = 0;
}
