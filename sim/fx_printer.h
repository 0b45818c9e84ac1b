// A printer of the FX generation. In download mode its loader takes pages,
// erase, checksum and write: page 0xA2 holds the 8 KB boot area and the
// EEPROM/configuration space above it, pages 0xB0 + i image bank i, 32 KB of
// flash at 0x8000 to 0xFFFF. Flash bits only go from 1 to 0 until an erase,
// so a bank written without its erase reads back wrong, as on the real part.
#pragma once

#include "serial_printer.h"

class FxPrinter : public SerialPrinter {
public:
    static constexpr size_t BOOT_SIZE = 8192;
    static constexpr size_t BANK_SIZE = 32768;
    static constexpr uint32_t BANK_ADDRESS = 0x8000;
    static constexpr uint8_t PAGE_FIRST_BANK = 0xB0;
    static constexpr unsigned BANKS = 63;
    static constexpr uint32_t RUN_TIME_BAUD = 19200;
    static constexpr uint32_t DOWNLOAD_BAUD = 57600;

    explicit FxPrinter(PrinterMode mode = PrinterMode::DOWNLOAD, uint32_t run_time_baud = RUN_TIME_BAUD,
                       uint32_t download_baud = DOWNLOAD_BAUD);

    // The boot area and image bank i as the flash holds them.
    std::vector<uint8_t> boot();
    std::vector<uint8_t> bank(unsigned i);
    void set_boot(const std::vector<uint8_t>& bytes);
    void set_bank(unsigned i, const std::vector<uint8_t>& bytes);

protected:
    void on_command(const ParsedCommand& command, PrinterChannel& line) override;
    static bool is_bank_page(uint8_t p) { return p >= PAGE_FIRST_BANK && p < PAGE_FIRST_BANK + BANKS; }

private:
    uint16_t checksum_of_selected();
    void write(const ParsedCommand& command, PrinterChannel& line);
};
