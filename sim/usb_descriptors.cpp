/*
 * A UsbDescriptorSet becomes the bytes a USB host reads. descriptor_for splits the request value
 * into type and number and picks the builder; a configuration or string that the set lacks gives
 * nothing, which UsbModel answers with a stall. The string numbers written into the device
 * descriptor are the ones string_descriptor resolves, so the two must change together.
 */
#include "usb_descriptors.h"

namespace {
constexpr uint8_t DEVICE_LENGTH = 18;
constexpr uint8_t CONFIGURATION_LENGTH = 9;
constexpr uint8_t INTERFACE_LENGTH = 9;
constexpr uint8_t ENDPOINT_LENGTH = 7;
constexpr uint8_t MANUFACTURER_INDEX = 1;
constexpr uint8_t PRODUCT_INDEX = 2;
constexpr uint8_t SERIAL_INDEX = 3;

// USB sends 16-bit fields low byte first: 0x0110 becomes 10 01.
void put16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v & 0xFF));
    d.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

std::vector<uint8_t> device_descriptor(const UsbDescriptorSet& s) {
    std::vector<uint8_t> d = {DEVICE_LENGTH, usb_descriptor::DEVICE};
    put16(d, s.usb_version);
    d.insert(d.end(), {s.cls, s.subclass, s.protocol, s.max_packet0});
    put16(d, s.vendor);
    put16(d, s.product);
    put16(d, s.release);
    d.push_back(s.string_index(s.manufacturer, MANUFACTURER_INDEX));
    d.push_back(s.string_index(s.product_name, PRODUCT_INDEX));
    d.push_back(s.string_index(s.serial_number, SERIAL_INDEX));
    d.push_back(static_cast<uint8_t>(s.configurations.size()));
    return d;
}

std::optional<std::vector<uint8_t>> configuration_descriptor(const UsbDescriptorSet& s, uint8_t index) {
    // The index is a position counted from 0, not the configuration's own value, which is 1 by
    // default.
    if (index >= s.configurations.size()) return std::nullopt;
    const UsbConfigurationLayout& c = s.configurations[index];
    std::vector<uint8_t> body;
    uint8_t interface_numbers = 0;
    for (const UsbInterfaceLayout& i : c.interfaces) {
        // Alternate settings share one interface number, so only alternate 0 is counted: an
        // interface with alternates 0 and 1 adds two descriptors but counts once.
        if (i.alternate == 0) ++interface_numbers;
        body.insert(body.end(), {INTERFACE_LENGTH, usb_descriptor::INTERFACE, i.number, i.alternate,
                                 static_cast<uint8_t>(i.endpoints.size()), i.cls, i.subclass, i.protocol, 0});
        for (const auto& extra : i.class_specific) body.insert(body.end(), extra.begin(), extra.end());
        for (const UsbEndpointLayout& e : i.endpoints) {
            body.insert(body.end(), {ENDPOINT_LENGTH, usb_descriptor::ENDPOINT, e.address, e.attributes});
            put16(body, e.max_packet);
            body.push_back(e.interval);
        }
    }
    std::vector<uint8_t> d = {CONFIGURATION_LENGTH, usb_descriptor::CONFIGURATION};
    // The total includes this header, so the body has to be built first. One interface with two
    // endpoints and no extras gives 9 + 9 + 2 * 7 = 32.
    put16(d, static_cast<uint16_t>(CONFIGURATION_LENGTH + body.size()));
    d.insert(d.end(), {interface_numbers, c.value, 0, c.attributes, c.max_power});
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

std::optional<std::vector<uint8_t>> string_descriptor(const UsbDescriptorSet& s, uint8_t index, uint16_t language) {
    if (s.languages.empty()) return std::nullopt;
    std::vector<uint8_t> d = {0, usb_descriptor::STRING};
    // String 0 lists the languages, so the language asked for is ignored here.
    if (index == 0) {
        for (uint16_t l : s.languages) put16(d, l);
    } else {
        bool listed = false;
        for (uint16_t l : s.languages) listed = listed || l == language;
        const std::string* text = index == MANUFACTURER_INDEX ? &s.manufacturer
                                  : index == PRODUCT_INDEX    ? &s.product_name
                                  : index == SERIAL_INDEX     ? &s.serial_number
                                                              : nullptr;
        if (!listed || !text || text->empty()) return std::nullopt;
        for (char c : *text) put16(d, static_cast<uint8_t>(c));  // plain ASCII as UTF-16LE
    }
    // The size fills the placeholder set above: "DSP boot" has 8 characters, so 2 + 2 * 8 = 18.
    // One byte holds it, which limits a text to 126 characters.
    d[0] = static_cast<uint8_t>(d.size());
    return d;
}

std::optional<std::vector<uint8_t>> descriptor_for(const UsbDescriptorSet& s, uint16_t value, uint16_t index) {
    uint8_t type = static_cast<uint8_t>(value >> 8);
    uint8_t number = static_cast<uint8_t>(value & 0xFF);
    switch (type) {
        case usb_descriptor::DEVICE: return device_descriptor(s);
        case usb_descriptor::CONFIGURATION: return configuration_descriptor(s, number);
        // Only strings use the index field, as the language: value 0x0302 with index 0x0409 asks
        // for the product name in US English.
        case usb_descriptor::STRING: return string_descriptor(s, number, index);
        default: return std::nullopt;
    }
}
