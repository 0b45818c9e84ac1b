/*
 * Bulk transfers are played out on the virtual clock: a request moves it forward by the time it
 * takes, or by its whole time-out when it fails. IN answers wait in a queue whose ready times
 * never go backwards. OUT requests are logged with their outcome, and their position in that log
 * selects their delay.
 */
#include "usb_bulk_pipes.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint64_t US_PER_MS = 1000;
}

void UsbBulkPipes::queue_in(const std::vector<uint8_t>& bytes, uint32_t delay_ms) {
    uint64_t ready = clock_.now_us() + delay_ms * US_PER_MS;
    // An answer due in 10 ms behind one due in 50 ms also becomes ready at 50 ms.
    if (!in_.empty()) ready = std::max(ready, in_.back().ready_us);
    in_.push_back({ready, bytes});
}

std::vector<uint8_t> UsbBulkPipes::out_data() const {
    std::vector<uint8_t> all;
    for (const OutRequest& r : out_requests_) {
        if (r.completed) all.insert(all.end(), r.data.begin(), r.data.end());
    }
    return all;
}

UsbResult UsbBulkPipes::read(uint8_t* buffer, size_t length, uint32_t timeout_ms) {
    in_timeouts_.push_back(timeout_ms);
    uint64_t deadline = clock_.now_us() + timeout_ms * US_PER_MS;
    // An answer ready exactly at the deadline still counts.
    if (length == 0 || in_.empty() || in_.front().ready_us > deadline) {
        clock_.advance_to_us(deadline);
        return UsbResult::failed(UsbStatus::TIMED_OUT);
    }
    Answer& a = in_.front();
    clock_.advance_to_us(a.ready_us);
    size_t n = std::min(length, a.bytes.size());
    // An empty answer (a zero-length packet) has no bytes to copy, and its data() may be null.
    if (n > 0) std::memcpy(buffer, a.bytes.data(), n);
    // The rest keeps its ready time: a 100-byte answer read with length 64 leaves 36 bytes for the
    // next read.
    a.bytes.erase(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (a.bytes.empty()) in_.pop_front();
    return UsbResult::done(n);
}

UsbResult UsbBulkPipes::write(const uint8_t* buffer, size_t length, uint32_t timeout_ms,
                              const std::function<void(const std::vector<uint8_t>&)>& taken) {
    size_t index = out_requests_.size();
    auto delay = out_delays_.find(index);
    uint32_t takes_ms = delay == out_delays_.end() ? 0 : delay->second;
    // A delay equal to the time-out still completes.
    bool completed = takes_ms <= timeout_ms;
    out_requests_.push_back({std::vector<uint8_t>(buffer, buffer + length), timeout_ms, completed});
    if (!completed) {
        clock_.advance_ms(timeout_ms);
        return UsbResult::failed(UsbStatus::TIMED_OUT);
    }
    clock_.advance_ms(takes_ms);
    // The unit takes the bytes as the log holds them: a 64 KB write is not copied twice.
    if (taken) taken(out_requests_[index].data);
    return UsbResult::done(length);
}
