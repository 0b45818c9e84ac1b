// The resource readers on any file: a binary read is the file's bytes after
// the skip, cut at the limit; a text read turns CR LF into LF and stops at
// 0x1A or the limit; a BMP goes out as its store command with the count and
// the inverted pixels, then the save command.
#include <string>
#include <vector>

#include "base/run_state.h"
#include "download/printer_commands.h"
#include "fuzz_support.h"
#include "resources/resource_files.h"
#include "resources/resource_senders.h"

namespace {
constexpr char FILE_NAME[] = "resource.bmp";
constexpr size_t BMP_HEADER_BYTES = 62;
constexpr uint8_t BITMAP_STORE = 0x34;
constexpr uint8_t BITMAP_SAVE = 0x69;
constexpr uint8_t TEXT_END = 0x1A;

void check_binary(const std::vector<uint8_t>& file, size_t max, size_t skip) {
    auto read = read_resource_file(FILE_NAME, max, skip);
    check(read.has_value());
    size_t from = std::min(skip, file.size());
    size_t n = std::min(max, file.size() - from);
    check(read->size() == n &&
          std::equal(read->begin(), read->end(), file.begin() + static_cast<std::ptrdiff_t>(from)));
}

void check_text(const std::vector<uint8_t>& file, size_t max) {
    auto text = read_text_file(FILE_NAME, max);
    check(text.has_value());
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < file.size() && expected.size() < max && file[i] != TEXT_END; ++i) {
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
        expected.push_back(file[i]);
    }
    check(*text == expected);
}

void check_bmp_sent(const std::vector<uint8_t>& file) {
    fresh_run_state();
    FuzzPlatform p;
    set_platform(&p);
    RunState& rs = run_state();
    rs.serial_port = p.make_port();
    rs.bmp_files.add(FILE_NAME);
    send_bmp_files(0, 0);
    rs.serial_port.reset();
    set_platform(nullptr);

    std::vector<uint8_t> wire;
    for (const WriteRecord& w : p.writes) wire.insert(wire.end(), w.bytes.begin(), w.bytes.end());
    size_t pixels = file.size() > BMP_HEADER_BYTES ? std::min(file.size() - BMP_HEADER_BYTES, BITMAP_BUFFER_SIZE) : 0;
    std::vector<uint8_t> expected{GS, GS, BITMAP_STORE};
    for (int shift = 0; shift < 32; shift += 8) expected.push_back(static_cast<uint8_t>(pixels >> shift));
    for (size_t i = 0; i < pixels; ++i) expected.push_back(static_cast<uint8_t>(~file[BMP_HEADER_BYTES + i]));
    expected.insert(expected.end(), {GS, GS, BITMAP_SAVE});
    check(wire == expected);
}
}  // namespace

FUZZ_IN_SCRATCH_DIRECTORY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t max = data[0], skip = data[1];
    std::vector<uint8_t> file(data + 2, data + size);
    write_scratch_file(FILE_NAME, file.data(), file.size());
    check_binary(file, max, skip);
    check_binary(file, SIZE_MAX, skip);
    check_text(file, max);
    check_text(file, SIZE_MAX);
    check_bmp_sent(file);
    return 0;
}
