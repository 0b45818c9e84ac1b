// The USB device walk and open over libusb-1.0. Every walk takes libusb's
// device list anew, so a count reflects what is plugged in now.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "platform/native_platform.h"
#include "platform/port_confinement.h"
#include "platform/posix/usb_libusb.h"
#include "platform/usb_rules_advice.h"

namespace {
constexpr uint16_t EZUSB_DRIVER_VENDORS[] = {0x0547, 0x04B4, 0x0451};
constexpr uint8_t EZUSB_DATA_INTERFACE = 0;
// USB allows at most seven tiers of hubs below the root.
constexpr int PORT_PATH_MAX = 7;

struct UsbIdentity {
    uint16_t vendor;
    uint16_t product;  // ANY_PRODUCT: every product of the vendor
};
constexpr uint16_t ANY_PRODUCT = 0;
// What the rules file grants the seated user; its advice helps with these only.
constexpr UsbIdentity RULES_FILE_GRANTS[] = {
    {0x0F0F, ANY_PRODUCT}, {0x0547, 0x2131}, {0x0547, 0x2235}, {0x0547, 0x1002}, {0x04B4, 0x6473}, {0x0451, 0x9001},
};

// libusb's device list, freed (and its devices unreferenced) on every way out.
class DeviceList {
public:
    explicit DeviceList(libusb_context* context) {
        ssize_t n = libusb_get_device_list(context, &list_);
        count_ = n < 0 ? 0 : static_cast<size_t>(n);
        ok_ = n >= 0;
    }
    ~DeviceList() {
        if (list_) libusb_free_device_list(list_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    bool ok() const { return ok_; }
    libusb_device* const* begin() const { return list_; }
    libusb_device* const* end() const { return list_ + count_; }

private:
    libusb_device** list_ = nullptr;
    size_t count_ = 0;
    bool ok_ = false;
};

struct Placed {
    libusb_device* device;
    uint8_t bus;
    std::vector<uint8_t> ports;
};

// The devices in the system's order: by bus, then by port path.
std::vector<Placed> placed_devices(const DeviceList& list) {
    std::vector<Placed> placed;
    for (libusb_device* d : list) {
        uint8_t ports[PORT_PATH_MAX];
        int n = libusb_get_port_numbers(d, ports, PORT_PATH_MAX);
        placed.push_back({d, libusb_get_bus_number(d), std::vector<uint8_t>(ports, ports + std::max(n, 0))});
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placed& a, const Placed& b) { return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports); });
    return placed;
}

// "usb:BUS:PORT.PORT..." reaches the device in that place again.
std::string path_of(const Placed& p) {
    std::string path = "usb:" + std::to_string(p.bus) + ":";
    for (size_t i = 0; i < p.ports.size(); ++i) {
        if (i) path += '.';
        path += std::to_string(p.ports[i]);
    }
    return path;
}

std::string hardware_id_of(const libusb_device_descriptor& d) {
    char text[48];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&REV_%04X", d.idVendor, d.idProduct, d.bcdDevice);
    return text;
}

bool served_by_ezusb_driver(uint16_t vendor) {
    return std::find(std::begin(EZUSB_DRIVER_VENDORS), std::end(EZUSB_DRIVER_VENDORS), vendor) !=
           std::end(EZUSB_DRIVER_VENDORS);
}

UsbOpenResult refused(UsbStatus status, std::string advice = {}) {
    return {status, nullptr, std::move(advice)};
}

bool granted_by_rules_file(const libusb_device_descriptor& d) {
    return std::any_of(std::begin(RULES_FILE_GRANTS), std::end(RULES_FILE_GRANTS), [&](const UsbIdentity& g) {
        return g.vendor == d.idVendor && (g.product == ANY_PRODUCT || g.product == d.idProduct);
    });
}

// Only a unit the rules file covers is told to install it: the device-object
// search opens every device, hubs and the operator's other devices included.
UsbOpenResult no_access(const libusb_device_descriptor& d, const std::string& path) {
    if (!granted_by_rules_file(d)) return refused(UsbStatus::NO_ACCESS);
    return refused(UsbStatus::NO_ACCESS, "No permission to open the USB device at " + path + ": " +
                                             usb_rules_fix(native_platform().usb_rules_file()) + ".");
}
}  // namespace

libusb_context* usb_context() {
    static libusb_context* context = nullptr;
    if (!context && libusb_init(&context) != LIBUSB_SUCCESS) context = nullptr;
    return context;
}

UsbStatus usb_status_of(int libusb_result) {
    if (libusb_result >= 0) return UsbStatus::OK;
    switch (libusb_result) {
        case LIBUSB_ERROR_TIMEOUT: return UsbStatus::TIMED_OUT;
        case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::DEVICE_GONE;
        default: return UsbStatus::REQUEST_FAILED;
    }
}

const UsbEndpointInfo* UsbInterfaceInfo::first(uint8_t type, bool in) const {
    for (const UsbEndpointInfo& e : endpoints) {
        if (e.transfer_type() == type && e.is_in() == in) return &e;
    }
    return nullptr;
}

std::vector<UsbInterfaceInfo> usb_interfaces_of(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    libusb_device_descriptor d{};
    // With a single configuration the active one is that one (or none, which
    // also means the first): libusb has it in memory, no need to ask the system.
    bool single = libusb_get_device_descriptor(device, &d) == LIBUSB_SUCCESS && d.bNumConfigurations == 1;
    if ((single || libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return {};
    }
    std::vector<UsbInterfaceInfo> interfaces;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& group = config->interface[i];
        for (int a = 0; a < group.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = group.altsetting[a];
            if (alt.bAlternateSetting != 0) continue;
            UsbInterfaceInfo info;
            info.number = alt.bInterfaceNumber;
            info.interface_class = alt.bInterfaceClass;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                info.endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
            }
            interfaces.push_back(std::move(info));
        }
    }
    libusb_free_config_descriptor(config);
    return interfaces;
}

const UsbInterfaceInfo* usb_printer_interface(const std::vector<UsbInterfaceInfo>& interfaces) {
    for (const UsbInterfaceInfo& i : interfaces) {
        if (i.interface_class == USB_CLASS_PRINTER_INTERFACE) return &i;
    }
    return nullptr;
}

const UsbInterfaceInfo* usb_interface_numbered(const std::vector<UsbInterfaceInfo>& interfaces, uint8_t number) {
    for (const UsbInterfaceInfo& i : interfaces) {
        if (i.number == number) return &i;
    }
    return nullptr;
}

UsbListStatus NativePlatform::usb_list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    if (!usb_allowed()) return UsbListStatus::NO_USB;
    libusb_context* context = usb_context();
    if (!context) return UsbListStatus::NO_USB;
    DeviceList list(context);
    if (!list.ok()) return UsbListStatus::NO_LIST;
    for (const Placed& p : placed_devices(list)) {
        if (cls == UsbInterfaceClass::PRINTER && !usb_printer_interface(usb_interfaces_of(p.device))) continue;
        libusb_device_descriptor descriptor{};
        UsbDeviceRecord record;
        if (libusb_get_device_descriptor(p.device, &descriptor) == LIBUSB_SUCCESS) {
            record.hardware_id = hardware_id_of(descriptor);
        }
        record.path = path_of(p);
        record.bus_number = p.bus - 1;
        record.address = libusb_get_port_number(p.device);
        devices.push_back(std::move(record));
    }
    return UsbListStatus::LISTED;
}

UsbOpenResult NativePlatform::usb_open(UsbDriver driver, const std::string& path) {
    if (!usb_allowed()) return refused(UsbStatus::NOT_SERVED);
    libusb_context* context = usb_context();
    if (!context) return refused(UsbStatus::NOT_SERVED);
    DeviceList list(context);
    if (!list.ok()) return refused(UsbStatus::REQUEST_FAILED);
    libusb_device* device = nullptr;
    for (const Placed& p : placed_devices(list)) {
        if (path_of(p) != path) continue;
        device = p.device;
        break;
    }
    if (!device) return refused(UsbStatus::DEVICE_GONE);

    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return refused(UsbStatus::REQUEST_FAILED);
    std::vector<UsbInterfaceInfo> interfaces = usb_interfaces_of(device);
    const UsbInterfaceInfo* data = nullptr;
    switch (driver) {
        case UsbDriver::PRINTER_CLASS:
            data = usb_printer_interface(interfaces);
            if (!data) return refused(UsbStatus::NOT_SERVED);
            break;
        case UsbDriver::EZUSB:
            data = usb_interface_numbered(interfaces, EZUSB_DATA_INTERFACE);
            if (!served_by_ezusb_driver(descriptor.idVendor) || !data) return refused(UsbStatus::NOT_SERVED);
            break;
        case UsbDriver::GENERIC:
            // Claims nothing until a transfer needs the interface.
            data = usb_interface_numbered(interfaces, EZUSB_DATA_INTERFACE);
            break;
    }

    libusb_device_handle* handle = nullptr;
    int r = libusb_open(device, &handle);
    if (r == LIBUSB_ERROR_ACCESS) return no_access(descriptor, path);
    if (r != LIBUSB_SUCCESS) return refused(usb_status_of(r));
    // usblp claims printers: it is set aside while the handle is open and given
    // back when it closes. The chips have no driver of the system's to set aside.
    if (driver == UsbDriver::PRINTER_CLASS) libusb_set_auto_detach_kernel_driver(handle, 1);
    if (driver != UsbDriver::GENERIC) {
        r = libusb_claim_interface(handle, data->number);
        if (r != LIBUSB_SUCCESS) {
            libusb_close(handle);
            if (r == LIBUSB_ERROR_ACCESS) return no_access(descriptor, path);
            return refused(usb_status_of(r));
        }
    }
    int data_interface = data ? data->number : -1;
    return {UsbStatus::OK, usb_libusb_handle(driver, handle, path, std::move(interfaces), data_interface), {}};
}

// libusb reaches every chip by its listed path; there is no instance naming.
bool NativePlatform::usb_ezusb_by_instance_name() {
    return false;
}
