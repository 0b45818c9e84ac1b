// Cuts the byte stream a printer receives into commands. Each command is
// known by its lead bytes (no lead may begin another) and a rule that gives
// its whole length once enough of it has come. Bytes that begin no command
// are dropped, as a loader skips what it does not understand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ParsedCommand {
    std::string name;
    std::vector<uint8_t> bytes;
};

class PrinterCommandParser {
public:
    // The whole length of a command from the bytes so far; 0 while it cannot be told yet.
    using Length = std::function<size_t(const std::vector<uint8_t>&)>;

    void add(std::string name, std::vector<uint8_t> lead, Length length);
    // A command of the lead and then extra bytes.
    void add_fixed(std::string name, std::vector<uint8_t> lead, size_t extra = 0);

    // The command that this byte completes, if any.
    std::optional<ParsedCommand> feed(uint8_t b);
    void reset();
    size_t dropped_bytes() const { return dropped_; }
    // A command has begun and is not complete yet.
    bool busy() const { return !buffer_.empty(); }

private:
    struct Form {
        std::string name;
        std::vector<uint8_t> lead;
        Length length;
    };
    bool begins(const Form& form) const;

    std::vector<Form> forms_;
    std::vector<uint8_t> buffer_;
    const Form* active_ = nullptr;
    size_t need_ = 0;
    size_t dropped_ = 0;
};
