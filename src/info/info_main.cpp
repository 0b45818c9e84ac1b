/*
 * Keeps the standard streams open first, then exits with the status of report_files.
 */
#include <string>
#include <vector>

#include "info/file_report.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    keep_standard_streams_open();
    return report_files(std::vector<std::string>(argv + 1, argv + argc));
}
