#include "usb_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "virtual_usb_bus.h"

namespace {
constexpr uint8_t REQUEST_GET_DESCRIPTOR = 6;
constexpr uint8_t STANDARD_DEVICE_TO_HOST = 0x80;
constexpr uint8_t DIRECTION_MASK = 0x80;

// Cuts the text to leave room for the terminator, which the returned length includes: "DSP boot"
// returns 9 with a 16-byte buffer, and 4 ("DSP" and the zero) with a 4-byte one.
UsbResult text_into(const std::string& text, char* name, size_t length) {
    if (length == 0) return UsbResult::done(0);
    size_t n = std::min(text.size(), length - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return UsbResult::done(n + 1);
}
}  // namespace

UsbModel::UsbModel(VirtualClock& clock, UsbDescriptorSet layout, std::set<UsbDriver> drivers)
    : clock_(clock), pipes_(clock), descriptors_(std::move(layout)), drivers_(std::move(drivers)) {}

UsbInterfaceClass UsbModel::interface_class() const {
    if (serves(UsbDriver::PRINTER_CLASS)) return UsbInterfaceClass::PRINTER;
    // A device on both the generic and EZ-USB drivers, such as TiDspCore, reports DEVICE here,
    // although listed_in also finds it under GENERIC.
    if (serves(UsbDriver::GENERIC) && !serves(UsbDriver::EZUSB)) return UsbInterfaceClass::GENERIC;
    return UsbInterfaceClass::DEVICE;
}

// Every device exposes the USB device class; the printer and generic classes
// come with their drivers.
bool UsbModel::listed_in(UsbInterfaceClass cls) const {
    switch (cls) {
        case UsbInterfaceClass::DEVICE: return true;
        case UsbInterfaceClass::PRINTER: return serves(UsbDriver::PRINTER_CLASS);
        case UsbInterfaceClass::GENERIC: return serves(UsbDriver::GENERIC);
    }
    return false;
}

UsbDeviceRecord UsbModel::record() const {
    UsbDeviceRecord r;
    if (hardware_id_readable) {
        char id[48];
        // Each field has four digits, so the text is always 30 characters plus the terminator and
        // fits the buffer.
        std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&REV_%04X", descriptors().vendor, descriptors().product,
                      descriptors().release);
        r.hardware_id = id;
    }
    return r;
}

void UsbModel::on_open(UsbDriver /*driver*/) {
    ++opens_;
    ++open_handles_;
}

UsbResult UsbModel::on_close(UsbDriver /*driver*/) {
    --open_handles_;
    return refuse_close ? stall() : UsbResult::done(0);
}

std::optional<UsbResult> UsbModel::intercept(UsbRequestKind kind, uint32_t timeout_ms) {
    requests_.push_back({clock_.now_us(), kind, false});
    for (ArmedFault& armed : faults_) {
        if (armed.fault.request != kind) continue;
        ++armed.seen;
        if (armed.fault.occurrence != 0 && armed.fault.occurrence != armed.seen) continue;
        requests_.back().faulted = true;
        on_fault(kind);
        if (armed.fault.kind == UsbFaultKind::TIME_OUT) {
            clock_.advance_ms(std::max<uint32_t>(timeout_ms, 1));
            return UsbResult::failed(UsbStatus::TIMED_OUT);
        }
        if (armed.fault.kind == UsbFaultKind::LEAVES) {
            leave_for(nullptr, 0);
            return UsbResult::failed(UsbStatus::DEVICE_GONE);
        }
        return stall();
    }
    return std::nullopt;
}

size_t UsbModel::count(UsbRequestKind kind) const {
    return static_cast<size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const UsbRequestEntry& e) { return e.kind == kind; }));
}

void UsbModel::leave_for(std::shared_ptr<UsbPeer> next, uint32_t delay_ms) {
    // A device that was never plugged in stays as it is, and next is dropped.
    if (bus_) bus_->replace(*this, std::move(next), delay_ms);
}

// Looks through all configurations and alternate settings, not just a selected one. The address
// includes the direction bit, so 0x01 and 0x81 are different endpoints.
bool UsbModel::endpoint_exists(uint8_t address, uint8_t attributes) const {
    for (const auto& c : descriptors().configurations) {
        for (const auto& i : c.interfaces) {
            for (const auto& e : i.endpoints) {
                if (e.address == address && e.attributes == attributes) return true;
            }
        }
    }
    return false;
}

UsbResult UsbModel::bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) {
    // A derived model has to override has_data_pipes to return true, or these two calls are not
    // served and leave no trace in pipes_.
    if (!has_data_pipes()) return not_served();
    return pipes_.read(buffer, length, timeout_ms);
}

UsbResult UsbModel::bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) {
    if (!has_data_pipes()) return not_served();
    return pipes_.write(buffer, length, timeout_ms, [this](const std::vector<uint8_t>& d) { on_bulk_out(d); });
}

UsbResult UsbModel::generic_driver_version(uint32_t& v) {
    v = driver_version;
    return UsbResult::done(sizeof v);
}

UsbResult UsbModel::generic_usbdi_version(uint32_t& v) {
    v = usbdi_version;
    return UsbResult::done(sizeof v);
}

UsbResult UsbModel::generic_alt_setting(uint8_t& s) {
    s = alternate_setting;
    return UsbResult::done(1);
}

UsbResult UsbModel::generic_device_address(uint8_t& a) {
    a = bus_ ? bus_->usb_address(*this) : 0;
    return UsbResult::done(1);
}

UsbResult UsbModel::generic_device_name(char* name, size_t length) {
    char text[32];
    std::snprintf(text, sizeof text, "\\Device\\USBDEV-%04X-%04X", descriptors().vendor, descriptors().product);
    return text_into(text, name, length);
}

UsbResult UsbModel::generic_friendly_name(char* name, size_t length) {
    return text_into(descriptors().product_name, name, length);
}

UsbResult UsbModel::generic_control_transfer(const UsbSetup& setup, uint8_t* data, size_t length,
                                             uint32_t /*timeout_ms*/) {
    control_requests_.push_back(setup);
    if (setup.request_type != STANDARD_DEVICE_TO_HOST || setup.request != REQUEST_GET_DESCRIPTOR) return stall();
    auto d = descriptor_for(descriptors(), setup.value, setup.index);
    if (!d) return stall();
    // A short buffer gets the start of the descriptor, not an error. Hosts rely on this to read
    // the first 9 bytes of a configuration, learn its total length and then ask for all of it.
    size_t n = std::min(length, d->size());
    std::memcpy(data, d->data(), n);
    return UsbResult::done(n);
}

UsbResult UsbModel::generic_endpoint_transfer(uint8_t endpoint, UsbTransferMode mode, uint8_t* data, size_t length,
                                              uint32_t timeout_ms) {
    endpoint_transfers_.push_back({endpoint, mode, length, timeout_ms});
    bool in = (endpoint & DIRECTION_MASK) != 0;
    // Interrupt endpoints are accepted as well and use the same pipes_, so two IN endpoints would
    // take answers from the same queue.
    if (!endpoint_exists(endpoint, USB_ATTR_BULK) && !endpoint_exists(endpoint, USB_ATTR_INTERRUPT)) return stall();
    if (in) return pipes_.read(data, length, timeout_ms);
    return pipes_.write(data, length, timeout_ms, [this](const std::vector<uint8_t>& d) { on_bulk_out(d); });
}

UsbResult UsbModel::generic_abort_pipe(uint8_t endpoint) {
    // The abort is only recorded; answers already queued in pipes_ stay there for the next read.
    aborted_pipes_.push_back(endpoint);
    return UsbResult::done(0);
}
