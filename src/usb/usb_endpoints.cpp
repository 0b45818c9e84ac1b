/*
 * Runs transfers on one endpoint in two halves: a begin step sends the request to the driver, and
 * finish_transfer stores status, system error and byte count in the object. Data goes direct or
 * buffered by the direct flag; a control transfer builds its setup packet from the endpoint's
 * fields, which must be set beforehand.
 */
#include "usb/usb_endpoints.h"

namespace {
constexpr uint16_t PACKET_SIZE_MASK = 0x07FF;
constexpr int EXTRA_PACKETS_SHIFT = 11;
constexpr uint16_t EXTRA_PACKETS_MASK = 0x03;
constexpr int REQUEST_DIRECTION_SHIFT = 7;
constexpr int REQUEST_TYPE_SHIFT = 5;
}  // namespace

UsbEndpoint::UsbEndpoint(UsbGenericFacet* d, const uint8_t* descriptor) : driver(d) {
    // Without a descriptor the fields keep their defaults, and the creator fills in what it needs.
    if (!descriptor) return;
    // The descriptor's fields in their order.
    length = descriptor[0];
    type = descriptor[1];
    address = descriptor[2];
    attributes = descriptor[3];
    uint16_t w = descriptor_u16(descriptor + 4);
    // Bits 11 and 12 count extra packets: 0x1400 holds 2 extra and size 1024, so 3 packets and
    // 3072 bytes.
    packets_per_frame = static_cast<uint16_t>(((w >> EXTRA_PACKETS_SHIFT) & EXTRA_PACKETS_MASK) + 1);
    max_packet_size = static_cast<uint16_t>((w & PACKET_SIZE_MASK) * packets_per_frame);
    interval = descriptor[6];
    direction = (address & USB_DIRECTION_IN) ? 1 : 0;
}

bool UsbEndpoint::transfer(uint8_t* buffer, uint32_t& asked, uint8_t* /*packet_records*/) {
    UsbResult r = begin_transfer(buffer, asked);
    return finish_transfer(r, asked);
}

UsbResult UsbEndpoint::begin_direct(uint8_t* buffer, size_t n) {
    return driver->endpoint_transfer(address, UsbTransferMode::DIRECT, buffer, n, timeout_ms);
}

UsbResult UsbEndpoint::begin_buffered(uint8_t* buffer, size_t n) {
    return driver->endpoint_transfer(address, UsbTransferMode::BUFFERED, buffer, n, timeout_ms);
}

UsbResult UsbEndpoint::begin_data(uint8_t* buffer, size_t n) {
    if (!driver) return UsbResult::failed(UsbStatus::NOT_SERVED);
    return direct ? begin_direct(buffer, n) : begin_buffered(buffer, n);
}

bool UsbEndpoint::finish_transfer(const UsbResult& r, uint32_t& n) {
    last_status = r.status;
    last_error = r.os_error;
    bytes_moved = static_cast<uint32_t>(r.count);
    // In transfer this is the caller's asked: the size wanted goes in, the bytes moved come back,
    // after a failure too.
    n = bytes_moved;
    return r.ok();
}

UsbResult ControlEndpoint::begin_transfer(uint8_t* buffer, size_t n) {
    if (!driver) return UsbResult::failed(UsbStatus::NOT_SERVED);
    UsbSetup setup;
    // Direction 1, type 2 and target 0 give 0x80 | 0x40 = 0xC0.
    setup.request_type = static_cast<uint8_t>((request_direction << REQUEST_DIRECTION_SHIFT) |
                                              (request_type << REQUEST_TYPE_SHIFT) | target);
    setup.request = request;
    setup.value = value;
    setup.index = index;
    return driver->control_transfer(setup, buffer, n, timeout_ms);
}
