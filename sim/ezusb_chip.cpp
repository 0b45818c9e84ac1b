/*
 * Acts out the chip's side of a firmware load. Single-byte requests and block downloads both end
 * in ezusb_anchor_download, which fills memory_, moves highest_written_ and logs the write. held_
 * and loaded_since_hold_ carry the required order of hold, write and release from one call to the
 * next; a release hands the bus to the next identity just when both are set. A request that is
 * refused stalls and leaves no event.
 */
#include "ezusb_chip.h"

#include <algorithm>

#include "usb_printer_front.h"

namespace {
constexpr uint16_t CYPRESS = 0x04B4;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t FX1 = 0x6473;
constexpr uint16_t UNIT_FIRMWARE = 0x1002;
constexpr size_t EZUSB_MEMORY = 8192;
constexpr size_t FX2_MEMORY = 16384;
constexpr uint8_t FX_KIND = 4;
constexpr uint8_t HOST_TO_DEVICE = 0;
constexpr uint8_t DEVICE_TO_HOST = 1;
constexpr uint8_t VENDOR = 2;
constexpr uint8_t RESET_BIT = 0x01;
// The ROM's default interface: a bulk pair and an interrupt IN endpoint.
constexpr uint8_t ROM_BULK_OUT = 0x01;
constexpr uint8_t ROM_BULK_IN = 0x81;
constexpr uint8_t ROM_INTERRUPT_IN = 0x82;
constexpr uint16_t ROM_INTERRUPT_PACKET = 16;
constexpr uint8_t ROM_INTERRUPT_INTERVAL_MS = 10;
constexpr uint16_t ROM_RELEASE = 0x0001;

UsbDescriptorSet chip_descriptors(uint16_t vendor, uint16_t product) {
    UsbDescriptorSet s;
    s.vendor = vendor;
    s.product = product;
    s.release = ROM_RELEASE;
    s.cls = USB_CLASS_VENDOR;
    s.languages = {};  // the ROM has no strings
    UsbInterfaceLayout i;
    i.endpoints = {{ROM_BULK_OUT, USB_ATTR_BULK, USB_FULL_SPEED_PACKET, 0},
                   {ROM_BULK_IN, USB_ATTR_BULK, USB_FULL_SPEED_PACKET, 0},
                   {ROM_INTERRUPT_IN, USB_ATTR_INTERRUPT, ROM_INTERRUPT_PACKET, ROM_INTERRUPT_INTERVAL_MS}};
    s.single_interface(i);
    return s;
}
}  // namespace

// 0x04B4/0x6473 gets CPUCS 0xE600 and 16384 bytes, any other pair 0x7F92 and 8192. memory_ is
// sized from cpucs_, so cpucs_ must stay declared before it.
EzusbChip::EzusbChip(VirtualClock& clock, uint16_t vendor, uint16_t product)
    : UsbModel(clock, chip_descriptors(vendor, product), {UsbDriver::EZUSB}),
      cpucs_(vendor == CYPRESS && product == FX1 ? CPUCS_FX2 : CPUCS_EZUSB),
      memory_(cpucs_ == CPUCS_FX2 ? FX2_MEMORY : EZUSB_MEMORY, 0) {
    if (vendor == ANCHOR && product == UNIT_FIRMWARE) kind_answer = FX_KIND;
    // The lambda holds the clock by reference, so the clock must outlive this chip.
    comes_back_as = [&clock] { return usb_fx_download_unit(clock); };
}

// highest_written_ is one past the last byte written. One byte at 0x0100 alone gives 257 bytes,
// the gap below it zero; with no writes the image is empty.
std::vector<uint8_t> EzusbChip::loaded_image() const {
    return {memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(highest_written_)};
}

UsbResult EzusbChip::ezusb_vendor_request(const EzusbVendorRequest& r, uint32_t /*timeout_ms*/) {
    if (r.request != FIRMWARE_LOAD || r.direction != HOST_TO_DEVICE || r.length != 1) return stall();
    // Tested before the memory bound, because both CPUCS addresses lie beyond the chip's memory
    // and would stall there.
    if (r.value == cpucs_) {
        if (r.data & RESET_BIT) {
            held_ = true;
            // A new hold forgets earlier writes: hold, write, hold, release does not start the
            // loader.
            loaded_since_hold_ = false;
            events_.push_back({Event::HOLD, r.value, 1, true});
        } else {
            // Worked out before held_ is cleared, or the loader would never start.
            bool start_loader = held_ && loaded_since_hold_;
            held_ = false;
            events_.push_back({Event::RELEASE, r.value, 1, false});
            if (start_loader) leave_for(comes_back_as ? comes_back_as() : nullptr, restart_ms);
        }
        return UsbResult::done(1);
    }
    // Not this chip's CPUCS: a memory write, or nothing where the chip has no memory.
    if (r.value >= memory_.size()) return stall();
    return ezusb_anchor_download(r.value, &r.data, 1, USB_REQUEST_BOUND_MS);
}

UsbResult EzusbChip::ezusb_vendor_or_class_request(const EzusbVendorOrClassRequest& r, uint8_t* data, size_t length,
                                                   uint32_t /*timeout_ms*/) {
    if (!kind_answer || r.type != VENDOR || r.request != UNIT_REQUEST) return stall();
    if (r.direction == DEVICE_TO_HOST && r.value == KIND_QUERY && length >= 1) {
        events_.push_back({Event::QUERY, r.value, length, held_});
        data[0] = *kind_answer;
        return UsbResult::done(1);
    }
    if (r.direction == HOST_TO_DEVICE && r.value == PREPARE) {
        events_.push_back({Event::PREPARE, r.value, length, held_});
        return UsbResult::done(length);
    }
    return stall();
}

UsbResult EzusbChip::ezusb_anchor_download(uint16_t address, const uint8_t* data, size_t length,
                                           uint32_t /*timeout_ms*/) {
    // The end may equal the size: with 8192 bytes, one byte at 0x1FFF fits and two stall before
    // anything is copied.
    if (size_t{address} + length > memory_.size()) return stall();
    std::copy(data, data + length, memory_.begin() + address);
    highest_written_ = std::max(highest_written_, size_t{address} + length);
    events_.push_back({Event::WRITE, address, length, held_});
    // A write to a running chip is stored and logged but does not count as a load.
    if (held_) loaded_since_hold_ = true;
    return UsbResult::done(length);
}
