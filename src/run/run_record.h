// What a run did, unit by unit, for the result file and the operator's next
// step. It is read off what the run shows (the console texts are fixed, so they
// are a stable record) and off the devices it opens, by wrapping the platform
// for the length of the run.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// Why a run or a unit failed, as a stable code for scripts.
enum class FailureCode {
    NONE,
    NO_UNIT_FOUND,       // "no-unit-found"
    PORT_PERMISSION,     // "port-permission": a serial port the system refused to this user
    PORT_BUSY,           // "port-busy": a serial port another program holds
    USB_PERMISSION,      // "usb-permission": a USB unit the system refused to this user
    UNIT_SILENT,         // "unit-silent": the unit stopped answering
    CHECK_MISMATCH,      // "check-mismatch": a checksum or CRC did not match
    ERASE_FAILED,        // "erase-failed"
    RESOURCES_NOT_SENT,  // "resources-not-sent"
    CONFIG_NOT_SENT,     // "config-not-sent": a configuration file refused
    FILE_PROBLEM,        // "file-problem": an image or package that cannot be used
    USAGE,               // "usage": an option the utility does not know
    MODEL_REFUSED,       // "model-refused": the compatibility check stopped the run
    SEVERAL_TYPES,       // "several-types"
    UNIT_TOO_OLD,        // "unit-too-old"
    CORE_MODE,           // "core-mode": a chip stayed in core mode or a DFU boot is not handled
    UNIT_LOST,           // "unit-lost": a unit did not come back on USB or left download mode late
    INTERRUPTED,         // "interrupted"
    FAILED,              // "failed": any other failure
};

const char* failure_code_name(FailureCode code);

struct UnitRecord {
    std::string link;   // "COM2", "USB 0f0f:6fff at usb:1:3"
    std::string model;  // the name the unit or the model table gives
    std::string image;
    unsigned banks_written = 0;
    unsigned banks_skipped = 0;  // identical already
    std::vector<std::string> resources;
    std::string outcome = "flashed";  // flashed, failed, interrupted
    FailureCode code = FailureCode::NONE;
    std::string reason;
    uint32_t started_ms = 0;
    uint32_t ended_ms = 0;
};

struct RunRecord {
    std::vector<std::string> arguments;
    std::time_t started = 0;
    uint32_t ended_ms = 0;
    int status = -1;  // -1 while the run goes on
    bool interrupted = false;
    FailureCode code = FailureCode::NONE;  // the first failure of the run
    std::string reason;                    // its line, as the operator saw it
    // What a serial port or USB unit refused, with the fix, when one did.
    FailureCode access_code = FailureCode::NONE;
    std::string access_advice;
    std::vector<UnitRecord> units;
    std::string next_step;
};

// The record of the run in progress; null outside a run.
const RunRecord* current_run_record();
// A serial port or USB unit was there but refused, with what fixes it (the first one counts).
void record_access_refused(FailureCode code, const std::string& advice);

class RecordingPlatform;

// Wraps the platform in force from here to the end of the run.
class RunRecordSession {
public:
    explicit RunRecordSession(const std::vector<std::string>& arguments);
    ~RunRecordSession();
    RunRecordSession(const RunRecordSession&) = delete;
    RunRecordSession& operator=(const RunRecordSession&) = delete;

    // The run ended with this status; interrupted when the operator stopped it.
    void run_ended(int status, bool interrupted, bool unit_in_download_mode, const std::string& trace_file);
    const RunRecord& record() const { return *record_; }

private:
    std::unique_ptr<RunRecord> record_;
    std::unique_ptr<RecordingPlatform> recording_;
    Platform* previous_ = nullptr;
};
