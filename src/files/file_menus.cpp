// The listing lines and the numbered questions of the file menus.
#include <climits>
#include <cstdint>

#include "base/console.h"
#include "base/file_list.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "files/file_selection.h"

namespace {
void print_line(const FileEntry& e, unsigned number, ListForm form) {
    const std::string when = platform().format_local_time(e.last_write);
    const char* name = e.name.c_str();
    const bool first = number == 1;
    switch (form) {
        case LIST_NAMES:
            con_printf(first ? "\n%u. %-24s %.24s\n" : "%u. %-24s %.24s\n", number, name, when.c_str());
            break;
        case LIST_SIZES: {
            auto size = static_cast<unsigned long>(e.size > UINT32_MAX ? UINT32_MAX : e.size);
            con_printf(first ? "\n%u. %-24s %.24s  %lu\n" : "%u. %-24s %.24s  %lu\n", number, name, when.c_str(), size);
            break;
        }
        case LIST_SIZE_COLUMN: {
            // long is 32 bits in the Windows build.
            auto size = static_cast<long>(e.size > INT32_MAX ? INT32_MAX : e.size);
            con_printf(first ? "\n%u. %-24s %.24s  %9ld\n" : "%u. %-24s %.24s  %9ld\n", number, name, when.c_str(),
                       size);
            break;
        }
    }
}

// The answer on a line: digits, with blanks around them; nothing else.
bool parse_answer(const std::string& line, unsigned& value) {
    size_t i = 0, end = line.size();
    while (i < end && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (end > i && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
    if (i == end) return false;
    uint64_t v = 0;
    for (; i < end; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(line[i] - '0');
        if (v > UINT_MAX) v = UINT_MAX;  // out of every menu's range, so asked again
    }
    value = static_cast<unsigned>(v);
    return true;
}

// Answers longer than this are not numbers of a menu anyway.
constexpr size_t ANSWER_MAX = 64;
// Unusable answers to one question before the run ends as at the end of input:
// a script that feeds the menus garbage must not keep the run asking for ever.
constexpr unsigned UNUSABLE_ANSWERS_MAX = 10;

[[noreturn]] void end_without_choice(const char* why) {
    con_printf("\nERROR!\a %s\n", why);
    con_flush();
    RunState& rs = run_state();
    if (rs.delete_unpacked) delete_unpacked_files();
    end_run(EXIT_STATUS_FAILED);
}
}  // namespace

std::vector<FileEntry> list_files(const std::string& pattern, ListForm form) {
    std::vector<FileEntry> listed;
    size_t left_out = 0;
    std::vector<std::string> too_long;
    for (FileEntry& e : platform().find_files(pattern)) {
        if (e.name.size() > FILE_NAME_MAX) {
            too_long.push_back(e.name);
        } else if (listed.size() == FileList::CAPACITY) {
            ++left_out;
        } else {
            listed.push_back(std::move(e));
            print_line(listed.back(), static_cast<unsigned>(listed.size()), form);
        }
    }
    for (const std::string& name : too_long) {
        con_printf("%s is left out: its name is longer than %zu characters\n", name.c_str(), FILE_NAME_MAX);
    }
    if (left_out > 0) {
        con_printf("%zu more files matching %s are left out: a list holds %zu\n", left_out, pattern.c_str(),
                   FileList::CAPACITY);
    }
    if (!listed.empty() || !too_long.empty() || left_out > 0) {
        con_printf("\n");
        con_flush();
    }
    return listed;
}

unsigned ask_number(const char* prompt, unsigned count) {
    for (unsigned unusable = 0;; ++unusable) {
        if (unusable == UNUSABLE_ANSWERS_MAX) end_without_choice("No usable answer was given, no file was chosen");
        con_printf(prompt, count);
        con_flush();
        std::string line;
        bool too_long = false;
        int c;
        while ((c = con_read_char()) != '\n' && c != CONSOLE_EOF) {
            if (line.size() < ANSWER_MAX) {
                line.push_back(static_cast<char>(c));
            } else {
                too_long = true;
            }
        }
        unsigned value = 0;
        if (!too_long && parse_answer(line, value) && value <= count) return value;
        // An unattended run must not guess which files to send.
        if (c == CONSOLE_EOF) end_without_choice("The input ended before a file was chosen");
    }
}
