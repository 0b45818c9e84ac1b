// A device's descriptor set as the device keeps it, and the bytes that
// GET_DESCRIPTOR answers with: device, configuration (with its interfaces,
// any class-specific descriptors and the endpoints), string descriptors in
// each listed language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace usb_descriptor {
inline constexpr uint8_t DEVICE = 1;
inline constexpr uint8_t CONFIGURATION = 2;
inline constexpr uint8_t STRING = 3;
inline constexpr uint8_t INTERFACE = 4;
inline constexpr uint8_t ENDPOINT = 5;
}  // namespace usb_descriptor

inline constexpr uint8_t USB_ATTR_CONTROL = 0;
inline constexpr uint8_t USB_ATTR_ISOCHRONOUS = 1;
inline constexpr uint8_t USB_ATTR_BULK = 2;
inline constexpr uint8_t USB_ATTR_INTERRUPT = 3;
inline constexpr uint8_t USB_CLASS_PRINTER = 0x07;
inline constexpr uint8_t USB_CLASS_VENDOR = 0xFF;
inline constexpr uint16_t USB_LANGUAGE_US_ENGLISH = 0x0409;

inline constexpr uint16_t USB_FULL_SPEED_PACKET = 64;

struct UsbEndpointLayout {
    uint8_t address = 0;  // with the direction bit
    uint8_t attributes = USB_ATTR_BULK;
    uint16_t max_packet = USB_FULL_SPEED_PACKET;
    uint8_t interval = 0;
};

struct UsbInterfaceLayout {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t cls = USB_CLASS_VENDOR;
    uint8_t subclass = 0;
    uint8_t protocol = 0;
    // Descriptors that sit between the interface descriptor and its endpoints.
    std::vector<std::vector<uint8_t>> class_specific;
    std::vector<UsbEndpointLayout> endpoints;
};

struct UsbConfigurationLayout {
    uint8_t value = 1;
    uint8_t attributes = 0x80;  // bus powered
    uint8_t max_power = 50;     // in units of 2 mA
    std::vector<UsbInterfaceLayout> interfaces;
};

struct UsbDescriptorSet {
    uint16_t usb_version = 0x0110;
    uint8_t cls = 0;
    uint8_t subclass = 0;
    uint8_t protocol = 0;
    uint8_t max_packet0 = USB_FULL_SPEED_PACKET;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t release = 0x0100;
    std::string manufacturer;
    std::string product_name;
    std::string serial_number;
    // Listed in string descriptor 0; none: the device has no strings.
    std::vector<uint16_t> languages = {USB_LANGUAGE_US_ENGLISH};
    std::vector<UsbConfigurationLayout> configurations;

    // One configuration of one interface.
    void single_interface(const UsbInterfaceLayout& i) {
        configurations = {UsbConfigurationLayout{}};
        configurations[0].interfaces = {i};
    }

    // String indexes in the device descriptor: 1, 2, 3 for the texts given, 0 for none.
    uint8_t string_index(const std::string& text, uint8_t index) const {
        return text.empty() || languages.empty() ? 0 : index;
    }
};

std::vector<uint8_t> device_descriptor(const UsbDescriptorSet& layout);
// The whole configuration (wTotalLength bytes); nothing for an index past the last.
std::optional<std::vector<uint8_t>> configuration_descriptor(const UsbDescriptorSet& layout, uint8_t index);
// String 0 (the languages) or a text in a listed language; nothing otherwise.
std::optional<std::vector<uint8_t>> string_descriptor(const UsbDescriptorSet& layout, uint8_t index, uint16_t language);
// The descriptor a GET_DESCRIPTOR with this value (type << 8 | index) and index field asks for.
std::optional<std::vector<uint8_t>> descriptor_for(const UsbDescriptorSet& layout, uint16_t value, uint16_t index);
