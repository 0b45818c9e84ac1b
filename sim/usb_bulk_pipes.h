// A device's bulk IN and OUT pipes on the virtual clock: answers queued on
// the IN pipe (each readable after its delay), every OUT request captured,
// and OUT requests that take longer than their time-out (which then time out).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform.h"
#include "virtual_clock.h"

class UsbBulkPipes {
public:
    struct OutRequest {
        std::vector<uint8_t> data;
        uint32_t timeout_ms = 0;
        bool completed = false;  // false: it timed out and was cancelled, the device never took it
    };

    explicit UsbBulkPipes(VirtualClock& clock) : clock_(clock) {}

    // One answer on the IN pipe, readable delay_ms from now (and not before
    // the answers queued earlier). A read takes at most its length of it; the
    // rest stays for the next read.
    void queue_in(const std::vector<uint8_t>& bytes, uint32_t delay_ms = 0);
    void clear_in() { in_.clear(); }
    // The index-th OUT request (counted from 0 over the pipes' life) takes
    // ms to complete; more than its time-out and it times out.
    void delay_out_request(size_t index, uint32_t ms) { out_delays_[index] = ms; }

    const std::vector<OutRequest>& out_requests() const { return out_requests_; }
    // The bytes of every completed OUT request, in order.
    std::vector<uint8_t> out_data() const;
    // The time-out of every IN request, in order.
    const std::vector<uint32_t>& in_timeouts() const { return in_timeouts_; }

    UsbResult read(uint8_t* buffer, size_t length, uint32_t timeout_ms);
    // A completed request's data go to taken before it returns.
    UsbResult write(const uint8_t* buffer, size_t length, uint32_t timeout_ms,
                    const std::function<void(const std::vector<uint8_t>&)>& taken);

private:
    struct Answer {
        uint64_t ready_us;
        std::vector<uint8_t> bytes;
    };
    VirtualClock& clock_;
    std::deque<Answer> in_;
    std::map<size_t, uint32_t> out_delays_;
    std::vector<OutRequest> out_requests_;
    std::vector<uint32_t> in_timeouts_;
};
