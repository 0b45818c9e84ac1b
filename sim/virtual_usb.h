// A device on the virtual USB bus, as the utility's USB layer sees it.
// Models override the requests their driver serves; the rest answer
// NOT_SERVED, as a device without that driver would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform.h"
#include "virtual_clock.h"

// Every request a handle can carry, for fault injection and request logs.
enum class UsbRequestKind {
    BULK_READ,
    BULK_WRITE,
    PORT_STATUS,
    VENDOR_GET_COMMAND,
    VENDOR_REQUEST,
    VENDOR_OR_CLASS_REQUEST,
    ANCHOR_DOWNLOAD,
    BULK_WRITE_ON_PIPE,
    DRIVER_VERSION,
    USBDI_VERSION,
    ALT_SETTING,
    DEVICE_ADDRESS,
    DEVICE_NAME,
    FRIENDLY_NAME,
    CONTROL_TRANSFER,
    ENDPOINT_TRANSFER,
    ABORT_PIPE,
};

class VirtualUsbBus;

class UsbPeer {
public:
    virtual ~UsbPeer() = default;
    virtual UsbInterfaceClass interface_class() const = 0;
    // Whether a listing of this class shows the device.
    virtual bool listed_in(UsbInterfaceClass cls) const { return cls == interface_class(); }
    // The device's record; for a device the bus locates, the bus gives path, bus number and port.
    virtual UsbDeviceRecord record() const = 0;
    virtual bool located_by_bus() const { return false; }
    // False: listed without an interface path (the system cannot reach it).
    virtual bool lists_interface() const { return true; }
    // False while the device is off the bus (restarting, unplugged).
    virtual bool present() const { return true; }
    // Whether the device can be opened through the driver.
    virtual bool serves(UsbDriver /*driver*/) const { return true; }
    // The system refuses to open it (a user without access to the device).
    virtual bool access_refused() const { return false; }
    // The device was put on the bus (models re-enumerate through it).
    virtual void on_plugged(VirtualUsbBus& /*bus*/) {}
    // A handle through driver was opened / is let go; a model may refuse the close.
    virtual void on_open(UsbDriver /*driver*/) {}
    virtual UsbResult on_close(UsbDriver /*driver*/) { return UsbResult::done(0); }
    // Called before each request: an outcome here (a fault) replaces the request.
    virtual std::optional<UsbResult> intercept(UsbRequestKind /*kind*/, uint32_t /*timeout_ms*/) {
        return std::nullopt;
    }

    static UsbResult not_served() { return UsbResult::failed(UsbStatus::NOT_SERVED); }

    virtual UsbResult bulk_read(uint8_t*, size_t, uint32_t) { return not_served(); }
    virtual UsbResult bulk_write(const uint8_t*, size_t, uint32_t) { return not_served(); }

    virtual UsbResult printer_port_status(uint8_t&, uint32_t) { return not_served(); }
    virtual UsbResult printer_vendor_get_command(uint8_t, uint16_t, uint8_t*, size_t, uint32_t) { return not_served(); }

    virtual UsbResult ezusb_vendor_request(const EzusbVendorRequest&, uint32_t) { return not_served(); }
    virtual UsbResult ezusb_vendor_or_class_request(const EzusbVendorOrClassRequest&, uint8_t*, size_t, uint32_t) {
        return not_served();
    }
    virtual UsbResult ezusb_anchor_download(uint16_t, const uint8_t*, size_t, uint32_t) { return not_served(); }
    virtual UsbResult ezusb_bulk_write(uint32_t, const uint8_t*, size_t, uint32_t) { return not_served(); }

    virtual UsbResult generic_driver_version(uint32_t&) { return not_served(); }
    virtual UsbResult generic_usbdi_version(uint32_t&) { return not_served(); }
    virtual UsbResult generic_alt_setting(uint8_t&) { return not_served(); }
    virtual UsbResult generic_device_address(uint8_t&) { return not_served(); }
    virtual UsbResult generic_device_name(char*, size_t) { return not_served(); }
    virtual UsbResult generic_friendly_name(char*, size_t) { return not_served(); }
    virtual UsbResult generic_control_transfer(const UsbSetup&, uint8_t*, size_t, uint32_t) { return not_served(); }
    virtual UsbResult generic_endpoint_transfer(uint8_t, UsbTransferMode, uint8_t*, size_t, uint32_t) {
        return not_served();
    }
    virtual UsbResult generic_abort_pipe(uint8_t) { return not_served(); }
};

// One stay of a device on the bus: from its arrival to its leaving. A device
// that re-enumerates gets a new stay; handles belong to one stay.
struct UsbStay {
    const VirtualClock* clock = nullptr;
    uint64_t arrive_us = 0;
    uint64_t leave_us = UINT64_MAX;
    bool present() const { return clock->now_us() >= arrive_us && clock->now_us() < leave_us; }
};

// The utility's handle on a virtual device: every request of the driver it
// was opened through goes to the model; once the device has left, every
// request answers DEVICE_GONE for good, also after the device came back.
class VirtualUsbHandle final : public UsbHandle, UsbPrinterClassFacet, UsbEzusbFacet, UsbGenericFacet {
public:
    explicit VirtualUsbHandle(std::shared_ptr<UsbPeer> peer, UsbDriver driver = UsbDriver::PRINTER_CLASS,
                              std::shared_ptr<const UsbStay> stay = nullptr);
    ~VirtualUsbHandle() override;

    UsbDriver driver() const override { return driver_; }
    UsbResult close() override;
    UsbResult bulk_read(uint8_t* b, size_t n, uint32_t t) override;
    UsbResult bulk_write(const uint8_t* b, size_t n, uint32_t t) override;
    UsbPrinterClassFacet* printer_class() override { return driver_ == UsbDriver::PRINTER_CLASS ? this : nullptr; }
    UsbEzusbFacet* ezusb() override { return driver_ == UsbDriver::EZUSB ? this : nullptr; }
    UsbGenericFacet* generic() override { return driver_ == UsbDriver::GENERIC ? this : nullptr; }

private:
    // The outcome that stands in for the request, if any: gone, closed or a fault.
    std::optional<UsbResult> blocked(UsbRequestKind kind, uint32_t timeout_ms);

    UsbResult port_status(uint8_t& s, uint32_t t) override;
    UsbResult vendor_get_command(uint8_t r, uint16_t v, uint8_t* b, size_t n, uint32_t t) override;
    UsbResult vendor_request(const EzusbVendorRequest& r, uint32_t t) override;
    UsbResult vendor_or_class_request(const EzusbVendorOrClassRequest& r, uint8_t* d, size_t n, uint32_t t) override;
    UsbResult anchor_download(uint16_t a, const uint8_t* d, size_t n, uint32_t t) override;
    UsbResult bulk_write_on_pipe(uint32_t p, const uint8_t* d, size_t n, uint32_t t) override;
    UsbResult driver_version(uint32_t& v) override;
    UsbResult usbdi_version(uint32_t& v) override;
    UsbResult alt_setting(uint8_t& s) override;
    UsbResult device_address(uint8_t& a) override;
    UsbResult device_name(char* n, size_t l) override;
    UsbResult friendly_name(char* n, size_t l) override;
    UsbResult control_transfer(const UsbSetup& s, uint8_t* d, size_t n, uint32_t t) override;
    UsbResult endpoint_transfer(uint8_t e, UsbTransferMode m, uint8_t* d, size_t n, uint32_t t) override;
    UsbResult abort_pipe(uint8_t e) override;

    std::shared_ptr<UsbPeer> peer_;
    UsbDriver driver_;
    std::shared_ptr<const UsbStay> stay_;
    bool gone_ = false;
    bool closed_ = false;
};
