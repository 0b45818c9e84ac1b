/*
 * Parses the two text lines that open an archive entry and leaves the stream at the first data
 * byte, so the caller has to get past the data and its line end before asking for the next entry.
 * Each line is read byte by byte under a limit and loses its line end before its content is
 * judged. The name rules stand apart from the parsing: an entry with a refused name still parses,
 * so its length is known and its data can be passed over.
 */
#include "files/pkg_reader.h"

#include <cctype>

namespace {
// LINE_NONE means the input ended before the first byte, LINE_CUT that it ended after some.
enum LineRead { LINE_OK, LINE_NONE, LINE_CUT, LINE_TOO_LONG };

// One line up to and with its line feed, of at most max characters.
LineRead read_line(std::FILE* in, size_t max, std::string& line) {
    line.clear();
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) return line.empty() ? LINE_NONE : LINE_CUT;
        line.push_back(static_cast<char>(c));
        if (c == '\n') return LINE_OK;
        // Tested after the line feed, so a line of exactly max characters passes. With max 7,
        // "12345\r\n" fits, while "123456\r\n" stops at its carriage return.
        if (line.size() == max) return LINE_TOO_LONG;
    }
}

// The line without its carriage return and line feed; false when it does not end with both.
bool strip_line_end(std::string& line) {
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
    line.resize(line.size() - 2);
    return true;
}

// "nul .txt" is cut to "nul ", loses the space and matches as NUL; COM1 to COM9 match, COM0 and
// COM10 do not.
bool is_windows_device_name(const std::string& name) {
    // Windows opens a device for these names, whatever extension follows.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$") {
        return true;
    }
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}
}  // namespace

PkgRead pkg_read_entry(std::FILE* in, PkgEntry& entry, const char*& problem) {
    std::string line;
    switch (read_line(in, PKG_NAME_LINE_MAX, line)) {
        case LINE_NONE: return PKG_END;
        case LINE_CUT: problem = "the archive ends inside a name line"; return PKG_BAD;
        case LINE_TOO_LONG: problem = "a name line is longer than 127 characters"; return PKG_BAD;
        case LINE_OK: break;
    }
    // A bare line feed is enough to end the archive, though a name needs both characters.
    if (line == "\n" || line == "\r\n") return PKG_END;
    if (!strip_line_end(line)) {
        problem = "a name line does not end with a carriage return and line feed";
        return PKG_BAD;
    }
    entry.name = line;

    switch (read_line(in, PKG_LENGTH_LINE_MAX, line)) {
        case LINE_NONE:
        case LINE_CUT: problem = "the archive ends before a length line"; return PKG_BAD;
        case LINE_TOO_LONG: problem = "a length line is longer than 7 characters"; return PKG_BAD;
        case LINE_OK: break;
    }
    // Stripping comes first, so a line of only "\r\n" is empty by now and is refused.
    bool digits = strip_line_end(line) && !line.empty();
    uint32_t length = 0;
    // Five digits give at most 99999, far from overflow. For other characters the unsigned sum may
    // be nonsense, but digits is false then and the sum is dropped.
    for (char c : line) {
        if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
        length = length * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!digits) {
        problem = "a length line is not a number";
        return PKG_BAD;
    }
    entry.length = length;
    return PKG_ENTRY;
}

const char* pkg_name_problem(const std::string& name) {
    if (name.empty()) return "its name is empty";
    if (name == "." || name == "..") return "its name leads out of the current directory";
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "its name holds a path separator";
        if (c == ':') return "its name holds a drive or stream prefix";
        if (u < 0x20 || u == 0x7F) return "its name holds a control character";
    }
    // Windows drops trailing dots and spaces: "x.pkg." would open x.pkg itself.
    if (name.back() == '.' || name.back() == ' ') return "its name ends in a dot or a space";
    if (is_windows_device_name(name)) return "its name is that of a device";
    return nullptr;
}
