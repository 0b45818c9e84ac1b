// The result file for scripts: PRESSFORGE_REPORT names a new file of the
// working directory (the same rules as the transcript's: a plain name, never
// over a file that is there, the next free name when it is taken). It holds a
// provisional record from the start and the whole record once the run ends,
// failed or interrupted too. Its form is described in the README.
#pragma once

#include <cstdio>
#include <string>

struct RunRecord;

inline constexpr const char* REPORT_ENVIRONMENT_VARIABLE = "PRESSFORGE_REPORT";

// The record as the file holds it (JSON, one object).
std::string report_json(const RunRecord& record, const char* version);

class RunReportFile {
public:
    RunReportFile();
    ~RunReportFile();
    RunReportFile(const RunReportFile&) = delete;
    RunReportFile& operator=(const RunReportFile&) = delete;

    // Writes the record over what the file held before; failures are said once.
    void write(const RunRecord& record, const char* version);

private:
    std::FILE* file_ = nullptr;
    std::string name_;
};
