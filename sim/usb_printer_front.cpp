#include "usb_printer_front.h"

#include <algorithm>
#include <cstring>

#include "dsp_printer.h"
#include "fx_printer.h"

namespace {
constexpr size_t RECORD_LENGTH_BYTES = 2;
constexpr uint8_t PRINTER_SUBCLASS = 1;
constexpr uint8_t PRINTER_BIDIRECTIONAL = 2;
const char* const MANUFACTURER = "Corvanta";
}  // namespace

UsbDescriptorSet printer_class_descriptors(uint16_t product, const std::string& name, const std::string& serial) {
    UsbDescriptorSet s;
    s.vendor = SIM_PRINTER_VENDOR;
    s.product = product;
    s.manufacturer = MANUFACTURER;
    s.product_name = name;
    s.serial_number = serial;
    UsbInterfaceLayout printer;
    printer.cls = USB_CLASS_PRINTER;
    printer.subclass = PRINTER_SUBCLASS;
    printer.protocol = PRINTER_BIDIRECTIONAL;
    printer.endpoints = {{UsbPrinterFront::BULK_OUT, USB_ATTR_BULK, USB_FULL_SPEED_PACKET, 0},
                         {UsbPrinterFront::BULK_IN, USB_ATTR_BULK, USB_FULL_SPEED_PACKET, 0}};
    s.single_interface(printer);
    return s;
}

UsbPrinterFront::UsbPrinterFront(VirtualClock& clock, std::shared_ptr<Printer> printer, uint16_t run_time_product,
                                 uint16_t download_product)
    : UsbModel(clock, {}, {UsbDriver::PRINTER_CLASS}), printer_(std::move(printer)) {
    printer_->firmware().on_usb = true;
    // Both sets are built once here, so a later change to the firmware's identity does not reach
    // them; edit_descriptors does.
    run_time_descriptors_ = printer_class_descriptors(run_time_product, printer_->firmware().identity.model,
                                                      printer_->firmware().identity.serial_number);
    download_descriptors_ =
        printer_class_descriptors(download_product, "Download", printer_->firmware().identity.serial_number);
    // The hook holds a bare this, so a printer shared with other owners must not restart once this
    // front is destroyed.
    printer_->on_restart = [this](uint32_t ms) { restart(ms); };
}

const UsbDescriptorSet& UsbPrinterFront::descriptors() const {
    return printer_->mode() == PrinterMode::RUN_TIME ? run_time_descriptors_ : download_descriptors_;
}

void UsbPrinterFront::restart(uint32_t ms) {
    // Answers queued before the restart must not be readable after it.
    pipes_.clear_in();
    // A null peer means nothing comes back, which is what hang_up asks for by setting lost_.
    // Otherwise shared_from_this needs the front to be owned by a shared_ptr, as the usb_
    // functions below arrange.
    leave_for(lost_ ? nullptr : std::static_pointer_cast<UsbPeer>(shared_from_this()), ms);
}

void UsbPrinterFront::on_bulk_out(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) {
        // Asked before each byte, not once per transfer, because a byte just taken can itself
        // start a restart.
        if (!printer_->ready(clock_.now_us())) return;  // gone to restart: the rest never arrives
        printer_->take_byte(b, channel_);
    }
}

UsbResult UsbPrinterFront::printer_port_status(uint8_t& status, uint32_t /*timeout_ms*/) {
    status = port_status;
    return UsbResult::done(1);
}

UsbResult UsbPrinterFront::printer_vendor_get_command(uint8_t request, uint16_t /*value*/, uint8_t* reply,
                                                      size_t length, uint32_t /*timeout_ms*/) {
    if (request != STATUS_RECORD_REQUEST) return stall();
    // The result is dropped; the call gives the printer the current time before its record and
    // mode are read.
    printer_->ready(clock_.now_us());
    std::vector<uint8_t> record = printer_->firmware().status_record();
    if (printer_->mode() == PrinterMode::DOWNLOAD && !download_status_record.empty()) {
        record.assign(download_status_record.begin(), download_status_record.end());
    }
    // The length counts its own two bytes: the 25 characters of dfu_download_record give 0, 27.
    // The high byte is fixed at 0, so a record must stay within 253 bytes.
    std::vector<uint8_t> answer = {0, static_cast<uint8_t>(record.size() + RECORD_LENGTH_BYTES)};
    answer.insert(answer.end(), record.begin(), record.end());
    // A short buffer cuts the answer but not the length in it: with room for 2 bytes the caller
    // still learns the full size.
    size_t n = std::min(length, answer.size());
    std::memcpy(reply, answer.data(), n);
    return UsbResult::done(n);
}

std::shared_ptr<UsbPrinterFront> usb_dsp_printer(VirtualClock& clock, uint16_t run_time_product,
                                                 uint16_t download_product) {
    return std::make_shared<UsbPrinterFront>(clock, std::make_shared<DspPrinter>(PrinterMode::RUN_TIME),
                                             run_time_product, download_product);
}

std::shared_ptr<UsbPrinterFront> usb_fx_printer(VirtualClock& clock, uint16_t run_time_product,
                                                uint16_t download_product) {
    return std::make_shared<UsbPrinterFront>(clock, std::make_shared<FxPrinter>(PrinterMode::RUN_TIME),
                                             run_time_product, download_product);
}

std::shared_ptr<UsbPrinterFront> usb_dsp_download_unit(VirtualClock& clock, uint16_t product,
                                                       uint16_t run_time_product) {
    auto front = std::make_shared<UsbPrinterFront>(clock, std::make_shared<DspPrinter>(PrinterMode::DOWNLOAD),
                                                   run_time_product, product);
    if (product == DFU_BOOT_PRODUCT) front->download_status_record = dfu_download_record();
    return front;
}

std::shared_ptr<UsbPrinterFront> usb_fx_download_unit(VirtualClock& clock, uint16_t run_time_product) {
    return std::make_shared<UsbPrinterFront>(clock, std::make_shared<FxPrinter>(PrinterMode::DOWNLOAD),
                                             run_time_product, FX_DOWNLOAD_PRODUCT);
}

std::string dfu_download_record() {
    return "DFU 1.02 boot |D|L|L|D|M|";
}
