/*
 * Gathers characters up to a CR; a line starting with ATDT stores the rest as the number and opens
 * the way to the unit.
 */
#include "modem.h"

void Modem::on_byte(const WireByte& byte, SerialLine& line) {
    if (connected_) {
        unit_->on_byte(byte, line);
        return;
    }
    if (byte.value != '\r') {
        command_.push_back(static_cast<char>(byte.value));
        return;
    }
    // Any other line is dropped unanswered.
    if (command_.rfind("ATDT", 0) == 0) {
        dialled_ = command_.substr(4);
        ++dial_count_;
        connected_ = true;
        const std::string reply = "\r\nCONNECT\r\n";
        line.reply(std::vector<uint8_t>(reply.begin(), reply.end()), CONNECT_DELAY_MS);
    }
    command_.clear();
}
