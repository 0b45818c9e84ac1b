/*
 * Plays the operator from one input queue that character and key reads share, and keeps what is
 * written both by stream and in order.
 */
#include "scripted_console.h"

#include "platform.h"

int ScriptedConsole::next() {
    if (position_ >= input_.size()) {
        ++reads_at_end_;
        return CONSOLE_EOF;
    }
    // The cast makes bytes above 0x7F come out as 128 to 255, not as negative numbers.
    return static_cast<unsigned char>(input_[position_++]);
}

int ScriptedConsole::read_char() {
    return next();
}

int ScriptedConsole::read_key() {
    // Counted even when no input is left.
    ++keys_read_;
    return next();
}

void ScriptedConsole::write(bool to_stderr, const char* text, size_t length) {
    (to_stderr ? err_ : out_).append(text, length);
    transcript_.append(text, length);
}
