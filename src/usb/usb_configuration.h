// A configuration descriptor set read from a device, as the USB device object
// keeps it: one UsbInterface per interface descriptor (per alternate setting)
// with one endpoint object per endpoint descriptor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "usb/usb_endpoints.h"

inline constexpr size_t MAX_INTERFACE_OBJECTS = 8;
inline constexpr size_t ENDPOINT_SLOTS = 16;  // slot 0 is the control endpoint
inline constexpr size_t MAX_FOREIGN_DESCRIPTORS = 12;
inline constexpr uint8_t CONFIGURATION_DESCRIPTOR_TYPE = 2;
inline constexpr uint8_t INTERFACE_DESCRIPTOR_TYPE = 4;
inline constexpr size_t CONFIGURATION_DESCRIPTOR_LENGTH = 9;

class UsbInterface {
public:
    // From the interface descriptor at the start of bytes, taking the
    // endpoint descriptors behind it (at most available bytes).
    UsbInterface(UsbGenericFacet* driver, const uint8_t* bytes, size_t available);

    // Non-owning slots; slot 0 is set to the device's control endpoint when
    // the interface is made current.
    std::array<UsbEndpoint*, ENDPOINT_SLOTS> endpoints{};
    uint8_t length = 0;
    uint8_t type = 0;
    uint8_t interface_number = 0;
    uint8_t alternate_setting = 0;
    uint8_t endpoint_count = 0;
    uint8_t interface_class = 0;
    uint8_t interface_subclass = 0;
    uint8_t interface_protocol = 0;
    uint8_t string_index = 0;
    uint8_t same_number_count = 0;  // interface objects of the configuration with this number
    uint16_t consumed = 0;          // bytes of the descriptors it took, its own included

private:
    std::vector<std::unique_ptr<UsbEndpoint>> owned_;
};

class UsbConfiguration {
public:
    UsbConfiguration(UsbGenericFacet* driver, const uint8_t* set, size_t length);

    std::array<std::unique_ptr<UsbInterface>, MAX_INTERFACE_OBJECTS> interfaces;
    uint8_t length = 0;
    uint8_t type = 0;
    uint16_t total_length = 0;
    uint8_t interface_count = 0;
    uint8_t configuration_value = 0;
    uint8_t string_index = 0;
    uint8_t attributes = 0;
    uint8_t max_power = 0;
    uint8_t interface_object_count = 0;
};

// The endpoint object an endpoint descriptor becomes; null for attributes
// other than 0 to 3.
std::unique_ptr<UsbEndpoint> make_endpoint(UsbGenericFacet* driver, const uint8_t* descriptor);
