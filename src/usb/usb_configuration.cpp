/*
 * Parses a configuration descriptor set into interface and endpoint objects. UsbConfiguration
 * steps through the set by each descriptor's length byte and hands interface descriptors to
 * UsbInterface, which takes the endpoints behind them. The consumed field tells the outer walk
 * where to go on. A malformed length ends a walk and keeps what was parsed so far.
 */
#include "usb/usb_configuration.h"

#include <algorithm>

namespace {
constexpr size_t DESCRIPTOR_HEADER = 2;  // bLength, bDescriptorType
constexpr size_t ENDPOINT_DESCRIPTOR_LENGTH = 7;
constexpr size_t INTERFACE_DESCRIPTOR_LENGTH = 9;
}  // namespace

std::unique_ptr<UsbEndpoint> make_endpoint(UsbGenericFacet* driver, const uint8_t* d) {
    switch (d[3]) {  // bmAttributes
        case ENDPOINT_CONTROL: return std::make_unique<ControlEndpoint>(driver, d);
        case ENDPOINT_ISOCHRONOUS: return std::make_unique<IsocEndpoint>(driver, d);
        case ENDPOINT_BULK: return std::make_unique<BulkEndpoint>(driver, d);
        case ENDPOINT_INTERRUPT: return std::make_unique<InterruptEndpoint>(driver, d);
        default: return nullptr;
    }
}

UsbInterface::UsbInterface(UsbGenericFacet* driver, const uint8_t* d, size_t available) {
    if (available < INTERFACE_DESCRIPTOR_LENGTH || d[0] < INTERFACE_DESCRIPTOR_LENGTH) {
        // The fields stay zero, but at least 2 bytes count as consumed so that the caller's walk
        // moves on.
        consumed = static_cast<uint16_t>(std::max<size_t>(d[0], DESCRIPTOR_HEADER));
        return;
    }
    // The descriptor's fields in their order.
    length = d[0];
    type = d[1];
    interface_number = d[2];
    alternate_setting = d[3];
    // Slot 0 is reserved, which leaves 15 of the 16 slots for endpoints.
    endpoint_count = std::min<uint8_t>(d[4], ENDPOINT_SLOTS - 1);
    interface_class = d[5];
    interface_subclass = d[6];
    interface_protocol = d[7];
    string_index = d[8];

    size_t at = length;
    size_t taken = 0;
    size_t foreign = 0;
    // Descriptors the device sends are checked before they are read: a length
    // below the header or past the end ends the walk, so does the next interface.
    while (taken < endpoint_count && at + DESCRIPTOR_HEADER <= available) {
        const uint8_t* e = d + at;
        if (e[0] < DESCRIPTOR_HEADER || at + e[0] > available || e[1] == INTERFACE_DESCRIPTOR_TYPE) break;
        if (e[1] == ENDPOINT_DESCRIPTOR_TYPE && e[0] >= ENDPOINT_DESCRIPTOR_LENGTH) {
            std::unique_ptr<UsbEndpoint> endpoint = make_endpoint(driver, e);
            // Slots fill from 1 in descriptor order, not by endpoint address. A null from
            // make_endpoint still uses up a slot, so readers must expect gaps. Moving the owner
            // into owned_ does not move the object, so the raw pointer stays valid.
            endpoints[++taken] = endpoint.get();
            if (endpoint) owned_.push_back(std::move(endpoint));
        } else if (++foreign > MAX_FOREIGN_DESCRIPTORS) {
            // Twelve other descriptors are passed over; the thirteenth ends the walk and is left
            // for the caller, since at has not moved past it.
            break;
        }
        at += e[0];
    }
    consumed = static_cast<uint16_t>(at);
}

UsbConfiguration::UsbConfiguration(UsbGenericFacet* driver, const uint8_t* set, size_t n) {
    if (n < CONFIGURATION_DESCRIPTOR_LENGTH) return;
    // The descriptor's fields in their order.
    length = set[0];
    type = set[1];
    total_length = descriptor_u16(set + 2);
    interface_count = set[4];
    configuration_value = set[5];
    string_index = set[6];
    attributes = set[7];
    max_power = set[8];

    // The device's claimed total may exceed the bytes at hand, so the smaller one bounds the walk.
    size_t end = std::min<size_t>(total_length, n);
    size_t at = std::max<size_t>(length, DESCRIPTOR_HEADER);
    while (at + DESCRIPTOR_HEADER <= end) {
        const uint8_t* d = set + at;
        if (d[0] < DESCRIPTOR_HEADER || at + d[0] > end) break;
        // Once eight objects exist, further interface descriptors are stepped over like unknown
        // ones.
        if (d[1] == INTERFACE_DESCRIPTOR_TYPE && interface_object_count < MAX_INTERFACE_OBJECTS) {
            auto iface = std::make_unique<UsbInterface>(driver, d, end - at);
            at += iface->consumed;
            interfaces[interface_object_count++] = std::move(iface);
        } else {
            at += d[0];
        }
    }
    for (size_t i = 0; i < interface_object_count; ++i) {
        // Each interface counts itself: numbers 0, 1, 1 give counts 1, 2, 2. This needs the
        // finished list, so it follows the walk.
        uint8_t same = 0;
        for (size_t j = 0; j < interface_object_count; ++j) {
            if (interfaces[j]->interface_number == interfaces[i]->interface_number) ++same;
        }
        interfaces[i]->same_number_count = same;
    }
}
