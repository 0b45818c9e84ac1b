// The USB device object: devices on the generic driver counted and opened by
// index, their descriptors read, the current configuration's interface and
// its endpoints set up for transfers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "usb/usb_configuration.h"
#include "usb/usb_endpoints.h"

inline constexpr uint32_t DIRECT_TRANSFER_MIN_DRIVER = 0x01050500;
inline constexpr size_t MAX_CONFIGURATIONS = 2;
inline constexpr size_t USB_TEXT_FIELD = 256;
inline constexpr size_t DEVICE_PATH_FIELD = 256;  // with its terminating zero
inline constexpr size_t DEVICE_DESCRIPTOR_LENGTH = 18;
inline constexpr uint16_t LANGUAGE_ENGLISH_US = 0x0409;
inline constexpr uint32_t DESCRIPTOR_READ_TIMEOUT_MS = 5000;
inline constexpr uint8_t ALT_SETTING_UNKNOWN = 0xFF;
inline constexpr char CLOSE_FAILED_TEXT[] = "Failed to close handle to driver.";

// What close raises when the system would not let the device go.
class UsbDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UsbDevice {
public:
    UsbDevice(UsbInterfaceClass interface_class, bool open_first);
    // Closes; a close that fails is reported on the console, never thrown from here.
    ~UsbDevice();
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    // Devices exposing the interface class (at most 255); also kept.
    uint8_t device_count();
    // Opens the index-th device (closing the one open before); true when it
    // opened and has a configuration with an interface.
    bool open(uint8_t index);
    // Throws UsbDeviceError(CLOSE_FAILED_TEXT) when the system would not let
    // the device go; everything is cleared either way.
    void close();
    // close, with a failure put on the console instead of thrown.
    void close_reporting();
    bool is_open() const { return handle_ != nullptr; }

    uint16_t vendor() const { return vendor_id; }
    uint16_t product() const { return product_id; }

    // Endpoint links into the current interface; null when it has none.
    UsbEndpoint* iso_in = nullptr;
    UsbEndpoint* iso_out = nullptr;
    UsbEndpoint* bulk_in = nullptr;
    UsbEndpoint* bulk_out = nullptr;
    UsbEndpoint* interrupt_in = nullptr;
    UsbEndpoint* interrupt_out = nullptr;

    uint16_t language_id = 0;
    UsbStatus last_request_status = UsbStatus::OK;  // of the last control request
    uint32_t driver_version = 0;
    uint32_t usbdi_version = 0;
    // Raw UTF-16LE characters of the string descriptors, zero-filled; the
    // driver's names as it gives them.
    std::array<uint8_t, USB_TEXT_FIELD> device_name{};
    std::array<uint8_t, USB_TEXT_FIELD> friendly_name{};
    std::array<uint8_t, USB_TEXT_FIELD> manufacturer{};
    std::array<uint8_t, USB_TEXT_FIELD> product_text{};
    std::array<uint8_t, USB_TEXT_FIELD> serial_number{};
    std::string device_path;  // as opened, kept to the field's size

    uint16_t usb_version = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint8_t device_address = 0;
    uint8_t device_class = 0;
    uint8_t device_subclass = 0;
    uint8_t device_protocol = 0;
    uint8_t max_packet_size0 = 0;
    uint16_t device_release = 0;

    uint8_t configuration_value = 0;
    uint8_t configuration_attributes = 0;
    uint8_t max_power = 0;
    uint8_t interface_class = 0;
    uint8_t interface_subclass = 0;
    uint8_t interface_protocol = 0;

    uint32_t bytes_returned = 0;  // by the last driver request
    std::array<uint8_t, DEVICE_DESCRIPTOR_LENGTH> device_descriptor{};
    std::array<std::vector<uint8_t>, MAX_CONFIGURATIONS> configuration_descriptors;
    std::array<std::unique_ptr<UsbConfiguration>, MAX_CONFIGURATIONS> configurations;

    uint8_t count = 0;
    uint8_t interface_count = 0;
    uint8_t interface_object_count = 0;
    uint8_t configuration_count = 0;
    uint8_t current_device = 0;
    uint8_t current_configuration = 0;
    uint8_t first_interface = 0;
    uint8_t current_interface = 0;
    UsbInterface* active_interface = nullptr;  // the current one

private:
    UsbResult control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      size_t length);
    // A descriptor read in two steps: its first bytes to learn its length, then whole.
    std::vector<uint8_t> read_descriptor(uint8_t type, uint8_t index, uint16_t language, size_t first_step,
                                         size_t length_at);
    void read_string(uint8_t string_index, std::array<uint8_t, USB_TEXT_FIELD>& field);
    void choose_language();
    void ask_name(UsbResult (UsbGenericFacet::*request)(char*, size_t), std::array<uint8_t, USB_TEXT_FIELD>& field);
    void ask_driver();
    bool make_current();
    void clear();

    UsbInterfaceClass class_;
    std::unique_ptr<UsbHandle> handle_;
    UsbGenericFacet* driver_ = nullptr;
    std::unique_ptr<ControlEndpoint> control_endpoint_;
};
