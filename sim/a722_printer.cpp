/*
 * Decodes run-time bytes one at a time, keeping the frame's progress between calls so that a frame
 * can arrive in pieces. take_byte collects the unescaped data, and the byte after ETX hands it to
 * frame_complete, which logs the frame and then answers, restarts or stays silent. In other modes
 * the bytes go to FxPrinter.
 */
#include "a722_printer.h"

namespace {
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t FRAME_ESCAPE = 0x1A;
constexpr uint8_t CHECK_SEED = 0x03;
const std::vector<uint8_t> STATUS_REQUEST = {0x10, 0x04, 0x01};
const std::vector<uint8_t> ENTER_DOWNLOAD = {SerialPrinter::GS, 0x5B, 0x7D};
}  // namespace

A722Printer::A722Printer(PrinterMode mode, uint32_t run_time_baud) : FxPrinter(mode, run_time_baud) {}

void A722Printer::on_mode_entered(PrinterMode m) {
    // A half-received frame must not continue after a restart.
    frame_ = Frame::OUTSIDE;
    data_.clear();
    FxPrinter::on_mode_entered(m);
}

void A722Printer::take_byte(const WireByte& byte, SerialLine& line) {
    if (mode() != PrinterMode::RUN_TIME) {
        FxPrinter::take_byte(byte, line);
        return;
    }
    uint8_t b = byte.value;
    // STX never occurs inside a frame, so it always starts a new one.
    if (b == STX && frame_ != Frame::CHECK) {
        frame_ = Frame::BODY;
        data_.clear();
        return;
    }
    switch (frame_) {
        case Frame::OUTSIDE: return;
        case Frame::BODY:
            if (b == ETX) {
                frame_ = Frame::CHECK;
            } else if (b == FRAME_ESCAPE) {
                frame_ = Frame::ESCAPED;
            } else {
                data_.push_back(b);
            }
            return;
        case Frame::ESCAPED:
            // The complement undoes the escape: 0x1A 0xFD yields 0x02.
            data_.push_back(static_cast<uint8_t>(~b));
            frame_ = Frame::BODY;
            return;
        // The check byte arrives unescaped and may itself be 0x02, which is why the STX test above
        // leaves this state out.
        case Frame::CHECK:
            frame_ = Frame::OUTSIDE;
            frame_complete(b, line);
            return;
    }
}

void A722Printer::frame_complete(uint8_t check, SerialLine& line) {
    uint8_t expected = CHECK_SEED;
    // The check covers the data after unescaping: for 10 04 01 it is 0x03 ^ 0x10 ^ 0x04 ^ 0x01 =
    // 0x16.
    for (uint8_t b : data_) expected ^= b;
    if (check != expected) {
        log_command({"a722_bad_frame", data_});
        return;
    }
    if (data_ == STATUS_REQUEST) {
        log_command({"a722_status", data_});
        answer(line, {status}, STATUS_REPLY_MS);
    } else if (data_ == ENTER_DOWNLOAD) {
        log_command({"a722_enter_download", data_});
        restart_into(PrinterMode::DOWNLOAD, line, timing.restart_ms);
    } else {
        log_command({"a722_frame", data_});
    }
}
