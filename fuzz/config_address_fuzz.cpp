// The configuration file senders on any file name and contents: every write
// they make lies inside the configuration area of the unit's generation
// (FX 0x2002 to 0x7FFF, DSP below 0x8000), goes on the EEPROM page for FX,
// and the bytes written are the file's bytes in order.
#include <string>
#include <vector>

#include "base/run_end.h"
#include "base/run_state.h"
#include "download/config_files.h"
#include "download/printer_commands.h"
#include "fuzz_support.h"
#include "link/link.h"

namespace {
constexpr uint32_t FX_AREA_START = 0x2002;
constexpr uint32_t AREA_END = 0x8000;
constexpr char NAME_CHARACTERS[] = "0123456789abcdefABCDEF7Fg ";
constexpr size_t ADDRESS_CHARACTERS = 4;
constexpr uint8_t LONG_FILE_FLAG = 0x80;
constexpr size_t REPLIES_MAX = 1024;

struct Write {
    uint8_t page;
    uint32_t address;
    uint32_t count;
    std::vector<uint8_t> data;
};

// The writes as the unit reads them: each after the page selected last.
std::vector<Write> writes_on_the_wire(const std::vector<WriteRecord>& records) {
    std::vector<Write> writes;
    uint8_t page = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<uint8_t>& b = records[i].bytes;
        if (b.size() == 3 && b[0] == CMD_SELECT_PAGE[0] && b[1] == CMD_SELECT_PAGE[1]) {
            page = b[2];
        } else if (b.size() >= WRITE_HEADER_SIZE && b[0] == CMD_WRITE[0] && b[1] == CMD_WRITE[1]) {
            Write w{page, b[2] + 256u * b[3], b[4] + 256u * b[5], {b.begin() + WRITE_HEADER_SIZE, b.end()}};
            // Header and data as two sends: the data is the next send.
            if (b.size() == WRITE_HEADER_SIZE && i + 1 < records.size()) w.data = records[++i].bytes;
            writes.push_back(w);
        }
    }
    return writes;
}
}  // namespace

FUZZ_IN_SCRATCH_DIRECTORY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 + ADDRESS_CHARACTERS) return 0;
    const uint8_t config = data[0];
    const bool fx = config & 1;
    std::string name = "C";
    for (size_t i = 0; i < ADDRESS_CHARACTERS; ++i) name += NAME_CHARACTERS[data[1 + i] % (sizeof NAME_CHARACTERS - 1)];
    name += ".bix";
    std::vector<uint8_t> contents(data + 1 + ADDRESS_CHARACTERS, data + size);
    if (config & LONG_FILE_FLAG && !contents.empty()) {
        // Longer than an input: the bytes repeated up to a length the first two give.
        size_t length = contents[0] * 256u + (contents.size() > 1 ? contents[1] : 0);
        size_t given = contents.size();
        contents.resize(length);
        for (size_t i = given; i < length; ++i) contents[i] = contents[i % given];
    }
    write_scratch_file(name, contents.data(), contents.size());

    // Every chunk acknowledged, or none.
    std::vector<uint8_t> replies;
    for (size_t i = 0; i < REPLIES_MAX && (config & 2); ++i) replies.insert(replies.end(), {1, ACK});
    fresh_run_state();
    FuzzPlatform p(replies.data(), replies.size());
    set_platform(&p);
    RunState& rs = run_state();
    rs.serial_port = p.make_port();
    rs.bix_files.add(name);
    rs.unit.dsp = !fx;
    try {
        if (fx) {
            send_config_files_fx();
        } else {
            send_config_files_dsp();
        }
    } catch (const RunEnd&) {
    }

    size_t offset = 0;
    uint32_t last_end = 0;
    for (const Write& w : writes_on_the_wire(p.writes)) {
        check(w.count > 0 && w.count == w.data.size());
        check(w.address >= (fx ? FX_AREA_START : 0) && w.address + w.count <= AREA_END);
        if (fx) check(w.page == PAGE_EEPROM);
        // A retry sends the file again from its start.
        if (w.address < last_end) offset = 0;
        check(offset + w.count <= contents.size());
        check(std::equal(w.data.begin(), w.data.end(), contents.begin() + static_cast<std::ptrdiff_t>(offset)));
        offset += w.count;
        last_end = w.address + w.count;
    }
    rs.serial_port.reset();
    set_platform(nullptr);
    std::remove(name.c_str());
    return 0;
}
