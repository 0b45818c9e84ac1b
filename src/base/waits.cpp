#include "base/waits.h"

#include <algorithm>
#include <cstdio>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t MS_PER_S = 1000;
constexpr size_t COUNTDOWN_LINE_MAX = 160;
}  // namespace

VisibleWait::VisibleWait(const char* what, uint32_t ms, bool at_most) : what_(what), ms_(ms), at_most_(at_most) {
    Platform& p = platform();
    if (!what || ms < MS_PER_S || !p.console_is_terminal(CONSOLE_STDERR)) return;
    shown_ = true;
    start_ = p.tick_ms();
    // Text standing on the line of standard output (on the same terminal) stays where it is.
    if (run_state().line_open && p.console_is_terminal(CONSOLE_STDOUT)) con_eprintf("\n");
    show((ms + MS_PER_S - 1) / MS_PER_S);
}

VisibleWait::~VisibleWait() {
    if (!shown_) return;
    con_eprintf("\r%*s\r", static_cast<int>(width_), "");
    con_flush();
}

void VisibleWait::update() {
    if (!shown_) return;
    uint32_t passed = platform().tick_ms() - start_;
    uint32_t left = passed >= ms_ ? 0 : ms_ - passed;
    uint32_t seconds = (left + MS_PER_S - 1) / MS_PER_S;
    // At 0 the wait is over and its line about to go.
    if (seconds != seconds_shown_ && seconds > 0) show(seconds);
}

void VisibleWait::show(uint32_t seconds) {
    char line[COUNTDOWN_LINE_MAX];
    int n = std::snprintf(line, sizeof line, "waiting %s%u s %s", at_most_ ? "up to " : "",
                          static_cast<unsigned>(seconds), what_);
    if (n < 0) return;
    auto length = static_cast<unsigned>(std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
    // Spaces over what a longer count left behind.
    unsigned pad = width_ > length ? width_ - length : 0;
    con_eprintf("\r%s%*s", line, static_cast<int>(pad), "");
    con_flush();
    width_ = std::max(width_, length);
    seconds_shown_ = seconds;
}

void wait_ms(uint32_t ms, const char* what) {
    Platform& p = platform();
    VisibleWait shown(what, ms);
    // Unseen, the sleep need not wake up every second.
    if (!shown.on_terminal()) {
        p.sleep_ms(ms);
        end_if_interrupted();
        return;
    }
    uint32_t start = p.tick_ms();
    for (uint32_t passed = 0; passed < ms; passed = p.tick_ms() - start) {
        uint32_t left = ms - passed;
        // Up to the next whole second, when the count changes.
        uint32_t step = left % MS_PER_S == 0 ? MS_PER_S : left % MS_PER_S;
        p.sleep_ms(step);
        end_if_interrupted();
        shown.update();
    }
}
