// A printer on a serial line: the serial front of a Printer. Each mode has
// its own baud rate; bytes sent at another rate, or while the unit is
// restarting, are garbage to its UART and are ignored.
//
// Behind a MultidropBus a printer is one board: the bus hands it the bytes
// addressed to it, and swallows its answers to a broadcast.
#pragma once

#include "printer.h"
#include "virtual_serial.h"

class SerialPrinter : public Printer, public SerialPeer {
public:
    using Printer::Printer;

    void on_byte(const WireByte& byte, SerialLine& line) override;
    // Bytes that came at another rate or while the unit was restarting.
    size_t garbage_bytes() const { return garbage_; }
    // A unit that takes this many more bytes and then reads no more (a hung UART, a full buffer).
    void stop_reading_after(size_t bytes) { read_limit_ = bytes_read_ + bytes; }
    bool reading() const override { return bytes_read_ < read_limit_; }

protected:
    using Printer::take_byte;
    // A byte at the unit's rate; the default hands it to the printer.
    virtual void take_byte(const WireByte& byte, SerialLine& line) { take_byte(byte.value, line); }

private:
    size_t garbage_ = 0;
    size_t bytes_read_ = 0;
    size_t read_limit_ = SIZE_MAX;
};
