/*
 * Plays the loader's side of a download: commands cut from the byte stream by the parsers set up
 * in the constructor reach on_command, which dispatches on their names. Writes change RAM pages,
 * while received_banks_ and record_written_ remember what this download has brought. Ending the
 * download copies those banks to flash_, and the two together decide the mode the unit restarts
 * in. Entering download mode clears both, so one download does not affect the next.
 */
#include "dsp_printer.h"

#include <algorithm>

#include "printer_check_values.h"

namespace {
constexpr size_t WRITE_HEADER = 6;
constexpr uint32_t FLASH_MS_PER_BANK = 600;

// A count field of 0 stands for a whole 64 KB bank.
size_t write_length(const std::vector<uint8_t>& bytes) {
    // The count is in the last two header bytes, low byte first, so the length is 0 until six
    // bytes are there. A count of 00 01 means 256 data bytes, 262 in total.
    if (bytes.size() < WRITE_HEADER) return 0;
    size_t count = bytes[4] | bytes[5] << 8;
    return WRITE_HEADER + (count == 0 ? SerialPrinter::PAGE_SIZE : count);
}
}  // namespace

DspPrinter::DspPrinter(PrinterMode mode, uint32_t run_time_baud, uint32_t download_baud)
    : SerialPrinter(mode, run_time_baud, download_baud) {
    // The 2 stands for the parameter bytes that follow the prefix; on_command reads them as bytes
    // 3 and 4.
    run_time_commands().add_fixed("unlock_query", {GS, GS, 0xFD}, 2);
    // The boot answers what it can take, at run time and in download mode.
    for (PrinterCommandParser* parser : {&run_time_commands(), &download_commands()}) {
        parser->add_fixed("query_bank_capacity", {GS, GS, 0x7D});
        parser->add_fixed("query_dont_save_crc32", {GS, GS, 0xFE});
    }
    PrinterCommandParser& p = download_commands();
    p.add_fixed("unlock_query", {GS, GS, 0xFD}, 2);
    p.add_fixed("query_checksum", {GS, 0x0F});
    p.add("write", {GS, 0x11}, write_length);
    p.add_fixed("leave_download", {GS, 0xFF});
    // Six parameters follow: the first bank, a count and the four bytes of the CRC's starting
    // value.
    p.add_fixed("query_crc32", {GS, GS, 0x7B}, 6);
    p.add_fixed("finish", {GS, GS, 0xFF});
}

// Bank 30 is page 0xCE and bank 31 is page 0xD7; the pages between them hold no image bank.
uint8_t DspPrinter::page_of_bank(unsigned i) {
    return static_cast<uint8_t>((i < FIRST_HIGH_BANK ? PAGE_FIRST_BANK : PAGE_HIGH_BANKS) + i);
}

// Inverse of page_of_bank: 0xD7 gives 31, while 0xCF to 0xD6 give -1.
int DspPrinter::bank_of_page(uint8_t p) {
    if (p >= PAGE_FIRST_BANK && p < PAGE_FIRST_BANK + FIRST_HIGH_BANK) return p - PAGE_FIRST_BANK;
    if (p >= PAGE_HIGH_BANKS + FIRST_HIGH_BANK && p < PAGE_HIGH_BANKS + BANKS) return p - PAGE_HIGH_BANKS;
    return -1;
}

std::vector<uint8_t> DspPrinter::flash_bank(unsigned i) const {
    // A bank that was never flashed reads as erased, all 0xFF.
    auto it = flash_.find(i);
    return it == flash_.end() ? std::vector<uint8_t>(PAGE_SIZE, 0xFF) : it->second;
}

void DspPrinter::on_mode_entered(PrinterMode m) {
    if (m == PrinterMode::DOWNLOAD) {
        received_banks_.clear();
        record_written_ = false;
    }
}

void DspPrinter::write(const ParsedCommand& command, PrinterChannel& line) {
    const std::vector<uint8_t>& b = command.bytes;
    uint32_t address = b[2] | b[3] << 8;
    std::vector<uint8_t> data(b.begin() + WRITE_HEADER, b.end());
    // A write may not run past the page: address 0xFF00 with 0x200 bytes ends at 0x10100 and is
    // refused before anything is stored.
    if (address + data.size() > PAGE_SIZE) {
        answer(line, {NAK}, timing.ack_ms);
        return;
    }
    // The damaged write is still acknowledged, so the error shows up only in a later checksum or
    // CRC.
    if (fault(FaultKind::CORRUPT) && !data.empty()) data[data.size() / 2] ^= 0x5A;
    // A refused write is not stored.
    if (!fault(FaultKind::NAK)) {
        std::copy(data.begin(), data.end(), page(selected_page_).begin() + address);
        int bank = bank_of_page(selected_page_);
        // One write of any size marks the bank as received; being a set, it counts repeated writes
        // once.
        if (bank >= 0) received_banks_.insert(static_cast<unsigned>(bank));
        if (selected_page_ == PAGE_EEPROM) record_written_ = true;
    }
    acknowledge(line, data.size() == PAGE_SIZE ? timing.bank_ack_ms : timing.ack_ms);
}

// The CRC-32 of the banks received from the first one named on, leaving out
// bank 31; the count byte of the query is not relied on.
void DspPrinter::answer_crc32(const ParsedCommand& command, PrinterChannel& line) {
    const std::vector<uint8_t>& b = command.bytes;
    unsigned first = b[3];
    uint32_t crc = uint32_t{b[5]} << 24 | uint32_t{b[6]} << 16 | uint32_t{b[7]} << 8 | b[8];
    // The set runs in ascending order, so the CRC does not depend on the order in which the banks
    // arrived.
    for (unsigned bank : received_banks_) {
        if (bank < first || bank == FIRST_HIGH_BANK) continue;
        const std::vector<uint8_t>& p = page(page_of_bank(bank));
        crc = printer_crc32(crc, p.data(), p.size());
    }
    if (fault(FaultKind::CORRUPT)) crc ^= 1;
    answer(line,
           {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
            static_cast<uint8_t>(crc)},
           timing.crc32_ms);
}

void DspPrinter::flash_and_restart(PrinterChannel& line, bool records_done) {
    // Must be worked out before the restart, whose mode change clears the received banks.
    bool new_boot = !received_banks_.empty() && !records_done;
    for (unsigned bank : received_banks_) flash_[bank] = page(page_of_bank(bank));
    ++flashes_;
    // Three received banks add 1800 ms to the restart.
    uint32_t flash_ms = FLASH_MS_PER_BANK * static_cast<uint32_t>(received_banks_.size());
    restart_into(new_boot ? after_new_boot : PrinterMode::RUN_TIME, line, timing.restart_ms + flash_ms);
}

void DspPrinter::on_command(const ParsedCommand& command, PrinterChannel& line) {
    const std::string& name = command.name;
    if (name == "unlock_query") {
        if (refused_unlocks_.count({command.bytes[3], command.bytes[4]})) {
            answer(line, {NAK}, timing.query_ms);
        } else {
            acknowledge(line, timing.query_ms);
        }
        return;
    }
    if (name == "query_bank_capacity" || name == "query_dont_save_crc32") {
        const std::optional<uint8_t>& a = name == "query_bank_capacity" ? boot_banks : dont_save_crc32_answer;
        if (a) answer(line, {*a}, timing.query_ms);
        return;
    }
    // The queries above are answered in both modes; what follows needs the loader.
    if (mode() != PrinterMode::DOWNLOAD) return;
    if (name == "query_checksum") {
        const std::vector<uint8_t>& p = page(selected_page_);
        uint16_t sum = printer_sum16(p.data(), p.size());
        if (fault(FaultKind::CORRUPT)) ++sum;
        // The sum goes low byte first, unlike the CRC-32, which goes high byte first.
        answer(line, {ACK, static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)}, timing.query_ms);
    } else if (name == "write") {
        write(command, line);
    } else if (name == "query_crc32") {
        // Asking for the CRC counts as the record, so a following leave_download restarts into run
        // time even if the answer was corrupted.
        record_written_ = true;
        answer_crc32(command, line);
    } else if (name == "leave_download" || name == "finish") {
        flash_and_restart(line, record_written_ || name == "finish");
    }
}
