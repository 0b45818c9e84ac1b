/*
 * Stands between a caller and a UsbPeer as an open driver handle. Each request first passes
 * through blocked, which either settles it or lets it go on to the matching call of the peer. The
 * handle remembers that it was closed or lost its device, so neither state is undone when the peer
 * is present again.
 */
#include "virtual_usb.h"

namespace {
UsbResult lost() {
    return UsbResult::failed(UsbStatus::DEVICE_GONE);
}
}  // namespace

VirtualUsbHandle::VirtualUsbHandle(std::shared_ptr<UsbPeer> peer, UsbDriver driver, std::shared_ptr<const UsbStay> stay)
    : peer_(std::move(peer)), driver_(driver), stay_(std::move(stay)) {}

VirtualUsbHandle::~VirtualUsbHandle() {
    close();
}

UsbResult VirtualUsbHandle::close() {
    // A second close fails here without reaching the peer, so the destructor can call close after
    // an explicit one and on_close still runs once.
    if (closed_) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
    // Set before the peer is told, so a request made on this handle from inside on_close is
    // already refused.
    closed_ = true;
    return peer_->on_close(driver_);
}

// An empty result means go ahead; a value is the final answer. The order matters: a closed handle
// reports REQUEST_FAILED even if the device is gone too, and intercept is asked only while the
// device is there.
std::optional<UsbResult> VirtualUsbHandle::blocked(UsbRequestKind kind, uint32_t timeout_ms) {
    if (closed_) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
    // gone_ is never reset. The stay is checked besides the peer, so a peer that is present again
    // does not revive a handle whose stay has ended; with a null stay only the peer counts.
    if (!peer_->present() || (stay_ && !stay_->present())) gone_ = true;
    if (gone_) return lost();
    return peer_->intercept(kind, timeout_ms);
}

UsbResult VirtualUsbHandle::bulk_read(uint8_t* b, size_t n, uint32_t t) {
    // This tests for a value, not for success: a successful result from intercept also replaces
    // the peer's call.
    if (auto r = blocked(UsbRequestKind::BULK_READ, t)) return *r;
    return peer_->bulk_read(b, n, t);
}
UsbResult VirtualUsbHandle::bulk_write(const uint8_t* b, size_t n, uint32_t t) {
    if (auto r = blocked(UsbRequestKind::BULK_WRITE, t)) return *r;
    return peer_->bulk_write(b, n, t);
}
UsbResult VirtualUsbHandle::port_status(uint8_t& s, uint32_t t) {
    if (auto r = blocked(UsbRequestKind::PORT_STATUS, t)) return *r;
    return peer_->printer_port_status(s, t);
}
UsbResult VirtualUsbHandle::vendor_get_command(uint8_t r, uint16_t v, uint8_t* b, size_t n, uint32_t t) {
    if (auto x = blocked(UsbRequestKind::VENDOR_GET_COMMAND, t)) return *x;
    return peer_->printer_vendor_get_command(r, v, b, n, t);
}
UsbResult VirtualUsbHandle::vendor_request(const EzusbVendorRequest& r, uint32_t t) {
    if (auto x = blocked(UsbRequestKind::VENDOR_REQUEST, t)) return *x;
    return peer_->ezusb_vendor_request(r, t);
}
UsbResult VirtualUsbHandle::vendor_or_class_request(const EzusbVendorOrClassRequest& r, uint8_t* d, size_t n,
                                                    uint32_t t) {
    if (auto x = blocked(UsbRequestKind::VENDOR_OR_CLASS_REQUEST, t)) return *x;
    return peer_->ezusb_vendor_or_class_request(r, d, n, t);
}
UsbResult VirtualUsbHandle::anchor_download(uint16_t a, const uint8_t* d, size_t n, uint32_t t) {
    if (auto x = blocked(UsbRequestKind::ANCHOR_DOWNLOAD, t)) return *x;
    return peer_->ezusb_anchor_download(a, d, n, t);
}
UsbResult VirtualUsbHandle::bulk_write_on_pipe(uint32_t p, const uint8_t* d, size_t n, uint32_t t) {
    if (auto x = blocked(UsbRequestKind::BULK_WRITE_ON_PIPE, t)) return *x;
    return peer_->ezusb_bulk_write(p, d, n, t);
}
UsbResult VirtualUsbHandle::driver_version(uint32_t& v) {
    // The caller gives no time-out here, so intercept gets the fixed bound instead; the peer's
    // call takes none.
    if (auto x = blocked(UsbRequestKind::DRIVER_VERSION, USB_REQUEST_BOUND_MS)) return *x;
    return peer_->generic_driver_version(v);
}
UsbResult VirtualUsbHandle::usbdi_version(uint32_t& v) {
    if (auto x = blocked(UsbRequestKind::USBDI_VERSION, USB_REQUEST_BOUND_MS)) return *x;
    return peer_->generic_usbdi_version(v);
}
UsbResult VirtualUsbHandle::alt_setting(uint8_t& s) {
    if (auto x = blocked(UsbRequestKind::ALT_SETTING, USB_REQUEST_BOUND_MS)) return *x;
    return peer_->generic_alt_setting(s);
}
UsbResult VirtualUsbHandle::device_address(uint8_t& a) {
    if (auto x = blocked(UsbRequestKind::DEVICE_ADDRESS, USB_REQUEST_BOUND_MS)) return *x;
    return peer_->generic_device_address(a);
}
UsbResult VirtualUsbHandle::device_name(char* n, size_t l) {
    if (auto x = blocked(UsbRequestKind::DEVICE_NAME, USB_REQUEST_BOUND_MS)) return *x;
    return peer_->generic_device_name(n, l);
}
UsbResult VirtualUsbHandle::friendly_name(char* n, size_t l) {
    if (auto x = blocked(UsbRequestKind::FRIENDLY_NAME, USB_REQUEST_BOUND_MS)) return *x;
    return peer_->generic_friendly_name(n, l);
}
UsbResult VirtualUsbHandle::control_transfer(const UsbSetup& s, uint8_t* d, size_t n, uint32_t t) {
    // intercept sees only the kind and the time-out, so it cannot tell one setup packet from
    // another.
    if (auto x = blocked(UsbRequestKind::CONTROL_TRANSFER, t)) return *x;
    return peer_->generic_control_transfer(s, d, n, t);
}
UsbResult VirtualUsbHandle::endpoint_transfer(uint8_t e, UsbTransferMode m, uint8_t* d, size_t n, uint32_t t) {
    if (auto x = blocked(UsbRequestKind::ENDPOINT_TRANSFER, t)) return *x;
    return peer_->generic_endpoint_transfer(e, m, d, n, t);
}
UsbResult VirtualUsbHandle::abort_pipe(uint8_t e) {
    // An abort passes the same gate, so on a lost device it reports DEVICE_GONE and the peer is
    // not asked.
    if (auto x = blocked(UsbRequestKind::ABORT_PIPE, USB_REQUEST_BOUND_MS)) return *x;
    return peer_->generic_abort_pipe(e);
}
