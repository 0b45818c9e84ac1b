// A printer on the Tarplen bus: at run time it speaks frames whose address
// byte (2) carries the ninth bit (mark parity) and whose other bytes do not
// (space parity), checked by a CRC-16; it enters an FX loader on the frame
// that carries GS [ }, and after a download reports the CRC of its flash.
#pragma once

#include "fx_printer.h"

class TarplenPrinter : public FxPrinter {
public:
    static constexpr uint8_t ADDRESS = 0x02;
    static constexpr uint32_t BUS_BAUD = 19200;
    static constexpr uint8_t STATUS_BUSY = 0x21;
    static constexpr uint8_t STATUS_CRC_READY = 0x23;

    explicit TarplenPrinter(PrinterMode mode = PrinterMode::RUN_TIME);

    // How long the unit takes to compute its CRC after the query.
    uint32_t crc_compute_ms = 3000;
    // Image banks covered by the CRC after the boot area; -1: up to the last non-blank bank.
    int crc_banks = -1;
    // The CRC the unit reports: seed 0 over the boot area and its banks.
    uint16_t flash_crc();

protected:
    void take_byte(const WireByte& byte, SerialLine& line) override;

private:
    void frame_complete(SerialLine& line);
    void poll(SerialLine& line);

    std::vector<uint8_t> frame_;
    bool in_frame_ = false;
    bool crc_asked_ = false;
    uint64_t crc_ready_us_ = 0;
    uint64_t now_us_ = 0;
};
