/*
 * Boot bytes from two routes, the EZ-USB bulk write and the generic driver's OUT endpoint, meet in
 * take(), which treats silence after the last byte as the end of the image. Each non-empty piece
 * re-arms a timer on the bus; when it fires, the device leaves and its successor is due after the
 * restart time. A fault on either route ends this for good, as refused_ is never reset.
 */
#include "ti_dsp_core.h"

#include "usb_printer_front.h"
#include "virtual_usb_bus.h"

namespace {
constexpr uint64_t US_PER_MS = 1000;

UsbDescriptorSet dsp_core_descriptors(uint16_t product) {
    UsbDescriptorSet s;
    s.vendor = TiDspCore::VENDOR;
    s.product = product;
    s.cls = USB_CLASS_VENDOR;
    s.manufacturer = "Texas Instruments";
    s.product_name = "DSP boot";
    UsbInterfaceLayout i;
    i.endpoints = {{TiDspCore::BULK_OUT, USB_ATTR_BULK, USB_FULL_SPEED_PACKET, 0},
                   {TiDspCore::BULK_IN, USB_ATTR_BULK, USB_FULL_SPEED_PACKET, 0}};
    s.single_interface(i);
    return s;
}
}  // namespace

TiDspCore::TiDspCore(VirtualClock& clock, uint16_t product)
    : UsbModel(clock, dsp_core_descriptors(product), {UsbDriver::EZUSB, UsbDriver::GENERIC}) {
    comes_back_as = [&clock] { return usb_dsp_download_unit(clock); };
}

UsbResult TiDspCore::ezusb_bulk_write(uint32_t pipe, const uint8_t* data, size_t length, uint32_t /*timeout_ms*/) {
    if (pipe != BOOT_PIPE) return stall();
    take(data, length);
    return UsbResult::done(length);
}

void TiDspCore::on_bulk_out(const std::vector<uint8_t>& data) {
    take(data.data(), data.size());
}

void TiDspCore::on_fault(UsbRequestKind kind) {
    if (kind != UsbRequestKind::BULK_WRITE_ON_PIPE && kind != UsbRequestKind::ENDPOINT_TRANSFER) return;
    refused_ = true;
    // Without this, the timer armed by an earlier piece would still boot the DSP.
    if (bus_ && boot_event_) bus_->cancel(boot_event_);
    boot_event_ = 0;
}

void TiDspCore::take(const uint8_t* data, size_t length) {
    boot_.insert(boot_.end(), data, data + length);
    pieces_.push_back(length);
    if (!bus_ || refused_ || length == 0) return;
    if (boot_event_) bus_->cancel(boot_event_);
    // With 200 ms of quiet time, pieces at 0 and 150 ms start the boot at 350 ms.
    boot_event_ = bus_->at(clock_.now_us() + boot_quiet_ms * US_PER_MS, [this] {
        boot_event_ = 0;
        booted_ = true;
        leave_for(comes_back_as ? comes_back_as() : nullptr, restart_ms);
    });
}
