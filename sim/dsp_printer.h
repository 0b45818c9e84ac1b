// A printer of the DSP generation. At run time it answers the unlock query
// by its write lock and takes the enter command. In download mode its loader
// keeps each 64 KB bank in RAM (page 0xB0 + i for image banks 0 to 30,
// 0xB8 + i from 31 on), reports checksums and the CRC-32 of a gaming range,
// and writes its flash when the download ends (leave or finish). An image
// ends with its CRC record or its gaming records; banks left without either
// are a new boot, which comes up in download mode, ready for the image.
#pragma once

#include <optional>
#include <set>
#include <utility>

#include "serial_printer.h"

class DspPrinter : public SerialPrinter {
public:
    static constexpr uint8_t PAGE_FIRST_BANK = 0xB0;
    static constexpr uint8_t PAGE_HIGH_BANKS = 0xB8;
    static constexpr unsigned FIRST_HIGH_BANK = 31;
    static constexpr unsigned BANKS = 63;
    static constexpr uint32_t RUN_TIME_BAUD = 19200;
    static constexpr uint32_t DOWNLOAD_BAUD = 57600;

    explicit DspPrinter(PrinterMode mode = PrinterMode::DOWNLOAD, uint32_t run_time_baud = RUN_TIME_BAUD,
                        uint32_t download_baud = DOWNLOAD_BAUD);

    static uint8_t page_of_bank(unsigned i);
    // The image bank a page holds, -1 for pages that hold none.
    static int bank_of_page(uint8_t p);

    // What its boot answers to the bank capacity query and the Don't-Save-CRC32
    // query (none: it does not answer).
    std::optional<uint8_t> boot_banks = BANKS;
    std::optional<uint8_t> dont_save_crc32_answer = 1;
    // Where the unit comes up after flashing a new boot.
    PrinterMode after_new_boot = PrinterMode::DOWNLOAD;

    // The unit answers NAK to the unlock query with these two bytes after GS GS 0xFD.
    void refuse_unlock(uint8_t first, uint8_t second) { refused_unlocks_.insert({first, second}); }

    // Image bank i as its flash holds it (the RAM copy is written there when the download ends).
    std::vector<uint8_t> flash_bank(unsigned i) const;
    // How many times the unit wrote its flash from RAM.
    unsigned flashes() const { return flashes_; }

protected:
    void on_command(const ParsedCommand& command, PrinterChannel& line) override;
    void on_mode_entered(PrinterMode m) override;

private:
    void write(const ParsedCommand& command, PrinterChannel& line);
    void answer_crc32(const ParsedCommand& command, PrinterChannel& line);
    void flash_and_restart(PrinterChannel& line, bool records_done);

    std::set<std::pair<uint8_t, uint8_t>> refused_unlocks_;
    std::set<unsigned> received_banks_;
    bool record_written_ = false;  // a CRC record or gaming records since download mode began
    std::map<unsigned, std::vector<uint8_t>> flash_;
    unsigned flashes_ = 0;
};
