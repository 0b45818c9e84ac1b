// A printer, whatever it is reached by: a unit that runs its firmware (run
// time) or its loader (download mode). It takes bytes and answers through a
// PrinterChannel; a serial or a USB front carries them. It keeps a log of the
// commands it took and its memory as pages of 64 KB, so tests can assert on
// what ended up in the printer. Faults make it fail the way real units do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "printer_channel.h"
#include "printer_command_parser.h"
#include "run_time_firmware.h"

enum class PrinterMode { RUN_TIME, DOWNLOAD };

enum class FaultKind {
    SILENCE,  // the reply never comes
    NAK,      // NAK instead of ACK; a refused write is not stored
    CORRUPT,  // a write stores one byte changed, an erase leaves the bank, a query answers wrong
    DIES,     // from this command on the unit never answers again (it takes the command)
    LOST,     // the unit takes the command but does not come back from its next restart
};

struct Fault {
    std::string command;  // a command name as the log has it
    FaultKind kind = FaultKind::SILENCE;
    int occurrence = 0;  // the n-th matching command (from 1) of the unit's life; 0 = every one
    int page = -1;       // only commands while this page is selected; -1 = any
    int address = -1;    // only writes to this address (a record, an LRC); -1 = any
};

struct LoggedCommand {
    uint64_t time_us = 0;
    PrinterMode mode = PrinterMode::RUN_TIME;
    std::string name;
    uint8_t page = 0;            // the page selected when it came
    std::vector<uint8_t> bytes;  // the command; writes of more than 256 data bytes keep their header only
    std::vector<uint8_t> reply;  // what the unit answered
};

class Printer {
public:
    static constexpr uint8_t ACK = 0x06;
    static constexpr uint8_t NAK = 0x15;
    static constexpr uint8_t GS = 0x1D;
    static constexpr size_t PAGE_SIZE = 65536;
    static constexpr uint8_t PAGE_EEPROM = 0xA2;

    struct Timing {
        uint32_t restart_ms = 4000;  // into or out of download mode
        uint32_t ack_ms = 5;         // a short write
        uint32_t bank_ack_ms = 300;  // a 64 KB write into RAM
        uint32_t erase_ms = 900;
        uint32_t query_ms = 5;
        uint32_t crc32_ms = 2500;
    };

    Printer(PrinterMode mode, uint32_t run_time_baud, uint32_t download_baud);
    virtual ~Printer() = default;

    // Catches up with virtual time (a restart may have ended); false while restarting.
    bool ready(uint64_t now_us);
    // A byte of the mode the unit is in; the default feeds the parser of the mode.
    virtual void take_byte(uint8_t value, PrinterChannel& channel);
    // Told when the unit goes off to restart and for how long (a USB front re-enumerates).
    std::function<void(uint32_t ms)> on_restart;

    // The mode now; a unit that is restarting counts as in the mode it comes back in.
    PrinterMode mode() const { return restarting_ ? next_mode_ : mode_; }
    // Its UART's rate in this mode: a serial front checks it; over USB it plays no part.
    uint32_t baud() const { return mode_ == PrinterMode::DOWNLOAD ? download_baud_ : run_time_baud_; }
    Timing timing;

    void add_fault(const Fault& fault) { faults_.push_back({fault, 0}); }
    // A dead unit: it takes everything and never answers.
    void set_silent(bool silent) { silent_ = silent; }
    // A unit that does not come back from its next restart: the way to it goes
    // away (a USB serial adapter in the unit drops off, a served pty closes, the
    // USB unit never re-enumerates).
    void set_dies_at_restart(bool dies) { dies_at_restart_ = dies; }

    const std::vector<LoggedCommand>& log() const { return log_; }
    std::vector<LoggedCommand> commands(const std::string& name) const;
    // Bytes that came at the unit's rate but began no command.
    size_t stray_bytes() const;

    // The unit's normal firmware: its identification and the resources it stores.
    RunTimeFirmware& firmware() { return firmware_; }
    const RunTimeFirmware& firmware() const { return firmware_; }
    uint32_t identification_delay_ms = 20;

    // A page of memory, as the unit holds it now (created blank on first use).
    std::vector<uint8_t>& page(uint8_t p);
    bool has_page(uint8_t p) const { return pages_.count(p) != 0; }

protected:
    // The commands each mode understands; subclasses add theirs.
    PrinterCommandParser& run_time_commands() { return run_time_parser_; }
    PrinterCommandParser& download_commands() { return download_parser_; }

    // A command of the mode the unit is in; select_page and the run-time
    // enter commands are taken care of before.
    virtual void on_command(const ParsedCommand& command, PrinterChannel& line) = 0;
    // The byte value of a page never written.
    virtual uint8_t blank_value(uint8_t /*page*/) const { return 0xFF; }
    // The unit has come up in mode m.
    virtual void on_mode_entered(PrinterMode /*m*/) {}

    // The fault that applies to the command being handled, if any.
    const Fault* fault(FaultKind kind) const;
    // Answers the command being handled after delay_ms, unless a fault drops it.
    void answer(PrinterChannel& line, std::vector<uint8_t> bytes, uint32_t delay_ms);
    // ACK, or NAK / nothing as the faults say.
    void acknowledge(PrinterChannel& line, uint32_t delay_ms);
    // Off the line for ms, then in mode m (earlier replies are lost).
    void restart_into(PrinterMode m, PrinterChannel& line, uint32_t ms);
    void log_command(const ParsedCommand& command);

    uint8_t selected_page_ = 0;
    std::map<uint8_t, std::vector<uint8_t>> pages_;

private:
    struct ArmedFault {
        Fault fault;
        int seen;
    };
    void settle(uint64_t now_us);
    bool common_command(const ParsedCommand& command, PrinterChannel& line);
    void feed(PrinterCommandParser& parser, uint8_t value, PrinterChannel& line);

    const VirtualClock* clock_ = nullptr;
    PrinterMode mode_;
    uint32_t run_time_baud_;
    uint32_t download_baud_;
    bool restarting_ = false;
    PrinterMode next_mode_ = PrinterMode::RUN_TIME;
    uint64_t back_at_us_ = 0;
    bool silent_ = false;
    bool dies_at_restart_ = false;
    PrinterCommandParser run_time_parser_;
    PrinterCommandParser download_parser_;
    RunTimeFirmware firmware_;
    std::vector<ArmedFault> faults_;
    std::vector<const Fault*> current_faults_;
    std::vector<LoggedCommand> log_;
};
