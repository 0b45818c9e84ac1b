// Menu answers typed by the operator: the number returned is that of the
// first line made of digits between blanks that is within the menu, no
// earlier line is one, no more than ten lines are read, and a run that ends
// there (at the end of the input or after ten unusable lines) ends with status 1.
#include <climits>
#include <string>

#include "base/run_end.h"
#include "base/run_state.h"
#include "files/file_selection.h"
#include "fuzz_support.h"

namespace {
constexpr size_t ANSWER_MAX = 64;  // longer lines are not menu numbers
constexpr size_t LINES_MAX = 10;   // unusable answers before the run ends

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// The number a line holds, as the menus read it.
bool line_number(const std::string& line, unsigned& value) {
    if (line.size() > ANSWER_MAX) return false;
    size_t i = 0, end = line.size();
    while (i < end && blank(line[i])) ++i;
    while (end > i && (blank(line[end - 1]) || line[end - 1] == '\r')) --end;
    if (i == end) return false;
    unsigned long long v = 0;
    for (; i < end; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        v = std::min<unsigned long long>(v * 10 + static_cast<unsigned>(line[i] - '0'), UINT_MAX);
    }
    value = static_cast<unsigned>(v);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    fresh_run_state();
    FuzzPlatform p;
    set_platform(&p);
    p.sim.console.type(input);
    bool ended = false;
    unsigned answer = 0;
    try {
        answer = ask_number("Please select 1 to %u: ", data[0]);
    } catch (const RunEnd& end) {
        check(end.status == EXIT_STATUS_FAILED);
        ended = true;
    }
    std::string read = input.substr(0, input.size() - p.sim.console.input_left());
    set_platform(nullptr);

    size_t start = 0, lines = 0;
    for (;;) {
        size_t end = read.find('\n', start);
        std::string line = read.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++lines;
        unsigned value = 0;
        bool usable = line_number(line, value) && value <= data[0];
        bool last = end == std::string::npos || end + 1 == read.size();
        if (!last || ended) {
            check(!usable);
        } else {
            check(usable && value == answer);
        }
        if (last) break;
        start = end + 1;
    }
    check(lines <= LINES_MAX);
    check(!ended || lines == LINES_MAX || p.sim.console.input_left() == 0);
    return 0;
}
