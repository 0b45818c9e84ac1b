// Virtual time: sleeps, busy-waits and read time-outs advance it at once.
// Alarms let a model act at the exact moment time passes a point (a byte
// leaving a transmitter while the host busy-waits), not at its next call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

class ClockAlarm {
public:
    virtual ~ClockAlarm() = default;
    // The clock stands at the alarm's time while this runs.
    virtual void on_alarm() = 0;
};

class VirtualClock {
public:
    uint64_t now_us() const { return now_us_; }
    uint32_t now_ms() const { return static_cast<uint32_t>(now_us_ / 1000); }
    void advance_us(uint64_t us) { advance_to_us(now_us_ + us); }
    void advance_ms(uint64_t ms) { advance_to_us(now_us_ + ms * 1000); }
    void advance_to_us(uint64_t t) {
        while (!alarms_.empty()) {
            auto first = std::min_element(alarms_.begin(), alarms_.end(),
                                          [](const Alarm& a, const Alarm& b) { return a.at_us < b.at_us; });
            if (first->at_us > t) break;
            Alarm due = *first;
            alarms_.erase(first);
            if (due.at_us > now_us_) now_us_ = due.at_us;
            due.owner->on_alarm();
        }
        if (t > now_us_) now_us_ = t;
    }

    // One alarm per owner: setting it again moves it.
    void set_alarm(ClockAlarm& owner, uint64_t at_us) {
        clear_alarm(owner);
        alarms_.push_back({at_us, &owner});
    }
    void clear_alarm(ClockAlarm& owner) {
        std::erase_if(alarms_, [&](const Alarm& a) { return a.owner == &owner; });
    }

private:
    struct Alarm {
        uint64_t at_us;
        ClockAlarm* owner;
    };
    uint64_t now_us_ = 0;
    std::vector<Alarm> alarms_;
};
