/*
 * Builds the record of a run by listening to it. RunRecordSession puts a RecordingPlatform around
 * the current platform, which cuts the console text into lines and matches them against the tables
 * below to learn of units, banks, resources and failures; failed opens add the reason access was
 * refused. The wording of the messages is therefore an interface: a changed text must be changed
 * here too. run_ended has to be called before the record is used, because it closes the last line
 * and bank, settles the codes and adds the next step.
 */
#include "run/run_record.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "base/run_state.h"
#include "base/text.h"
#include "discovery/overlapped_flashes.h"
#include "link/link.h"
#include "platform/forwarding_platform.h"
#include "run/next_step.h"
#include "usb/unit_kinds.h"

namespace {
// The record of the outermost run, owned by its session; null outside a run, and then
// record_access_refused does nothing.
RunRecord* active_record = nullptr;

constexpr const char* FX_DOWNLOAD_NAME = "FX UNIT IN DOWNLOAD MODE";

struct LineRule {
    const char* text;  // found anywhere in the line
    FailureCode code;
};

// What the operator is told, and what it means for the run; the first rule that matches wins.
constexpr LineRule FAILURE_LINES[] = {
    {"interrupted:", FailureCode::INTERRUPTED},
    {"Didn't find any Corvanta Products!", FailureCode::NO_UNIT_FOUND},
    {"Timeout on erase", FailureCode::ERASE_FAILED},
    {"Can't erase target", FailureCode::ERASE_FAILED},
    {"did not answer the checksum query", FailureCode::UNIT_SILENT},
    {"Error on CRC checking", FailureCode::UNIT_SILENT},
    {"but the unit did not answer", FailureCode::UNIT_SILENT},
    {"no resources were sent", FailureCode::RESOURCES_NOT_SENT},
    {"No more response from UNIT", FailureCode::UNIT_SILENT},
    {"stopped answering", FailureCode::UNIT_SILENT},
    {"CRC DOESN'T MATCH", FailureCode::CHECK_MISMATCH},
    {"ERROR! CS ", FailureCode::CHECK_MISMATCH},  // the bell is gone by now
    {"can't find printer anymore", FailureCode::UNIT_LOST},
    {"did not leave download mode", FailureCode::UNIT_LOST},
    {"did not come back on USB", FailureCode::UNIT_LOST},
    {"BIX FILE", FailureCode::CONFIG_NOT_SENT},
    {"CONFIGURATION FILE", FailureCode::CONFIG_NOT_SENT},
    {"Failed on second retry", FailureCode::CONFIG_NOT_SENT},
    {"IMAGE FILE", FailureCode::FILE_PROBLEM},
    {"The image ", FailureCode::FILE_PROBLEM},
    {"Binary Image has 0 bytes", FailureCode::FILE_PROBLEM},
    {"NFF file", FailureCode::FILE_PROBLEM},
    {"NO NEW BOOT", FailureCode::FILE_PROBLEM},
    {"HOLDS NO BUILT-IN BOOT", FailureCode::FILE_PROBLEM},
    {"Found more than 1 type", FailureCode::SEVERAL_TYPES},
    {"ONLY SUPPORTED FOR V1.11", FailureCode::UNIT_TOO_OLD},
    {"DFU boot", FailureCode::CORE_MODE},
    {"stayed in core mode", FailureCode::CORE_MODE},
    {"NOT MATCHING PROCESSOR TYPE", FailureCode::MODEL_REFUSED},
    {"Syntax: ", FailureCode::USAGE},
    {"ERROR", FailureCode::FAILED},
    {"Error", FailureCode::FAILED},
};

// A bank has no closing message of its own: it counts as done when the next bank, a line of
// BANKS_END, a new unit or the end of the run follows.
constexpr const char* BANK_STARTS[] = {"Downloading Bank ", "Downloading Boot"};
constexpr const char* BANK_SKIPPED = "No download necessary for Bank ";
// Lines after the last bank of an image.
constexpr const char* BANKS_END[] = {"Done Downloading!", "Will now verify the CRC", "WILL NOW FLASH",
                                     "CRC of printer"};
// Whatever follows one of these on the line, up to "...", is taken as the file name. "Sending
// Template file a.txt" records "a.txt".
constexpr const char* RESOURCE_STARTS[] = {"Sending Template file ", "Sending PCX file ", "Sending BMP file ",
                                           "Sending DAT file ", "Send Configuration file "};
constexpr const char* ABORTED_BY_OPERATOR = "Aborted...";

// The lines on standard error that name the USB unit the lines after them
// belong to, when the waits of several units are overlapped.
constexpr const char* UNIT_NOT_FLASHED = "ERROR! ";
constexpr const char* UNIT_NOT_FLASHED_END = " was not flashed";
constexpr const char* UNIT_FLASHED_END = " flashed";

// The text between start and end when line is made of the three; empty otherwise.
std::string between(const std::string& line, const char* start, const char* end) {
    // The line must be longer than both ends together, so an empty result can only mean no match.
    // "ERROR! X was not flashed" gives "X" between "ERROR! " and " was not flashed".
    size_t a = std::strlen(start), b = std::strlen(end);
    if (line.size() <= a + b || line.compare(0, a, start) != 0 || line.compare(line.size() - b, b, end) != 0) return {};
    return line.substr(a, line.size() - a - b);
}

bool has(const std::string& line, const char* text) {
    return line.find(text) != std::string::npos;
}

FailureCode failure_of_line(const std::string& line) {
    // Order decides: "ERROR! interrupted: no unit was left in download mode" also contains
    // "ERROR", and becomes INTERRUPTED only because that rule stands higher. A new rule has to go
    // above the two general ones at the end.
    for (const LineRule& r : FAILURE_LINES) {
        if (has(line, r.text)) return r.code;
    }
    return FailureCode::NONE;
}

// "USB\VID_0F0F&PID_6FFF&REV_0100" -> 0x0F0F, 0x6FFF.
bool usb_identity(const std::string& hardware_id, uint16_t& vendor, uint16_t& product) {
    std::string upper;
    for (char c : hardware_id) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t v = upper.find("VID_"), p = upper.find("PID_");
    // Without both marks the outputs stay untouched. With them, the four characters after each
    // mark are read as hexadecimal, whatever the case of the letters.
    if (v == std::string::npos || p == std::string::npos) return false;
    vendor = static_cast<uint16_t>(std::strtoul(upper.substr(v + 4, 4).c_str(), nullptr, 16));
    product = static_cast<uint16_t>(std::strtoul(upper.substr(p + 4, 4).c_str(), nullptr, 16));
    return true;
}

const char* usb_model_name(uint16_t vendor, uint16_t product) {
    // Settled by the product number alone, before the table of kinds is asked. An unknown kind, or
    // one without a name, gives an empty string and not null.
    if (product == PRODUCT_FX_DOWNLOAD) return FX_DOWNLOAD_NAME;
    const UsbUnitKind* kind = find_unit_kind(vendor, product);
    return kind && kind->name ? kind->name : "";
}

bool on_usb_link() {
    // Compares the objects themselves, so it tells which link is selected now, not which one a
    // unit was found on.
    return &the_link() == &usb_link();
}

}  // namespace

const char* failure_code_name(FailureCode code) {
    // There is no default label, so a compiler can warn when a new code has no name here; a value
    // outside the list reads as "failed".
    switch (code) {
        case FailureCode::NONE: return "";
        case FailureCode::NO_UNIT_FOUND: return "no-unit-found";
        case FailureCode::PORT_PERMISSION: return "port-permission";
        case FailureCode::PORT_BUSY: return "port-busy";
        case FailureCode::USB_PERMISSION: return "usb-permission";
        case FailureCode::UNIT_SILENT: return "unit-silent";
        case FailureCode::CHECK_MISMATCH: return "check-mismatch";
        case FailureCode::ERASE_FAILED: return "erase-failed";
        case FailureCode::RESOURCES_NOT_SENT: return "resources-not-sent";
        case FailureCode::CONFIG_NOT_SENT: return "config-not-sent";
        case FailureCode::FILE_PROBLEM: return "file-problem";
        case FailureCode::USAGE: return "usage";
        case FailureCode::MODEL_REFUSED: return "model-refused";
        case FailureCode::SEVERAL_TYPES: return "several-types";
        case FailureCode::UNIT_TOO_OLD: return "unit-too-old";
        case FailureCode::CORE_MODE: return "core-mode";
        case FailureCode::UNIT_LOST: return "unit-lost";
        case FailureCode::INTERRUPTED: return "interrupted";
        case FailureCode::FAILED: return "failed";
    }
    return "failed";
}

const RunRecord* current_run_record() {
    return active_record;
}

void record_access_refused(FailureCode code, const std::string& advice) {
    // The first refusal is kept. It stands apart from the failure code because a refused port does
    // not fail a run that finds its unit elsewhere; next_step_for uses it when no unit was found.
    if (!active_record || active_record->access_code != FailureCode::NONE) return;
    active_record->access_code = code;
    active_record->access_advice = advice;
}

// Reads the run off the console and the opens, passing everything on unchanged.
class RecordingPlatform final : public ForwardingPlatform {
public:
    RecordingPlatform(Platform& inner, RunRecord& record) : ForwardingPlatform(inner), record_(record) {
        // Times in the record are counted from here, the moment the session wraps the platform.
        start_ms_ = inner_.tick_ms();
    }

    // The two streams are gathered apart, so a piece of error text printed in the middle of a line
    // does not break that line up.
    void console_write(ConsoleStream stream, const char* text, size_t length) override {
        if (stream == CONSOLE_STDOUT) {
            take_text(text, length);
        } else {
            take_error_text(text, length);
        }
        inner_.console_write(stream, text, length);
    }
    std::unique_ptr<SerialPort> serial_open(unsigned port_number) override {
        std::unique_ptr<SerialPort> port = inner_.serial_open(port_number);
        // Only refusals and busy ports are noted. A port that fails to open for another reason
        // leaves no trace in the record.
        if (!port) {
            SerialOpenFailure why = inner_.serial_open_failure();
            if (why.fault == SerialOpenFault::NO_PERMISSION)
                record_access_refused(FailureCode::PORT_PERMISSION, why.advice);
            if (why.fault == SerialOpenFault::BUSY) record_access_refused(FailureCode::PORT_BUSY, why.advice);
        }
        return port;
    }
    UsbOpenResult usb_open(UsbDriver driver, const std::string& path) override {
        UsbOpenResult opened = inner_.usb_open(driver, path);
        if (opened.status == UsbStatus::NO_ACCESS) record_access_refused(FailureCode::USB_PERMISSION, opened.advice);
        // Only the path is remembered at this point. Searching may open units that are never
        // flashed, so a record is not started until the image is opened.
        if (opened.handle) usb_unit_opened(path);
        return opened;
    }

    // The unsigned difference stays right when a 32-bit tick count wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    uint32_t elapsed_ms() { return inner_.tick_ms() - start_ms_; }

    // What stands on the last line is a line too once the run ends.
    void finish(bool interrupted) {
        // Taken before the bank is closed, because this line may still report the failure that
        // keeps the bank from counting. An interrupted run does not count its open bank.
        if (!line_.empty()) take_line(line_);
        line_.clear();
        close_bank(!interrupted);
        if (UnitRecord* u = unit()) u->ended_ms = elapsed_ms();
    }

private:
    // The unit the lines belong to: the one recorded last, unless standard error named another.
    UnitRecord* unit() {
        // NO_UNIT_AT_WORK is the largest size_t, so it fails this test and the last unit is used.
        // The pointer is good only until the next unit is added, as the vector may then move its
        // records.
        if (at_work_ < record_.units.size()) return &record_.units[at_work_];
        return record_.units.empty() ? nullptr : &record_.units.back();
    }

    UnitRecord& new_unit(const std::string& link, const std::string& model) {
        at_work_ = NO_UNIT_AT_WORK;
        // The open bank and the end time belong to the unit before, so both are settled before the
        // new record is added.
        close_bank(true);
        if (UnitRecord* u = unit()) u->ended_ms = elapsed_ms();
        UnitRecord u;
        u.link = link;
        u.model = model;
        u.started_ms = u.ended_ms = elapsed_ms();
        record_.units.push_back(u);
        // A unit on a serial port has no USB path; usb_unit_for_image sets the path again for its
        // own.
        unit_path_.clear();
        return record_.units.back();
    }

    // The unit open last; it becomes the unit of the record once the image goes to it.
    void usb_unit_opened(const std::string& path) { opened_path_ = path; }

    // An image opened for a USB unit other than the one recorded last starts its record.
    UnitRecord* usb_unit_for_image() {
        UnitRecord* u = unit();
        // A further image for the same path stays in the same record. On a serial link, or before
        // any USB unit was opened, the current record is kept as well.
        if (!on_usb_link() || opened_path_.empty() || (u && opened_path_ == unit_path_)) return u;
        uint16_t vendor = 0, product = 0;
        // A path without a readable identity, or of another vendor, starts no record. Otherwise
        // the link reads like "USB 0f0f:6fff at " and the path.
        if (!usb_identity(hardware_id_of(opened_path_), vendor, product) || vendor != PRINTER_VENDOR_ID) return u;
        char link[64];
        std::snprintf(link, sizeof link, "USB %04x:%04x", vendor, product);
        std::string model = usb_type_.empty() ? usb_model_name(vendor, product) : usb_type_;
        UnitRecord& made = new_unit(std::string(link) + " at " + opened_path_, model);
        unit_path_ = opened_path_;
        // Kept as an index and not a pointer, since adding units can move the records. The name is
        // then cleared so that it cannot be given to a second unit.
        if (!named_next_.empty()) unit_named_[named_next_] = record_.units.size() - 1;
        named_next_.clear();
        return &made;
    }

    void take_text(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            char c = text[i];
            // A carriage return ends a line too, so progress text that rewrites itself is read
            // state by state; the empty line between CR and LF is dropped. Text may come in pieces
            // of any length, as line_ lasts from call to call.
            if (c == '\n' || c == '\r') {
                if (!line_.empty()) take_line(line_);
                line_.clear();
            } else {
                line_ += c;
            }
        }
    }

    void take_error_text(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            char c = text[i];
            if (c == '\n' || c == '\r') {
                take_error_line(line_as_read(error_line_));
                error_line_.clear();
            } else {
                error_line_ += c;
            }
        }
    }

    // "Flashing <unit>" names the unit whose record the next image starts;
    // "Waiting for <unit> ..." makes it the unit of the lines that follow;
    // "ERROR! <unit> was not flashed" fails it, whatever line said why.
    void take_error_line(const std::string& line) {
        // The name only waits here: the record it belongs to does not exist until the image is
        // opened.
        if (line.rfind(UNIT_FLASHING_LINE, 0) == 0) {
            named_next_ = line.substr(std::strlen(UNIT_FLASHING_LINE));
            return;
        }
        std::string waiting = between(line, UNIT_WAITING_LINE, UNIT_WAITING_LINE_END);
        if (!waiting.empty()) {
            auto at = unit_named_.find(waiting);
            // An unknown name falls back to the unit recorded last, instead of leaving the lines
            // with the unit waited for before.
            at_work_ = at == unit_named_.end() ? NO_UNIT_AT_WORK : at->second;
            return;
        }
        std::string failed = between(line, UNIT_NOT_FLASHED, UNIT_NOT_FLASHED_END);
        // An empty name finds nothing, because usb_unit_for_image never files a unit under one.
        auto at = unit_named_.find(failed);
        if (!failed.empty() && at != unit_named_.end()) {
            UnitRecord& u = record_.units[at->second];
            // A reason found earlier in the unit's own lines says more than this closing line, so
            // it is kept.
            if (u.code == FailureCode::NONE) {
                u.code = FailureCode::FAILED;
                u.reason = line;
                u.outcome = "failed";
            }
        }
        // An outcome ends the unit's wait.
        if (!failed.empty() || !between(line, "", UNIT_FLASHED_END).empty()) {
            at_work_ = NO_UNIT_AT_WORK;
        }
    }

    void close_bank(bool ok) {
        // Safe to call at every possible end of a bank: "Done Downloading!" followed by "Will now
        // verify the CRC" counts the bank once.
        if (!bank_open_) return;
        bank_open_ = false;
        // Boots are followed like banks but not counted. With "Downloading Bank 1", "Downloading
        // Bank 2", an error and the end of the run, only bank 1 is counted.
        if (ok && !bank_failed_ && !bank_is_boot_ && unit()) ++unit()->banks_written;
    }

    void take_line(const std::string& raw) {
        std::string line = line_as_read(raw);
        if (line.empty()) return;
        // Must come before unit() is asked: it may add a record, after which an older pointer
        // would be invalid.
        if (found_unit(line)) return;
        UnitRecord* u = unit();
        for (const char* start : BANK_STARTS) {
            size_t at = line.find(start);
            if (at == std::string::npos) continue;
            // The start of one bank is the only sign that the one before it went through.
            close_bank(true);
            bank_open_ = true;
            bank_failed_ = false;
            bank_is_boot_ = std::strcmp(start, "Downloading Boot") == 0;
        }
        for (const char* end : BANKS_END) {
            if (has(line, end)) close_bank(true);
        }
        if (u && has(line, BANK_SKIPPED)) ++u->banks_skipped;
        // The line has to hold a name between "Opening " and the three dots. Only the image itself
        // starts a unit's record; other files opened on the way do not match image_path.
        if (line.rfind("Opening ", 0) == 0 && line.size() > std::strlen("Opening ...")) {
            std::string name = line.substr(std::strlen("Opening "));
            name.resize(name.size() - std::strlen("..."));
            if (name == run_state().image_path) {
                // The pointer is taken anew because a record may have been added, which can move
                // the ones before it.
                u = usb_unit_for_image();
                if (u) u->image = name;
            }
        }
        for (const char* start : RESOURCE_STARTS) {
            if (line.rfind(start, 0) != 0) continue;
            std::string name = line.substr(std::strlen(start));
            size_t dots = name.find("...");
            if (dots != std::string::npos) name.resize(dots);
            // Resources can be sent without an image, and then no record was started for the USB
            // unit; one is made here so that the names are not lost.
            if (!u) u = &new_unit("USB", usb_type_);
            u->resources.push_back(name);
        }
        // Comes before the table, so a refusal by the operator is recorded as such even if the
        // same line matches another rule.
        if (has(line, ABORTED_BY_OPERATOR)) fail(FailureCode::MODEL_REFUSED, line);
        // Looked up last, after any bank named on the line was opened, so that a failure on the
        // same line marks that bank.
        FailureCode code = failure_of_line(line);
        if (code != FailureCode::NONE) fail(code, line);
    }

    void fail(FailureCode code, const std::string& line) {
        if (bank_open_) bank_failed_ = true;
        // The first cause stays, since later lines are often its consequences: after "Timeout on
        // erase" a plain "ERROR" changes nothing. Only a usage code gives way to a later one.
        if (record_.code == FailureCode::NONE || record_.code == FailureCode::USAGE) {
            record_.code = code;
            record_.reason = line;
        }
        // Neither of these is the fault of a unit already recorded, so they count for the run
        // alone.
        if (code == FailureCode::USAGE || code == FailureCode::NO_UNIT_FOUND) return;
        UnitRecord* u = unit();
        if (u && u->code == FailureCode::NONE) {
            u->code = code;
            u->reason = line;
            u->outcome = code == FailureCode::INTERRUPTED ? "interrupted" : "failed";
        }
    }

    // "Found ZMN-2.86X in COM2 at 57600 baud", "Found a unit in download mode in COM1",
    // "BROADCASTING in COM1 at Baud 9600"; "Found 1 KESTRAVO DSP" names the USB type.
    bool found_unit(const std::string& line) {
        size_t in = line.find(" in COM");
        bool found = line.rfind("Found ", 0) == 0, broadcast = line.rfind("BROADCASTING", 0) == 0;
        // In "Found ZMN-2.86X in COM2 at 57600 baud" the model is what stands between "Found " and
        // " in COM", and the port is "COM2", up to the next blank.
        if ((found || broadcast) && in != std::string::npos) {
            std::string port = line.substr(in + std::strlen(" in "));
            port.resize(port.find_first_of(" \t") == std::string::npos ? port.size() : port.find_first_of(" \t"));
            std::string model =
                broadcast ? "broadcast" : line.substr(std::strlen("Found "), in - std::strlen("Found "));
            // "Found a unit in download mode in COM1" gives the model "unit in download mode".
            if (model.rfind("a ", 0) == 0) model = model.substr(2);
            new_unit(port, model);
            return true;
        }
        unsigned count = 0;
        char name[64] = "";
        // The width of 63 leaves room for the closing zero in name. "Found more than 1 type" has
        // no number after "Found " and fails here, so take_line goes on to its failure rule.
        if (found && std::sscanf(line.c_str(), "Found %u %63[^\n]", &count, name) == 2 && count > 0) {
            for (const UsbUnitKind& kind : USB_UNIT_KINDS) {
                // Only names from the table are taken, and they are kept for the record that the
                // next image or resource starts.
                if (kind.name && name == std::string(kind.name)) usb_type_ = name;
            }
        }
        return false;
    }

    static constexpr size_t NO_UNIT_AT_WORK = SIZE_MAX;

    RunRecord& record_;
    uint32_t start_ms_ = 0;
    std::string line_;
    std::string error_line_;
    std::string named_next_;                    // the unit standard error named for the next record
    std::map<std::string, size_t> unit_named_;  // records by the unit's name on standard error
    size_t at_work_ = NO_UNIT_AT_WORK;          // the record standard error made the current one
    std::string unit_path_;                     // the USB path of the unit recorded last
    std::string opened_path_;                   // the USB path opened last
    std::string usb_type_;                      // the run-time model the USB search found
    bool bank_open_ = false;
    bool bank_failed_ = false;
    bool bank_is_boot_ = false;
};

RunRecordSession::RunRecordSession(const std::vector<std::string>& arguments) : record_(std::make_unique<RunRecord>()) {
    record_->arguments = arguments;
    record_->started = std::time(nullptr);
    // The inner session has no recording_, so its own record gets the final status but no units,
    // while the outer one goes on hearing the console.
    if (active_record) return;  // a run inside a run keeps the outer record
    Platform& current = platform();
    recording_ = std::make_unique<RecordingPlatform>(current, *record_);
    previous_ = &current;
    active_record = record_.get();
    set_platform(recording_.get());
}

RunRecordSession::~RunRecordSession() {
    // Only the session that installed the recorder removes it. This happens in the body, before
    // the members are destroyed, so the platform never points at a recorder that is gone.
    if (!recording_) return;
    active_record = nullptr;
    set_platform(previous_);
}

void RunRecordSession::run_ended(int status, bool interrupted, bool unit_in_download_mode,
                                 const std::string& trace_file) {
    RunRecord& r = *record_;
    if (recording_) {
        // Must come first: the last unfinished line can still add a failure, which the steps below
        // weigh.
        recording_->finish(interrupted);
        r.ended_ms = recording_->elapsed_ms();
    }
    r.status = status;
    r.interrupted = interrupted;
    // Asked before the general case, because an interrupted run also ends with a status other than
    // 0 and would otherwise read as merely failed.
    if (interrupted && r.code == FailureCode::NONE) r.code = FailureCode::INTERRUPTED;
    if (status != 0 && r.code == FailureCode::NONE) r.code = FailureCode::FAILED;
    if (status == 0) {
        // Status 0 means every unit took all it was sent: a retried step does not count against it.
        r.code = FailureCode::NONE;
        r.reason.clear();
        for (UnitRecord& u : r.units) {
            u.code = FailureCode::NONE;
            u.reason.clear();
            u.outcome = "flashed";
        }
    }
    // The unit worked on last is the one the interruption came upon.
    if (interrupted && !r.units.empty() && r.units.back().code == FailureCode::NONE) {
        r.units.back().code = FailureCode::INTERRUPTED;
        r.units.back().outcome = "interrupted";
    }
    // Built last, because the advice depends on the final code and on the access refusals.
    if (status != 0) r.next_step = next_step_for(r, unit_in_download_mode, trace_file);
}
