// The waits between commands: they end early once the run is interrupted, and
// a person at a terminal sees what each one of a second or more waits for.
#pragma once

#include <cstdint>

// While it lives, standard error (only when it is a terminal) shows
// "waiting N s <what>" (or "waiting up to N s <what>") on one line, counting
// down; the line is cleared when it goes. Nothing for less than a second.
// Standard output is never touched.
class VisibleWait {
public:
    VisibleWait(const char* what, uint32_t ms, bool at_most = false);
    ~VisibleWait();
    VisibleWait(const VisibleWait&) = delete;
    VisibleWait& operator=(const VisibleWait&) = delete;

    // Shows the seconds left now.
    void update();
    // Whether the wait is being shown.
    bool on_terminal() const { return shown_; }

private:
    void show(uint32_t seconds);

    const char* what_;
    uint32_t ms_;
    bool at_most_;
    bool shown_ = false;
    uint32_t start_ = 0;
    uint32_t seconds_shown_ = 0;
    unsigned width_ = 0;  // of the text on the line, to clear it
};

// Sleeps ms milliseconds, what it waits for shown as by VisibleWait; ends the
// run (RunInterrupted) as soon as it is interrupted, also half-way.
void wait_ms(uint32_t ms, const char* what = nullptr);
