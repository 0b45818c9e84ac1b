#include "resources/resource_files.h"

#include <algorithm>
#include <fstream>

#include "base/console.h"
#include "base/run_state.h"
#include "resources/resource_senders.h"

namespace {
constexpr int TEXT_END_OF_FILE = 0x1A;
}

std::optional<std::vector<uint8_t>> read_resource_file(const std::string& name, size_t max, size_t skip) {
    std::ifstream in(name, std::ios::binary);
    // It and the files listed after it are not sent: the run has not done what it was asked.
    if (!in) {
        con_eprintf("ERROR!\a %s can't be read: it and the files after it are not sent\n", name.c_str());
        run_state().download_failed = true;
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    std::vector<uint8_t> data;
    if (size > static_cast<std::streamoff>(skip)) {
        data.resize(std::min(static_cast<size_t>(size) - skip, max));
        in.seekg(static_cast<std::streamoff>(skip));
        in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
        data.resize(static_cast<size_t>(in.gcount()));
    }
    return data;
}

std::optional<std::vector<uint8_t>> read_text_file(const std::string& name, size_t max) {
    std::optional<std::vector<uint8_t>> raw = read_resource_file(name, SIZE_MAX);
    if (!raw) return std::nullopt;
    std::vector<uint8_t> text;
    for (size_t i = 0; i < raw->size() && text.size() < max; ++i) {
        uint8_t c = (*raw)[i];
        if (c == TEXT_END_OF_FILE) break;
        // A CR without an LF behind it is kept. Dropped bytes do not count towards max.
        if (c == '\r' && i + 1 < raw->size() && (*raw)[i + 1] == '\n') continue;
        text.push_back(c);
    }
    return text;
}

void unit_not_opened() {
    con_printf("%s", USB_UNIT_NOT_OPENED);
    con_flush();
    run_state().download_failed = true;
}
