// A device on the virtual USB bus, as the utility's USB layer sees it.
// Models override the requests their driver serves; the rest fail as a
// device without that driver would.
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

    virtual long bulk_read(uint8_t* /*buffer*/, size_t /*length*/, uint32_t /*timeout_ms*/) { return -1; }
    virtual long bulk_write(const uint8_t* /*buffer*/, size_t /*length*/, uint32_t /*timeout_ms*/) { return -1; }
    virtual bool printer_port_status(uint8_t& /*status*/) { return false; }
    virtual long printer_vendor_get_command(uint8_t, uint16_t, uint8_t*, size_t) { return -1; }
    virtual bool ezusb_vendor_request(const UsbSetup&, const uint8_t*, size_t) { return false; }
    virtual long ezusb_vendor_or_class_request(const UsbSetup&, uint8_t*, size_t) { return -1; }
    virtual bool ezusb_anchor_download(uint16_t, const uint8_t*, size_t) { return false; }
    virtual bool ezusb_bulk_write(uint32_t, const uint8_t*, size_t) { return false; }
    virtual long generic_control_transfer(const UsbSetup&, uint8_t*, size_t, uint32_t) { return -1; }
    virtual long generic_endpoint_transfer(uint8_t, uint8_t*, size_t, uint32_t) { return -1; }
    virtual bool generic_abort_pipe(uint8_t) { return false; }
};

// The utility's handle on a virtual device: every request goes to the model.
class VirtualUsbHandle final : public UsbHandle {
public:
    explicit VirtualUsbHandle(std::shared_ptr<UsbPeer> peer) : peer_(std::move(peer)) {}
    long bulk_read(uint8_t* b, size_t n, uint32_t t) override { return peer_->bulk_read(b, n, t); }
    long bulk_write(const uint8_t* b, size_t n, uint32_t t) override { return peer_->bulk_write(b, n, t); }
    bool printer_port_status(uint8_t& s) override { return peer_->printer_port_status(s); }
    long printer_vendor_get_command(uint8_t r, uint16_t v, uint8_t* b, size_t n) override {
        return peer_->printer_vendor_get_command(r, v, b, n);
    }
    bool ezusb_vendor_request(const UsbSetup& s, const uint8_t* d, size_t n) override {
        return peer_->ezusb_vendor_request(s, d, n);
    }
    long ezusb_vendor_or_class_request(const UsbSetup& s, uint8_t* d, size_t n) override {
        return peer_->ezusb_vendor_or_class_request(s, d, n);
    }
    bool ezusb_anchor_download(uint16_t a, const uint8_t* d, size_t n) override {
        return peer_->ezusb_anchor_download(a, d, n);
    }
    bool ezusb_bulk_write(uint32_t p, const uint8_t* d, size_t n) override { return peer_->ezusb_bulk_write(p, d, n); }
    long generic_control_transfer(const UsbSetup& s, uint8_t* d, size_t n, uint32_t t) override {
        return peer_->generic_control_transfer(s, d, n, t);
    }
    long generic_endpoint_transfer(uint8_t e, uint8_t* d, size_t n, uint32_t t) override {
        return peer_->generic_endpoint_transfer(e, d, n, t);
    }
    bool generic_abort_pipe(uint8_t e) override { return peer_->generic_abort_pipe(e); }

private:
    std::shared_ptr<UsbPeer> peer_;
};
