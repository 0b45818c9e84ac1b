/*
 * Picks the advice a failed run ends with from the failure code of its record, from what refused
 * access to a port or unit, and from the state the unit was left in. The texts carry no full stop,
 * because finish_run adds the prefix and the stop around them.
 */
#include "run/next_step.h"

#include "run/run_record.h"

namespace {
// With no transcript to send, the advice is how to make one on the next run.
std::string for_support(const std::string& trace_file) {
    if (!trace_file.empty()) return "send the transcript " + trace_file + " to support";
    return "set PRESSFORGE_TRACE=trace.txt, run the same command again and send trace.txt to support";
}

std::string then_again(const std::string& advice) {
    return advice + ", then run the same command again";
}
}  // namespace

std::string next_step_for(const RunRecord& r, bool unit_in_download_mode, const std::string& trace_file) {
    std::string support = for_support(trace_file);
    // A unit left in download mode takes the image again: that comes first.
    if (unit_in_download_mode) {
        return "run the same command again (the unit is still in download mode and takes the image again); "
               "if it fails the same way, " +
               support;
    }
    switch (r.code) {
        case FailureCode::INTERRUPTED: return "run the same command again when the unit may be flashed";
        case FailureCode::NO_UNIT_FOUND:
            // A search that finds nothing may have been refused a port or a unit on the way. That
            // refusal is the likelier cause, so its remedy comes before the general check of cable
            // and power.
            if (r.access_code == FailureCode::USB_PERMISSION) {
                return then_again(std::string("install the rules file ") + RULES_FILE_NAME +
                                  " (see the README) and plug the unit in again");
            }
            if (r.access_code != FailureCode::NONE && !r.access_advice.empty()) return then_again(r.access_advice);
            return then_again(
                "check the cable, the power and the port (pressforge-list shows every port and unit "
                "this user may open)");
        case FailureCode::USB_PERMISSION:
            return then_again(std::string("install the rules file ") + RULES_FILE_NAME + " and plug the unit in again");
        case FailureCode::PORT_PERMISSION:
        case FailureCode::PORT_BUSY: return then_again(r.access_advice.empty() ? "free the port" : r.access_advice);
        case FailureCode::USAGE: return "correct the options (pressforge -? lists them) and run again";
        case FailureCode::FILE_PROBLEM:
            return "check the image or package named above (pressforge-info FILE shows what the utility makes of it)";
        case FailureCode::MODEL_REFUSED:
            return "use the image made for this printer's model, or add -Z to be only warned";
        case FailureCode::SEVERAL_TYPES: return then_again("leave one type of printer on USB");
        case FailureCode::UNIT_TOO_OLD: return "flash this unit over a serial cable (-P with its port)";
        case FailureCode::CONFIG_NOT_SENT:
        case FailureCode::RESOURCES_NOT_SENT: return then_again("check the files and the unit named above");
        case FailureCode::UNIT_LOST:
        case FailureCode::UNIT_SILENT:
            // Reads for example "check the unit's cable and power, then run the same command
            // again; if it fails again, send the transcript t.txt to support".
            return then_again("check the unit's cable and power") + "; if it fails again, " + support;
        // Codes without a remedy of their own, such as ERASE_FAILED, CHECK_MISMATCH and CORE_MODE,
        // end up with support.
        default: return support;
    }
}
