// pressforge-info's report on any file: an image, a .NFF package or a .pkg
// archive of any bytes, under a name of any bytes. It ends with 0 or 1, writes
// nothing, puts no control character of a name or a file on the console, and
// passes a package only when its header is sound and its parts lie in the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/shown_name.h"
#include "files/nff_header.h"
#include "fuzz_support.h"
#include "info/file_report.h"

FUZZ_IN_SCRATCH_DIRECTORY()

namespace {
const char* const ENDINGS[] = {".BIN", ".IGT", ".GDS", ".NFF", ".pkg", ".dat"};
constexpr size_t ENDING_COUNT = sizeof ENDINGS / sizeof ENDINGS[0];
constexpr size_t NAME_BYTES_MAX = 6;
constexpr size_t NFF_ENDING = 3;

size_t files_here() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        (void)e;
        ++n;
    }
    return n;
}

// Every line is as the name helper leaves it: no byte that could drive the terminal.
void check_console_text(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\a') {
            check(shown_name(line) == line);
            line.clear();
        } else {
            line += c;
        }
    }
    check(shown_name(line) == line);
}

void check_sound_package(const uint8_t* data, size_t size) {
    PackageHeader header;
    check(read_package_header(data, size < NFF_HEADER_MAX ? size : NFF_HEADER_MAX, header));
    check(nff_header_fault(header) == NffHeaderFault::NONE);
    if (header.image_size > 0) check(nff_part_problem(nff_image_part(header), size) == nullptr);
    if (header.loader_size > 0) check(nff_part_problem(nff_loader_part(header), size) == nullptr);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the ending and how many of the next bytes start the name.
    size_t ending = data[0] % ENDING_COUNT;
    size_t name_bytes = (data[0] / ENDING_COUNT) % (NAME_BYTES_MAX + 1);
    if (1 + name_bytes > size) return 0;
    std::string name;
    for (size_t i = 0; i < name_bytes; ++i) {
        char c = static_cast<char>(data[1 + i]);
        name += c == '/' || c == '\0' ? '_' : c;
    }
    name += ENDINGS[ending];
    const uint8_t* content = data + 1 + name_bytes;
    size_t content_size = size - 1 - name_bytes;
    write_scratch_file(name, content, content_size);

    FuzzPlatform fuzz;
    set_platform(&fuzz);
    int status = report_files({name});
    check(status == INFO_STATUS_OK || status == INFO_STATUS_BAD_FILE);
    check_console_text(fuzz.sim.console.out());
    check_console_text(fuzz.sim.console.err());
    // The report reads: the one file is all the directory holds.
    check(files_here() == 1);
    if (ending == NFF_ENDING && status == INFO_STATUS_OK) check_sound_package(content, content_size);

    std::filesystem::remove(name);
    set_platform(nullptr);
    return 0;
}
