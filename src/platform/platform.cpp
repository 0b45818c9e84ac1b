#include "platform/platform.h"

#include <algorithm>

namespace {
Platform* current_platform = nullptr;

constexpr uint64_t US_PER_S = 1000000;
constexpr uint32_t START_BITS = 1;
constexpr uint8_t STOP_BITS_ONE = 0;
constexpr uint32_t STOP_BITS_MORE = 2;  // one and a half or two
}  // namespace

uint32_t serial_char_time_us(const SerialSettings& s) {
    if (s.baud_rate == 0) return 0;
    uint32_t bits = START_BITS + s.data_bits + (s.parity != SERIAL_PARITY_NONE ? 1 : 0) +
                    (s.stop_bits == STOP_BITS_ONE ? 1 : STOP_BITS_MORE);
    // Rounds up so the time is never short: 10 bits at 9600 baud give 1042, not 1041.
    return static_cast<uint32_t>((bits * US_PER_S + s.baud_rate - 1) / s.baud_rate);
}

const char* serial_access_word(SerialOpenFault fault) {
    switch (fault) {
        case SerialOpenFault::NONE: return "may open";
        case SerialOpenFault::NO_PERMISSION: return "permission refused";
        case SerialOpenFault::BUSY: return "busy";
        case SerialOpenFault::NO_DEVICE: return "not there";
        case SerialOpenFault::OTHER: return "does not open";
    }
    return "does not open";
}

Platform& platform() {
    // Null, the initial state, selects the native backend.
    return current_platform ? *current_platform : native_platform();
}

void set_platform(Platform* p) {
    current_platform = p;
}

UsbResult UsbHandle::bulk_write_pieces(const uint8_t* buffer, size_t length, size_t piece, uint32_t piece_timeout_ms) {
    UsbResult all = UsbResult::done(0);
    for (size_t offset = 0; piece > 0 && offset < length; offset += piece) {
        size_t n = std::min(piece, length - offset);
        UsbResult r = bulk_write(buffer + offset, n, piece_timeout_ms);
        if (r.ok() && r.count == n) {
            all.count += n;
        } else if (all.ok()) {
            all.status = r.ok() ? UsbStatus::REQUEST_FAILED : r.status;
            all.os_error = r.os_error;
        }
    }
    return all;
}
