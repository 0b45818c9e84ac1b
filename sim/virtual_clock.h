// Virtual time: sleeps, busy-waits and read time-outs advance it at once.
#pragma once

#include <cstdint>

class VirtualClock {
public:
    uint64_t now_us() const { return now_us_; }
    uint32_t now_ms() const { return static_cast<uint32_t>(now_us_ / 1000); }
    void advance_us(uint64_t us) { now_us_ += us; }
    void advance_ms(uint64_t ms) { now_us_ += ms * 1000; }
    void advance_to_us(uint64_t t) {
        if (t > now_us_) now_us_ = t;
    }

private:
    uint64_t now_us_ = 0;
};
