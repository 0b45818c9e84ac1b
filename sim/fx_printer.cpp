/*
 * Carries out the loader's commands on the 64 KB pages that Printer keeps. The constructor teaches
 * the download parser their shapes, and on_command receives each complete one. Printer has handled
 * select_page by then, so selected_page_ decides what erase, checksum and write touch. Faults are
 * looked up per command, and each handler applies those that change stored data or the sum.
 */
#include "fx_printer.h"

#include <algorithm>

#include "printer_check_values.h"

namespace {
constexpr size_t WRITE_HEADER = 6;

// Whole length of a write, 0 until its six header bytes are in. Bytes 4 and 5 hold the data
// length, low byte first: 00 01 means 256 data bytes, 262 in total.
size_t write_length(const std::vector<uint8_t>& bytes) {
    return bytes.size() < WRITE_HEADER ? 0 : WRITE_HEADER + (bytes[4] | bytes[5] << 8);
}
}  // namespace

FxPrinter::FxPrinter(PrinterMode mode, uint32_t run_time_baud, uint32_t download_baud)
    : SerialPrinter(mode, run_time_baud, download_baud) {
    PrinterCommandParser& p = download_commands();
    p.add_fixed("erase", {GS, 0x0E});
    p.add_fixed("query_checksum", {GS, 0x0F});
    p.add("write", {GS, 0x11}, write_length);
    p.add_fixed("leave_download", {GS, 0xFF});
}

std::vector<uint8_t> FxPrinter::boot() {
    const std::vector<uint8_t>& area = page(PAGE_EEPROM);
    return {area.begin(), area.begin() + BOOT_SIZE};
}

std::vector<uint8_t> FxPrinter::bank(unsigned i) {
    const std::vector<uint8_t>& p = page(static_cast<uint8_t>(PAGE_FIRST_BANK + i));
    return {p.begin() + BANK_ADDRESS, p.end()};
}

// Copies at most the boot area; shorter input leaves the rest of it as it was.
void FxPrinter::set_boot(const std::vector<uint8_t>& bytes) {
    std::copy_n(bytes.begin(), std::min(bytes.size(), BOOT_SIZE), page(PAGE_EEPROM).begin());
}

// Replaces the bytes outright, so unlike a write command it needs no erase first.
void FxPrinter::set_bank(unsigned i, const std::vector<uint8_t>& bytes) {
    auto& p = page(static_cast<uint8_t>(PAGE_FIRST_BANK + i));
    std::copy_n(bytes.begin(), std::min(bytes.size(), BANK_SIZE), p.begin() + BANK_ADDRESS);
}

uint16_t FxPrinter::checksum_of_selected() {
    const std::vector<uint8_t>& p = page(selected_page_);
    if (selected_page_ == PAGE_EEPROM) return printer_sum16(p.data(), BOOT_SIZE);
    if (is_bank_page(selected_page_)) return printer_sum16(p.data() + BANK_ADDRESS, BANK_SIZE);
    return 0;
}

void FxPrinter::write(const ParsedCommand& command, PrinterChannel& line) {
    const std::vector<uint8_t>& b = command.bytes;
    uint32_t address = b[2] | b[3] << 8;
    std::vector<uint8_t> data(b.begin() + WRITE_HEADER, b.end());
    bool bank = is_bank_page(selected_page_);
    // Data may end exactly at the page's end: one byte at 0xFFFF fits, two are refused. A bank
    // page takes nothing below 0x8000.
    if (address + data.size() > PAGE_SIZE || (bank && address < BANK_ADDRESS)) {
        answer(line, {NAK}, timing.ack_ms);
        return;
    }
    if (fault(FaultKind::CORRUPT) && !data.empty()) data[0] ^= 0x5A;
    // A refused block is not stored.
    if (!fault(FaultKind::NAK)) {
        // On a bank, 0x3C written over 0xF0 leaves 0x30.
        std::vector<uint8_t>& p = page(selected_page_);
        for (size_t i = 0; i < data.size(); ++i) {
            // Flash cells only lose bits; the boot/EEPROM page is rewritten in place.
            p[address + i] = bank ? static_cast<uint8_t>(p[address + i] & data[i]) : data[i];
        }
    }
    acknowledge(line, timing.ack_ms);
}

void FxPrinter::on_command(const ParsedCommand& command, PrinterChannel& line) {
    // mode() gives the coming mode once a restart has begun, so commands after leave_download are
    // ignored here.
    if (mode() != PrinterMode::DOWNLOAD) return;
    const std::string& name = command.name;
    if (name == "erase") {
        if (is_bank_page(selected_page_) && !fault(FaultKind::CORRUPT)) {
            auto& p = page(selected_page_);
            std::fill(p.begin() + BANK_ADDRESS, p.end(), 0xFF);
        }
        acknowledge(line, timing.erase_ms);
    } else if (name == "query_checksum") {
        uint16_t sum = checksum_of_selected();
        if (fault(FaultKind::CORRUPT)) ++sum;
        // The sum goes out low byte first: 0x1234 is sent as 34 12.
        answer(line, {ACK, static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)}, timing.query_ms);
    } else if (name == "write") {
        write(command, line);
    } else if (name == "leave_download") {
        restart_into(PrinterMode::RUN_TIME, line, timing.restart_ms);
    }
}
