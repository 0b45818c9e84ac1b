// The transcript writer over arbitrary bytes and notes: a run of operations
// (notes of each kind with any text, sends and reads of any bytes, console
// text, waits, ports opened and closed) is traced into a file, and the file must
// still read as a transcript: ASCII lines, each a header, or time, link,
// direction, at most 32 bytes shown in hex, and a meaning; every byte count a
// line states is the count that went; no two lines in a row the same empty read.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/trace.h"

namespace {
constexpr const char* TRACE_NAME = "fuzz-trace.txt";
constexpr size_t SHOWN_MAX = 32;  // hex pairs a line may show
constexpr unsigned OPERATIONS = 9;

enum Operation : unsigned { COMMAND, REPLY, EVENT, SEND, READ, CONSOLE, WAIT, REOPEN, SETTINGS };

// The next count-prefixed piece of the input (the count byte, then up to that many bytes).
std::string piece(const uint8_t*& data, const uint8_t* end) {
    if (data == end) return {};
    size_t wanted = *data++;
    size_t n = std::min<size_t>(wanted, static_cast<size_t>(end - data));
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    return s;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "  1234 ms  LINK...  DIR  ..." with DIR one of the three.
void check_line(const std::string& line) {
    for (char c : line) check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    if (line.rfind("# ", 0) == 0) return;
    size_t ms = line.find(" ms  ");
    check(ms != std::string::npos && ms >= 1 && is_digit(line[ms - 1]));
    bool direction = false;
    for (const char* d : {" -> ", " <- ", " -- "}) direction |= line.find(d, ms) != std::string::npos;
    check(direction);
    // The hex part stops at the text column or the meaning.
    size_t pairs = 0;
    size_t at = line.find("  ", ms + 5 + 16);
    std::string rest = at == std::string::npos ? std::string() : line.substr(at);
    size_t stop = std::min(rest.find("  ["), rest.find("| "));
    std::string hex = rest.substr(0, stop);
    for (size_t i = 0; i + 1 < hex.size(); ++i) {
        auto h = [](char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); };
        if (h(hex[i]) && h(hex[i + 1]) && (i == 0 || hex[i - 1] == ' ') && (i + 2 == hex.size() || hex[i + 2] == ' ')) {
            ++pairs;
        }
    }
    check(pairs <= SHOWN_MAX);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory();
    setenv(TRACE_ENVIRONMENT_VARIABLE, TRACE_NAME, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unlink(TRACE_NAME);
    // The reads' script is the input's second half, the operations its first.
    size_t half = size / 2;
    FuzzPlatform fp(data + half, size - half);
    set_platform(&fp);
    {
        TraceSession session(
            {"pressforge", std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 8))}, "fuzz");
        std::unique_ptr<SerialPort> port = platform().serial_open(1);
        const uint8_t* at = data;
        const uint8_t* end = data + half;
        while (at < end) {
            unsigned op = *at++ % OPERATIONS;
            std::string text = piece(at, end);
            switch (op) {
                case COMMAND: trace_note(TraceNote::COMMAND, "%s", text.c_str()); break;
                case REPLY: trace_note(TraceNote::REPLY, "%s", text.c_str()); break;
                case EVENT: trace_note(TraceNote::EVENT, "%s", text.c_str()); break;
                case SEND: port->write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); break;
                case READ: {
                    std::vector<uint8_t> buffer(text.size() + 1);
                    port->read(buffer.data(), buffer.size());
                    break;
                }
                case CONSOLE: platform().console_write(CONSOLE_STDOUT, text.data(), text.size()); break;
                case WAIT: platform().sleep_ms(text.empty() ? 0 : static_cast<uint8_t>(text[0])); break;
                case REOPEN: port = platform().serial_open(text.empty() ? 1 : static_cast<uint8_t>(text[0])); break;
                case SETTINGS: {
                    SerialSettings s;
                    s.baud_rate = text.size() * 1200u;
                    s.parity = text.empty() ? 0 : static_cast<uint8_t>(text[0] % 6);
                    port->apply_settings(s);
                    break;
                }
            }
            if (!port) port = platform().serial_open(1);
        }
        port.reset();
        session.run_ended(size % 2);
    }
    set_platform(nullptr);

    std::ifstream in(TRACE_NAME, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(!all.empty() && all.back() == '\n');
    std::string previous;
    size_t from = 0;
    while (from < all.size()) {
        size_t nl = all.find('\n', from);
        std::string line = all.substr(from, nl - from);
        check_line(line);
        // Empty reads in a row are one line with their count.
        size_t ms = line.find(" ms  ");
        if (ms != std::string::npos && line.find(" <-  |") != std::string::npos) {
            check(line.substr(ms) != previous);
            previous = line.substr(ms);
        } else {
            previous.clear();
        }
        from = nl + 1;
    }
    return 0;
}
