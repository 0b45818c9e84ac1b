/*
 * Turns bytes from the line into logged commands and sends the answers back, for the printer
 * classes built on it. A byte goes through take_byte and feed, then log_command, and last to
 * common_command or, if that declines, on_command. Logging has to come first: it selects the
 * faults that apply to the command and adds the entry in which answer stores the reply. A restart
 * is only scheduled by restart_into; the mode changes when ready or settle is called at or after
 * the due time.
 */
#include "printer.h"

Printer::Printer(PrinterMode mode, uint32_t run_time_baud, uint32_t download_baud)
    : mode_(mode), run_time_baud_(run_time_baud), download_baud_(download_baud) {
    run_time_parser_.add_fixed("enter_download", {GS, 0x5B, 0x7D});
    run_time_parser_.add_fixed("download_tag", {'<', 'D', 'L', 'M', '/', '>'});
    download_parser_.add_fixed("enter_download", {GS, 0x5B, 0x7D});
    download_parser_.add_fixed("select_page", {GS, 0x02}, 1);
}

// Returns true when the command is dealt with here, which keeps it from on_command.
bool Printer::common_command(const ParsedCommand& command, PrinterChannel& line) {
    if (command.name == "select_page") {
        selected_page_ = command.bytes[2];
        return true;
    }
    if (command.name == "enter_download" || command.name == "download_tag") {
        // A loader already running takes the enter command as a no-op.
        if (mode_ == PrinterMode::RUN_TIME) restart_into(PrinterMode::DOWNLOAD, line, timing.restart_ms);
        return true;
    }
    return false;
}

void Printer::settle(uint64_t now_us) {
    if (!restarting_ || now_us < back_at_us_) return;
    restarting_ = false;
    mode_ = next_mode_;
    // Bytes of a half-received command must not run on into the new mode, so both parsers and the
    // firmware start afresh before the subclass is told.
    run_time_parser_.reset();
    download_parser_.reset();
    firmware_.reset();
    on_mode_entered(mode_);
}

bool Printer::ready(uint64_t now_us) {
    settle(now_us);
    return !restarting_;
}

void Printer::take_byte(uint8_t value, PrinterChannel& line) {
    clock_ = &line.clock();
    PrinterCommandParser& parser = mode_ == PrinterMode::DOWNLOAD ? download_parser_ : run_time_parser_;
    // Once the parser is inside a command, its remaining bytes bypass the firmware, which could
    // otherwise take parameters for its own.
    if (mode_ == PrinterMode::RUN_TIME && !parser.busy()) {
        // The firmware takes what is its own and hands the loader commands on.
        std::vector<uint8_t> reply;
        std::vector<uint8_t> for_parser = firmware_.take(value, reply);
        // This reply does not pass through answer, so it is not logged and a SILENCE fault does
        // not stop it; silent_ does.
        if (!reply.empty() && !silent_) line.reply(reply, identification_delay_ms, baud());
        for (uint8_t b : for_parser) feed(parser, b, line);
        return;
    }
    // The bulk of a download: straight to the parser, with nothing to allocate per byte.
    feed(parser, value, line);
}

void Printer::feed(PrinterCommandParser& parser, uint8_t value, PrinterChannel& line) {
    if (auto command = parser.feed(value)) {
        log_command(*command);
        if (!common_command(*command, line)) on_command(*command, line);
    }
}

size_t Printer::stray_bytes() const {
    return run_time_parser_.dropped_bytes() + download_parser_.dropped_bytes();
}

std::vector<LoggedCommand> Printer::commands(const std::string& name) const {
    std::vector<LoggedCommand> found;
    for (const LoggedCommand& c : log_) {
        if (c.name == name) found.push_back(c);
    }
    return found;
}

std::vector<uint8_t>& Printer::page(uint8_t p) {
    auto it = pages_.find(p);
    // A page comes into being on first use, filled with its blank value, so reading one that was
    // never written works too.
    if (it == pages_.end()) it = pages_.emplace(p, std::vector<uint8_t>(PAGE_SIZE, blank_value(p))).first;
    return it->second;
}

void Printer::log_command(const ParsedCommand& command) {
    constexpr size_t KEPT_DATA = 256;
    constexpr size_t WRITE_HEADER = 6;
    LoggedCommand entry;
    entry.time_us = clock_ ? clock_->now_us() : 0;
    entry.mode = mode_;
    entry.name = command.name;
    entry.page = selected_page_;
    entry.bytes = command.bytes;
    // Long writes keep just their header in the log to save memory: 256 data bytes are kept, 257
    // are dropped. The command itself stays whole for its handler.
    if (command.name == "write" && entry.bytes.size() > WRITE_HEADER + KEPT_DATA) entry.bytes.resize(WRITE_HEADER);
    log_.push_back(std::move(entry));

    // Faults chosen here last until the next command is logged, so the handler and answer see the
    // same set.
    current_faults_.clear();
    for (ArmedFault& armed : faults_) {
        const Fault& f = armed.fault;
        // A negative page or address in a fault matches every one.
        if (f.command != command.name || (f.page >= 0 && f.page != selected_page_)) continue;
        if (f.address >= 0 && (command.bytes.size() < 4 || (command.bytes[2] | command.bytes[3] << 8) != f.address)) {
            continue;
        }
        ++armed.seen;
        // Occurrence 0 strikes at every match, 2 only at the second; seen counts matching
        // commands, not all commands.
        if (f.occurrence == 0 || f.occurrence == armed.seen) current_faults_.push_back(&f);
    }
    if (fault(FaultKind::DIES)) silent_ = true;
    // DIES silences the unit at once, LOST not before its next restart.
    if (fault(FaultKind::LOST)) dies_at_restart_ = true;
}

const Fault* Printer::fault(FaultKind kind) const {
    for (const Fault* f : current_faults_) {
        if (f->kind == kind) return f;
    }
    return nullptr;
}

void Printer::answer(PrinterChannel& line, std::vector<uint8_t> bytes, uint32_t delay_ms) {
    if (silent_ || fault(FaultKind::SILENCE)) return;
    line.reply(bytes, delay_ms, baud());
    // The bytes are moved into the log only after they were sent; a suppressed answer leaves the
    // entry's reply untouched.
    if (!log_.empty()) log_.back().reply = std::move(bytes);
}

void Printer::acknowledge(PrinterChannel& line, uint32_t delay_ms) {
    answer(line, {fault(FaultKind::NAK) ? NAK : ACK}, delay_ms);
}

void Printer::restart_into(PrinterMode m, PrinterChannel& line, uint32_t ms) {
    clock_ = &line.clock();
    // The unit goes silent and drops the line, but the restart below is still scheduled.
    if (dies_at_restart_) {
        silent_ = true;
        line.hang_up();
    }
    restarting_ = true;
    next_mode_ = m;
    // Widened before multiplying, since 32 bits would overflow beyond about 4,294,967 ms.
    back_at_us_ = line.clock().now_us() + uint64_t{ms} * 1000;
    if (on_restart) on_restart(ms);
}
