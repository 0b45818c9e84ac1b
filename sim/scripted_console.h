// The operator's side of the console: queued answers, captured output.
#pragma once

#include <cstddef>
#include <string>

class ScriptedConsole {
public:
    // Queues text the operator types; key reads take single characters from it too.
    void type(const std::string& text) { input_ += text; }

    int read_char();
    int read_key();
    void write(bool to_stderr, const char* text, size_t length);

    // Everything written to standard output (and, separately, to standard error),
    // and both in the order written.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    const std::string& transcript() const { return transcript_; }
    // How many reads found no input left.
    int reads_at_end() const { return reads_at_end_; }
    int keys_read() const { return keys_read_; }
    size_t input_left() const { return input_.size() - position_; }

private:
    int next();
    std::string input_;
    size_t position_ = 0;
    std::string out_, err_, transcript_;
    int reads_at_end_ = 0;
    int keys_read_ = 0;
};
