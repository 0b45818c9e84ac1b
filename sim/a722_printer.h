// The A722 printer. At run time it speaks only STX/ETX frames: data bytes
// 0x02, 0x03 and 0x1A go as 0x1A and their complement, the frame ends with
// ETX and a check byte (XOR of the data, XOR 0x03). A frame of DLE EOT 1 asks
// for its status, answered with one byte whose upper four bits are 0x5; a
// frame carrying GS [ } makes it restart into the FX loader it shares with
// the FX generation. It does not answer the identification query.
#pragma once

#include "fx_printer.h"

class A722Printer : public FxPrinter {
public:
    static constexpr uint8_t STATUS_READY = 0x52;
    static constexpr uint32_t STATUS_REPLY_MS = 10;

    explicit A722Printer(PrinterMode mode = PrinterMode::RUN_TIME, uint32_t run_time_baud = RUN_TIME_BAUD);

    // The answer to the status request.
    uint8_t status = STATUS_READY;

protected:
    void take_byte(const WireByte& byte, SerialLine& line) override;
    void on_mode_entered(PrinterMode m) override;

private:
    enum class Frame { OUTSIDE, BODY, ESCAPED, CHECK };
    void frame_complete(uint8_t check, SerialLine& line);

    Frame frame_ = Frame::OUTSIDE;
    std::vector<uint8_t> data_;
};
