#include "link/usb_link.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/console.h"
#include "base/run_state.h"
#include "link/delay.h"
#include "platform/trace.h"
#include "usb/usb_devices.h"
#include "usb/usb_transfer.h"

namespace {
// Wait per count: a byte read waits about a second per count, a block read five.
constexpr uint32_t USB_BYTE_WAIT_MS = 1000;
constexpr uint32_t USB_BLOCK_WAIT_MS = 5000;

// count * per_count, saturated so a huge count cannot wrap into a short wait.
uint32_t usb_wait_ms(unsigned count, uint32_t per_count) {
    constexpr uint32_t MAX = std::numeric_limits<uint32_t>::max();
    return count > MAX / per_count ? MAX : count * per_count;
}
}  // namespace

UsbHandle* UsbLink::unit() const {
    return run_state().usb_unit.get();
}

bool UsbLink::open_unit(uint32_t product, int index) {
    return usb_open_device(PRINTER_VENDOR_ID, product, index) != nullptr;
}

void UsbLink::close_unit() {
    usb_close_device(unit());
}

bool UsbLink::open_unit(uint32_t vendor, uint32_t product, int index) {
    close_unit();
    return usb_open_device(vendor, product, index) != nullptr;
}

bool UsbLink::open_unit_at(uint32_t product, int port) {
    close_unit();
    return usb_open_device_at(PRINTER_VENDOR_ID, product, port) != nullptr;
}

int UsbLink::send(const uint8_t* buffer, size_t length) {
    // Nothing to send is no failure (a USB write of nothing reports one).
    if (length == 0) return 1;
    RunState& rs = run_state();
    UsbStatus failure = UsbStatus::OK;
    size_t sent = usb_write(unit(), buffer, length, &failure);
    if (sent == 0) {
        if (failure == UsbStatus::DEVICE_GONE && rs.usb_departure_expected) {
            trace_note(TraceNote::EVENT, "the unit left the bus, as expected");
        } else {
            // The open is named by its number in the run, as a Windows handle is a small number.
            con_printf("error writing at %lu\n", static_cast<unsigned long>(rs.usb_open_number));
        }
        return 0;
    }
    return static_cast<int>(sent);
}

bool UsbLink::send_quietly(const uint8_t* buffer, size_t length) {
    return usb_write(unit(), buffer, length) == length && length > 0;
}

uint8_t UsbLink::receive_byte(unsigned count) {
    uint8_t b = LINK_NO_REPLY;
    return read(&b, 1, usb_wait_ms(count, USB_BYTE_WAIT_MS)) == 1 ? b : LINK_NO_REPLY;
}

unsigned UsbLink::receive(uint8_t* buffer, size_t length, unsigned count) {
    if (length == 0) return 0;
    return static_cast<unsigned>(read(buffer, length, usb_wait_ms(count, USB_BLOCK_WAIT_MS)));
}

unsigned UsbLink::receive_within(uint8_t* buffer, size_t length, LinkWait wait) {
    if (length == 0) return 0;
    return static_cast<unsigned>(read(buffer, length, wait.usb_ms));
}

size_t UsbLink::read(uint8_t* buffer, size_t length, uint32_t timeout_ms) {
    return usb_read(unit(), buffer, length, timeout_ms) == length ? length : 0;
}

void UsbLink::send_command(const uint8_t* command, size_t length) {
    usb_write(unit(), command, length);
}

void UsbLink::send_in_pieces(const uint8_t* data, size_t length, const Pieces& pieces) {
    for (size_t offset = 0; offset < length; offset += USB_RESOURCE_PIECE) {
        // The caller named the first piece; a wait between pieces parts the lines.
        if (offset > 0) trace_note(TraceNote::COMMAND, "the same from byte %zu", offset);
        usb_write(unit(), data + offset, std::min(USB_RESOURCE_PIECE, length - offset));
        if (pieces.usb_piece_wait_ms) wait_ms(pieces.usb_piece_wait_ms);
    }
}

void UsbLink::send_caret_escape() {
    trace_note(TraceNote::COMMAND, "command-mode escape");
    usb_write(unit(), CARET_ESCAPE, CARET_ESCAPE_USB_LENGTH);
    if (!run_state().unit.dsp) wait_ms(CARET_ESCAPE_WAIT_MS, CARET_MODE_WAIT_TEXT);
}
