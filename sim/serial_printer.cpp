/*
 * Counts every byte towards the read limit, garbage included, before judging it.
 */
#include "serial_printer.h"

void SerialPrinter::on_byte(const WireByte& byte, SerialLine& line) {
    ++bytes_read_;
    if (!ready(byte.time_us) || byte.baud_rate != baud()) {
        ++garbage_;
        return;
    }
    take_byte(byte, line);
}
