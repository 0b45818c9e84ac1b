/*
 * Gives the fuzz targets a serial port on virtual time, a run state renewed between inputs, and a
 * scratch directory. Reads draw on a ReplyScript; reads and writes are logged in vectors the port
 * only refers to. A write moves the clock by its time on the wire, a read only when it times out.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/run_state.h"

namespace {
constexpr uint32_t BITS_PER_BYTE_ON_WIRE = 10;
constexpr uint64_t US_PER_S = 1000000;
constexpr uint32_t UNSET_BAUD_RATE = 9600;  // before the first settings

std::string scratch_directory;

void remove_scratch_directory() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_directory, ec);
}
}  // namespace

size_t ReplyScript::next_read(uint8_t* buffer, size_t length) {
    if (position_ >= size_) return 0;
    size_t wanted = data_[position_++];
    // With the script 3, 0x10, 0x20, 0x30 and a length of 2, this returns 0x10 and 0x20; the
    // undelivered 0x30 becomes the next control byte.
    size_t n = std::min({wanted, length, size_ - position_});
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

bool ScriptedPort::apply_settings(const SerialSettings& settings) {
    settings_ = settings;
    return true;
}

bool ScriptedPort::apply_timeouts(const SerialTimeouts& timeouts) {
    timeouts_ = timeouts;
    return true;
}

long ScriptedPort::read(uint8_t* buffer, size_t length) {
    size_t n = script_.next_read(buffer, length);
    reads_.push_back({length, std::vector<uint8_t>(buffer, buffer + n)});
    if (n == 0) {
        // A time-out takes its whole time, so waits that count the clock end.
        clock_.advance_ms(static_cast<uint64_t>(timeouts_.read_total_per_byte_ms) * length +
                          timeouts_.read_total_constant_ms + 1);
    }
    return static_cast<long>(n);
}

long ScriptedPort::write(const uint8_t* buffer, size_t length) {
    writes_.push_back({settings_.parity, std::vector<uint8_t>(buffer, buffer + length)});
    uint32_t baud = settings_.baud_rate == 0 ? UNSET_BAUD_RATE : settings_.baud_rate;
    // Three bytes at 9600 baud take 30 * 1000000 / 9600 = 3125, plus 1, so 3126 us; the extra one
    // moves the clock even for an empty write.
    clock_.advance_us(length * BITS_PER_BYTE_ON_WIRE * US_PER_S / baud + 1);
    return static_cast<long>(length);
}

void fresh_run_state() {
    // Taken out before the reset and put back after it, so the reset cannot release the
    // allocation.
    std::unique_ptr<ImageBuffer> buffer = std::move(run_state().image_buffer);
    reset_run_state();
    run_state().image_buffer = std::move(buffer);
}

void enter_scratch_directory() {
    if (!scratch_directory.empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "pressforge-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name from here on.
    check(mkdtemp(pattern.data()) != nullptr);
    std::filesystem::current_path(pattern);
    scratch_directory = pattern;
    std::atexit(remove_scratch_directory);
}

void write_scratch_file(const std::string& name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    check(f != nullptr);
    // Empty contents still create or truncate the file, through fopen alone.
    if (size > 0) check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}
