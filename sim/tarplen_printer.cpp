/*
 * At run time, bytes from the bus are gathered into frames by parity, checked by CRC, acknowledged
 * and acted on; in other modes they go straight to the base printer. A byte with mark parity
 * starts a frame, and take_byte hands a finished one to poll or frame_complete. A CRC query only
 * sets a ready time, taken from the time stamps of the bytes. Polls then answer busy until that
 * time is reached, and the CRC afterwards.
 */
#include "tarplen_printer.h"

#include <algorithm>

#include "printer_check_values.h"

namespace {
constexpr uint8_t STX = 0x02;
constexpr uint8_t POLL_BODY = 0x00;
constexpr uint8_t MSG_CRC_QUERY = 0x22;
constexpr uint8_t MSG_CARRY = 0x3F;  // carries a command for the printer
constexpr size_t FRAME_TAIL = 3;     // CRC low, CRC high, filler
constexpr uint32_t FRAME_REPLY_MS = 50;
constexpr uint32_t POLL_REPLY_MS = 20;
const std::vector<uint8_t> FRAME_REPLY = {STX, 0x06, 0x00, 0x00, 0x03};
const std::vector<uint8_t> ENTER_DOWNLOAD = {SerialPrinter::GS, 0x5B, 0x7D};
}  // namespace

TarplenPrinter::TarplenPrinter(PrinterMode mode) : FxPrinter(mode, BUS_BAUD, DOWNLOAD_BAUD) {
    // Back on the bus before the utility's CRC query, two seconds after it left download mode.
    timing.restart_ms = 1000;
}

uint16_t TarplenPrinter::flash_crc() {
    int banks = crc_banks;
    if (banks < 0) {
        banks = 0;
        for (unsigned i = 0; i < BANKS; ++i) {
            // The count ends one past the last bank with a byte other than 0xFF, so blank banks
            // below it are covered too: data in banks 0 and 2 alone gives 3.
            std::vector<uint8_t> b = bank(i);
            if (std::any_of(b.begin(), b.end(), [](uint8_t v) { return v != 0xFF; })) banks = static_cast<int>(i) + 1;
        }
    }
    std::vector<uint8_t> area = boot();
    uint16_t crc = printer_crc16(0, area.data(), area.size());
    for (int i = 0; i < banks; ++i) {
        std::vector<uint8_t> b = bank(static_cast<unsigned>(i));
        // The CRC so far is the seed for the next bank, so the order of the banks matters.
        crc = printer_crc16(crc, b.data(), b.size());
    }
    return crc;
}

void TarplenPrinter::take_byte(const WireByte& byte, SerialLine& line) {
    if (mode() != PrinterMode::RUN_TIME) {
        FxPrinter::take_byte(byte, line);
        return;
    }
    now_us_ = byte.time_us;
    if (byte.parity == SERIAL_PARITY_MARK) {
        in_frame_ = byte.value == ADDRESS;
        frame_.assign(1, byte.value);
        return;
    }
    // After another unit's address, bytes are dropped until the next mark byte.
    if (!in_frame_ || byte.parity != SERIAL_PARITY_SPACE) return;
    frame_.push_back(byte.value);
    if (frame_.size() == 2 && frame_[1] == POLL_BODY) {
        in_frame_ = false;
        log_command({"tarplen_poll", frame_});
        poll(line);
    } else if (frame_.size() >= 3 && frame_.size() == 1u + frame_[2]) {
        in_frame_ = false;
        frame_complete(line);
    }
}

void TarplenPrinter::frame_complete(SerialLine& line) {
    // The length byte is the frame size less one. ENTER_DOWNLOAD arrives as 3 header bytes, 3 body
    // bytes and the tail: 9 bytes, length byte 8, and the CRC covers the first 6.
    size_t length = frame_.size() - FRAME_TAIL;
    uint16_t crc = printer_crc16(0, frame_.data(), length);
    bool crc_ok = frame_[length] == (crc & 0xFF) && frame_[length + 1] == (crc >> 8);
    log_command({crc_ok ? "tarplen_frame" : "tarplen_bad_frame", frame_});
    // A bad frame is logged but gets no reply.
    if (!crc_ok) return;
    answer(line, FRAME_REPLY, FRAME_REPLY_MS);
    std::vector<uint8_t> body(frame_.begin() + 3, frame_.begin() + static_cast<std::ptrdiff_t>(length));
    if (frame_[1] == MSG_CARRY && body == ENTER_DOWNLOAD) {
        restart_into(PrinterMode::DOWNLOAD, line, timing.restart_ms);
    } else if (frame_[1] == MSG_CRC_QUERY) {
        crc_asked_ = true;
        crc_ready_us_ = now_us_ + uint64_t{crc_compute_ms} * 1000;
    }
}

void TarplenPrinter::poll(SerialLine& line) {
    // Nothing here clears crc_asked_, so once the wait is over each poll computes the CRC again,
    // until a new query restarts the wait.
    if (crc_asked_ && now_us_ >= crc_ready_us_) {
        uint16_t crc = flash_crc();
        answer(line, {STX, STATUS_CRC_READY, 0x00, static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)},
               POLL_REPLY_MS);
    } else {
        answer(line, {STX, STATUS_BUSY}, POLL_REPLY_MS);
    }
}
