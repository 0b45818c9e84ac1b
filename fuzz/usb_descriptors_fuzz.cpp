// The USB device object opening a device whose descriptors are any bytes:
// device, string and configuration descriptors of any length, with interface
// and endpoint descriptors that may lie about theirs. Everything it keeps lies
// within what it read, every endpoint it links is of the kind and direction of
// its link and belongs to the current interface, and closing clears it all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "usb/usb_device_object.h"

namespace {
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t DEVICE_DESCRIPTOR_TYPE = 1;
constexpr uint8_t STRING_DESCRIPTOR_TYPE = 3;
// A descriptor request carries the type in the high byte of its value and the index in the low
// byte: 0x0201 asks for type 2, index 1.
constexpr unsigned DESCRIPTOR_TYPE_SHIFT = 8;
constexpr size_t SEGMENTS = 4;  // device descriptor, strings, configurations 0 and 1

// The input cut into segments, each led by its length byte (the last takes the rest).
struct Descriptors {
    // Configuration i is looked up at 2 + i, here and in the checks, so SEGMENTS must be at least
    // 2 + MAX_CONFIGURATIONS.
    std::vector<uint8_t> segment[SEGMENTS];
    uint8_t alt_setting = 0;
    uint32_t driver_version = 0;
};

// Input that runs out early leaves the remaining fields at their defaults and the remaining
// segments empty. The bytes 00 01 02 AA BB 00 01 CC DD give alternate setting 0, the
// direct-transfer driver version, then the segments AA BB, nothing, CC and DD.
Descriptors cut(const uint8_t* data, size_t size) {
    Descriptors d;
    size_t at = 0;
    if (at < size) d.alt_setting = data[at++];
    // The low bit alone decides, so both sides of the driver version test are reached by small
    // changes to the input.
    if (at < size) d.driver_version = data[at++] & 1 ? DIRECT_TRANSFER_MIN_DRIVER : 0;
    for (size_t s = 0; s < SEGMENTS && at < size; ++s) {
        size_t n = size - at;
        if (s + 1 < SEGMENTS) {
            size_t lead = data[at++];
            // The length byte may promise more than is left; clipping it keeps the copy below
            // inside the input.
            n = std::min(lead, size - at);
        }
        d.segment[s].assign(data + at, data + at + n);
        at += n;
    }
    return d;
}

// A device on the generic driver that answers every descriptor request from its segments.
class DescriptorDevice final : public UsbHandle, public UsbGenericFacet {
public:
    // Keeps a reference, so the descriptors must outlive the device.
    explicit DescriptorDevice(const Descriptors& d) : d_(d) {}
    UsbDriver driver() const override { return UsbDriver::GENERIC; }
    UsbResult bulk_read(uint8_t*, size_t, uint32_t) override { return UsbResult::failed(UsbStatus::NOT_SERVED); }
    UsbResult bulk_write(const uint8_t*, size_t, uint32_t) override { return UsbResult::failed(UsbStatus::NOT_SERVED); }
    UsbGenericFacet* generic() override { return this; }

    UsbResult driver_version(uint32_t& v) override {
        v = d_.driver_version;
        return UsbResult::done(sizeof v);
    }
    UsbResult usbdi_version(uint32_t& v) override { return driver_version(v); }
    UsbResult alt_setting(uint8_t& s) override {
        s = d_.alt_setting;
        return UsbResult::done(1);
    }
    UsbResult device_address(uint8_t& a) override {
        a = 1;
        return UsbResult::done(1);
    }
    UsbResult device_name(char* name, size_t length) override { return give(name, length); }
    UsbResult friendly_name(char* name, size_t length) override { return give(name, length); }
    // Answers from the segments as they are, without making them well formed. An empty segment is
    // a successful answer of 0 bytes, while an unknown type or a configuration index out of range
    // is a failed request. The index is ignored for device and string descriptors, so every string
    // index gets the same bytes.
    UsbResult control_transfer(const UsbSetup& setup, uint8_t* data, size_t length, uint32_t) override {
        if (setup.request != GET_DESCRIPTOR) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        const std::vector<uint8_t>* answer = nullptr;
        uint8_t type = static_cast<uint8_t>(setup.value >> DESCRIPTOR_TYPE_SHIFT);
        uint8_t index = static_cast<uint8_t>(setup.value);
        if (type == DEVICE_DESCRIPTOR_TYPE) answer = &d_.segment[0];
        if (type == STRING_DESCRIPTOR_TYPE) answer = &d_.segment[1];
        if (type == CONFIGURATION_DESCRIPTOR_TYPE && index < MAX_CONFIGURATIONS) answer = &d_.segment[2 + index];
        if (!answer) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        // A segment shorter than the request gives a short answer, and the count returned is the
        // one actually copied.
        size_t n = std::min(length, answer->size());
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (n > 0) std::memcpy(data, answer->data(), n);
        return UsbResult::done(n);
    }
    // Reports the full length as moved without touching the buffer, which is why the caller's
    // buffer is zeroed beforehand.
    UsbResult endpoint_transfer(uint8_t, UsbTransferMode, uint8_t*, size_t length, uint32_t) override {
        return UsbResult::done(length);
    }
    UsbResult abort_pipe(uint8_t) override { return UsbResult::done(0); }

private:
    // Gives an empty name, counting its terminator as the one byte returned; a buffer of length 0
    // is left alone.
    UsbResult give(char* name, size_t length) {
        if (length > 0) name[0] = '\0';
        return UsbResult::done(length > 0 ? 1 : 0);
    }
    const Descriptors& d_;
};

class OneDevicePlatform final : public Platform {
public:
    explicit OneDevicePlatform(const Descriptors& d) : d_(d) {}
    void console_write(ConsoleStream, const char*, size_t) override {}
    void console_flush() override {}
    int console_read_char() override { return CONSOLE_EOF; }
    int console_read_key() override { return CONSOLE_EOF; }
    uint32_t tick_ms() override { return 0; }
    void sleep_ms(uint32_t) override {}
    void spin(uint32_t) override {}
    void catch_interrupts() override {}
    bool interrupted() override { return false; }
    bool os_is_64bit() override { return false; }
    std::unique_ptr<SerialPort> serial_open(unsigned) override { return nullptr; }
    UsbListStatus usb_list(UsbInterfaceClass, std::vector<UsbDeviceRecord>& devices) override {
        devices = {{"USB\\VID_0F0F&PID_1001", "device", 0, 1}};
        return UsbListStatus::LISTED;
    }
    UsbOpenResult usb_open(UsbDriver, const std::string&) override {
        // Opening succeeds for whatever name is passed, and each call makes a fresh handle over
        // the same descriptors.
        return {UsbStatus::OK, std::make_unique<DescriptorDevice>(d_), ""};
    }
    std::vector<FileEntry> find_files(const std::string&) override { return {}; }
    std::string format_local_time(std::time_t) override { return ""; }

private:
    const Descriptors& d_;
};

// Compares addresses, not contents, so an equal endpoint of another interface does not pass. Slot
// 0 is left out, and endpoint_count has to be below ENDPOINT_SLOTS for the scan to stay in range.
bool in_interface(const UsbInterface& i, const UsbEndpoint* e) {
    for (size_t slot = 1; slot <= i.endpoint_count; ++slot) {
        if (i.endpoints[slot] == e) return true;
    }
    return false;
}

// A null link passes, since a device need not have an endpoint of every kind. A link that is set
// must point into the active interface.
void check_link(const UsbDevice& dev, const UsbEndpoint* e, uint8_t kind, bool in) {
    if (!e) return;
    check(dev.active_interface != nullptr && in_interface(*dev.active_interface, e));
    check(e->attributes == kind && e->is_in() == in);
}

// Here read is the number of configuration bytes kept, the upper limit for what an interface may
// have consumed.
void check_configuration(const UsbConfiguration& c, size_t read) {
    check(c.interface_object_count <= MAX_INTERFACE_OBJECTS);
    for (size_t k = 0; k < MAX_INTERFACE_OBJECTS; ++k) {
        const UsbInterface* i = c.interfaces[k].get();
        // Interfaces must fill the array from the front without gaps: with a count of 2, entries 0
        // and 1 are set and the rest are null.
        check((i != nullptr) == (k < c.interface_object_count));
        if (!i) continue;
        check(i->endpoint_count < ENDPOINT_SLOTS && i->consumed <= read);
        check(i->same_number_count >= 1 && i->same_number_count <= c.interface_object_count);
        // Runs over the whole array instead of stopping at endpoint_count, so that a pointer left
        // beyond the count is caught. An empty slot within the count is allowed.
        for (size_t slot = 1; slot < ENDPOINT_SLOTS; ++slot) {
            const UsbEndpoint* e = i->endpoints[slot];
            if (!e) continue;
            check(slot <= i->endpoint_count);
            check(e->type == ENDPOINT_DESCRIPTOR_TYPE && e->length >= CONTROL_ENDPOINT_LENGTH);
            check(e->attributes <= ENDPOINT_INTERRUPT);
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The declaration order matters: the platform and the handles it makes refer to these
    // descriptors, so they must be destroyed last.
    Descriptors d = cut(data, size);
    OneDevicePlatform p(d);
    set_platform(&p);
    {
        UsbDevice dev(UsbInterfaceClass::GENERIC, false);
        bool opened = dev.open(0);
        // Holds even when open returned false, because usb_open itself succeeds here; bad
        // descriptors may fail the open but must leave the device open for close to clear.
        check(dev.is_open());
        for (size_t i = 0; i < MAX_CONFIGURATIONS; ++i) {
            // Configurations are checked whether or not the open succeeded, as a failed one may
            // still have kept some of them.
            if (!dev.configurations[i]) continue;
            // A configuration is read no further than its descriptor said and the device gave.
            check(dev.configuration_descriptors[i].size() <= d.segment[2 + i].size());
            check_configuration(*dev.configurations[i], dev.configuration_descriptors[i].size());
        }
        if (opened) {
            // A successful open promises a first configuration with at least one interface; an
            // active interface remains optional.
            check(dev.configurations[0] && dev.configurations[0]->interface_object_count > 0);
            if (dev.active_interface) check(dev.active_interface->endpoints[0] != nullptr);
            check_link(dev, dev.bulk_in, ENDPOINT_BULK, true);
            check_link(dev, dev.bulk_out, ENDPOINT_BULK, false);
            check_link(dev, dev.interrupt_in, ENDPOINT_INTERRUPT, true);
            check_link(dev, dev.interrupt_out, ENDPOINT_INTERRUPT, false);
            check_link(dev, dev.iso_in, ENDPOINT_ISOCHRONOUS, true);
            check_link(dev, dev.iso_out, ENDPOINT_ISOCHRONOUS, false);
            uint8_t buffer[64] = {};
            for (UsbEndpoint* e : {dev.bulk_in, dev.bulk_out, dev.interrupt_in}) {
                if (!e) continue;
                // Set anew for each endpoint, because the transfer may change it; afterwards it
                // must still fit the buffer.
                uint32_t length = sizeof buffer;
                e->transfer(buffer, length);
                check(length <= sizeof buffer);
            }
        }
        dev.close();
        check(!dev.is_open() && !dev.bulk_in && !dev.bulk_out && !dev.active_interface);
        check(!dev.configurations[0] && dev.vendor_id == 0 && dev.interface_object_count == 0);
    }
    // The platform is a local object, so the global pointer to it must be cleared before
    // returning, and after the device in the block above is gone.
    set_platform(nullptr);
    return 0;
}
