// A device on the virtual USB bus, as the utility's USB layer sees it.
// Models override the requests their driver serves; the rest answer
// NOT_SERVED, as a device without that driver would.
#pragma once

#include <cstdint>
#include <memory>

#include "platform.h"

class UsbPeer {
public:
    virtual ~UsbPeer() = default;
    virtual UsbInterfaceClass interface_class() const = 0;
    virtual UsbDeviceRecord record() const = 0;
    // False while the device is off the bus (restarting, unplugged).
    virtual bool present() const { return true; }
    // Whether the device can be opened through the driver.
    virtual bool serves(UsbDriver /*driver*/) const { return true; }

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

// The utility's handle on a virtual device: every request of the driver it
// was opened through goes to the model; once the device has left, every
// request answers DEVICE_GONE for good.
class VirtualUsbHandle final : public UsbHandle, UsbPrinterClassFacet, UsbEzusbFacet, UsbGenericFacet {
public:
    explicit VirtualUsbHandle(std::shared_ptr<UsbPeer> peer, UsbDriver driver = UsbDriver::PRINTER_CLASS)
        : peer_(std::move(peer)), driver_(driver) {}

    UsbDriver driver() const override { return driver_; }
    UsbResult bulk_read(uint8_t* b, size_t n, uint32_t t) override {
        return gone() ? lost() : peer_->bulk_read(b, n, t);
    }
    UsbResult bulk_write(const uint8_t* b, size_t n, uint32_t t) override {
        return gone() ? lost() : peer_->bulk_write(b, n, t);
    }
    UsbPrinterClassFacet* printer_class() override { return driver_ == UsbDriver::PRINTER_CLASS ? this : nullptr; }
    UsbEzusbFacet* ezusb() override { return driver_ == UsbDriver::EZUSB ? this : nullptr; }
    UsbGenericFacet* generic() override { return driver_ == UsbDriver::GENERIC ? this : nullptr; }

private:
    bool gone() {
        if (!peer_->present()) gone_ = true;
        return gone_;
    }
    static UsbResult lost() { return UsbResult::failed(UsbStatus::DEVICE_GONE); }

    UsbResult port_status(uint8_t& s, uint32_t t) override {
        return gone() ? lost() : peer_->printer_port_status(s, t);
    }
    UsbResult vendor_get_command(uint8_t r, uint16_t v, uint8_t* b, size_t n, uint32_t t) override {
        return gone() ? lost() : peer_->printer_vendor_get_command(r, v, b, n, t);
    }
    UsbResult vendor_request(const EzusbVendorRequest& r, uint32_t t) override {
        return gone() ? lost() : peer_->ezusb_vendor_request(r, t);
    }
    UsbResult vendor_or_class_request(const EzusbVendorOrClassRequest& r, uint8_t* d, size_t n, uint32_t t) override {
        return gone() ? lost() : peer_->ezusb_vendor_or_class_request(r, d, n, t);
    }
    UsbResult anchor_download(uint16_t a, const uint8_t* d, size_t n, uint32_t t) override {
        return gone() ? lost() : peer_->ezusb_anchor_download(a, d, n, t);
    }
    UsbResult bulk_write_on_pipe(uint32_t p, const uint8_t* d, size_t n, uint32_t t) override {
        return gone() ? lost() : peer_->ezusb_bulk_write(p, d, n, t);
    }
    UsbResult driver_version(uint32_t& v) override { return gone() ? lost() : peer_->generic_driver_version(v); }
    UsbResult usbdi_version(uint32_t& v) override { return gone() ? lost() : peer_->generic_usbdi_version(v); }
    UsbResult alt_setting(uint8_t& s) override { return gone() ? lost() : peer_->generic_alt_setting(s); }
    UsbResult device_address(uint8_t& a) override { return gone() ? lost() : peer_->generic_device_address(a); }
    UsbResult device_name(char* n, size_t l) override { return gone() ? lost() : peer_->generic_device_name(n, l); }
    UsbResult friendly_name(char* n, size_t l) override { return gone() ? lost() : peer_->generic_friendly_name(n, l); }
    UsbResult control_transfer(const UsbSetup& s, uint8_t* d, size_t n, uint32_t t) override {
        return gone() ? lost() : peer_->generic_control_transfer(s, d, n, t);
    }
    UsbResult endpoint_transfer(uint8_t e, UsbTransferMode m, uint8_t* d, size_t n, uint32_t t) override {
        return gone() ? lost() : peer_->generic_endpoint_transfer(e, m, d, n, t);
    }
    UsbResult abort_pipe(uint8_t e) override { return gone() ? lost() : peer_->generic_abort_pipe(e); }

    std::shared_ptr<UsbPeer> peer_;
    UsbDriver driver_;
    bool gone_ = false;
};
