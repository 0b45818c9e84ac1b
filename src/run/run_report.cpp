#include "run/run_report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/console.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/free_file_name.h"
#include "run/run_record.h"

namespace {
constexpr double MS_PER_S = 1000.0;

std::string seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms / MS_PER_S);
    return text;
}

std::string utc_time(std::time_t t) {
    char text[32] = "";
    if (const std::tm* utc = std::gmtime(&t)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    return text;
}

const char* run_outcome(const RunRecord& r) {
    if (r.status < 0) return "running";
    if (r.interrupted) return "interrupted";
    return r.status == 0 ? "done" : "failed";
}
}  // namespace

std::string report_json(const RunRecord& r, const char* version) {
    std::string j = "{\n";
    j += "  \"program\": \"pressforge\",\n";
    j += "  \"version\": " + json_string(version) + ",\n";
    j += "  \"arguments\": [";
    for (size_t i = 1; i < r.arguments.size(); ++i) j += (i > 1 ? ", " : "") + json_string(r.arguments[i]);
    j += "],\n";
    j += "  \"started\": " + json_string(utc_time(r.started)) + ",\n";
    j += "  \"seconds\": " + seconds(r.ended_ms) + ",\n";
    j += "  \"status\": " + (r.status < 0 ? std::string("null") : std::to_string(r.status)) + ",\n";
    j += "  \"outcome\": " + json_string(run_outcome(r)) + ",\n";
    j += "  \"code\": " + json_string(failure_code_name(r.code)) + ",\n";
    j += "  \"reason\": " + json_string(r.reason) + ",\n";
    j += "  \"next_step\": " + json_string(r.next_step) + ",\n";
    j += "  \"units\": [";
    for (size_t i = 0; i < r.units.size(); ++i) {
        const UnitRecord& u = r.units[i];
        j += i ? ",\n    {\n" : "\n    {\n";
        j += "      \"link\": " + json_string(u.link) + ",\n";
        j += "      \"model\": " + json_string(u.model) + ",\n";
        j += "      \"image\": " + json_string(u.image) + ",\n";
        j += "      \"banks_written\": " + std::to_string(u.banks_written) + ",\n";
        j += "      \"banks_skipped\": " + std::to_string(u.banks_skipped) + ",\n";
        j += "      \"resources\": [";
        for (size_t k = 0; k < u.resources.size(); ++k) j += (k ? ", " : "") + json_string(u.resources[k]);
        j += "],\n";
        j += "      \"outcome\": " + json_string(u.outcome) + ",\n";
        j += "      \"code\": " + json_string(failure_code_name(u.code)) + ",\n";
        j += "      \"reason\": " + json_string(u.reason) + ",\n";
        j += "      \"started_s\": " + seconds(u.started_ms) + ",\n";
        j += "      \"ended_s\": " + seconds(u.ended_ms) + "\n";
        j += "    }";
    }
    j += r.units.empty() ? "]\n" : "\n  ]\n";
    return j + "}\n";
}

RunReportFile::RunReportFile() {
    const char* name = std::getenv(REPORT_ENVIRONMENT_VARIABLE);
    if (!name || !*name) return;
    NewFile made = create_free_file(name);
    if (!made.file) {
        const char* why =
            !is_plain_file_name(name) ? "is not a file name of the working directory" : "cannot be created";
        con_eprintf("Report file %s %s: no report is written\n", name, why);
        return;
    }
    if (made.renamed) con_eprintf("Report file %s exists already: the report goes to %s\n", name, made.name.c_str());
    file_ = made.file;
    name_ = made.name;
    hold_file_size_signal();
}

RunReportFile::~RunReportFile() {
    if (!file_) return;
    std::fclose(file_);
    release_file_size_signal();
}

void RunReportFile::write(const RunRecord& record, const char* version) {
    if (!file_) return;
    std::string body = report_json(record, version);
    std::rewind(file_);
    bool ok = std::fwrite(body.data(), 1, body.size(), file_) == body.size();
    ok = std::fflush(file_) == 0 && ok;
    // A shorter record than the one before leaves nothing of it behind.
    ok = ok && truncate_open_file(file_, body.size());
    if (ok) return;
    con_eprintf("Report file %s cannot be written (%s): the report stops there\n", name_.c_str(), std::strerror(errno));
    std::fclose(file_);
    file_ = nullptr;
    release_file_size_signal();
}
