// A printer on USB: the USB front of a Printer. It presents the printer class
// interface (bulk OUT 0x01, bulk IN 0x82) of vendor 0x0F0F under the product
// of the mode the unit is in; the bytes of the OUT pipe go to the printer and
// its answers come on the IN pipe. When the unit restarts it leaves the bus
// and comes back, after the restart, under the identity of its new mode. The
// printer class driver's requests answer the port status and the status
// record (behind two bytes of length, as the driver hands them over).
#pragma once

#include <memory>

#include "printer.h"
#include "usb_model.h"

inline constexpr uint16_t SIM_PRINTER_VENDOR = 0x0F0F;
inline constexpr uint16_t DSP_DOWNLOAD_PRODUCT = 0x6FFF;
inline constexpr uint16_t DSP_UNIVERSAL_DOWNLOAD_PRODUCT = 0x6FF0;
inline constexpr uint16_t DFU_BOOT_PRODUCT = 0x1100;
inline constexpr uint16_t FX_DOWNLOAD_PRODUCT = 0xFFFF;
inline constexpr uint8_t PORT_STATUS_READY = 0x18;      // no error, selected, paper present
inline constexpr uint8_t PORT_STATUS_PAPER_OUT = 0x38;  // ready but out of paper

class UsbPrinterFront : public UsbModel {
public:
    static constexpr uint8_t STATUS_RECORD_REQUEST = 5;
    static constexpr uint8_t BULK_OUT = 0x01;
    static constexpr uint8_t BULK_IN = 0x82;

    UsbPrinterFront(VirtualClock& clock, std::shared_ptr<Printer> printer, uint16_t run_time_product,
                    uint16_t download_product);

    Printer& printer() { return *printer_; }
    template <class P>
    P& printer_as() {
        return dynamic_cast<P&>(*printer_);
    }

    const UsbDescriptorSet& descriptors() const override;
    // The descriptor set of a mode.
    UsbDescriptorSet& edit_descriptors(PrinterMode mode) {
        return mode == PrinterMode::RUN_TIME ? run_time_descriptors_ : download_descriptors_;
    }

    uint8_t port_status = PORT_STATUS_READY;
    // The record the driver's vendor request gives in download mode (a DFU
    // boot's marks); empty: the firmware's own record, as at run time.
    std::string download_status_record;

    UsbResult printer_port_status(uint8_t& status, uint32_t timeout_ms) override;
    UsbResult printer_vendor_get_command(uint8_t request, uint16_t value, uint8_t* reply, size_t length,
                                         uint32_t timeout_ms) override;

protected:
    bool has_data_pipes() const override { return true; }
    void on_bulk_out(const std::vector<uint8_t>& data) override;

private:
    class Channel final : public PrinterChannel {
    public:
        explicit Channel(UsbPrinterFront& front) : front_(front) {}
        VirtualClock& clock() override { return front_.clock_; }
        void reply(const std::vector<uint8_t>& bytes, uint32_t delay_ms, uint32_t) override {
            front_.pipes_.queue_in(bytes, delay_ms);
        }
        void drop_pending_replies() override { front_.pipes_.clear_in(); }
        void hang_up() override { front_.lost_ = true; }

    private:
        UsbPrinterFront& front_;
    };
    void restart(uint32_t ms);

    std::shared_ptr<Printer> printer_;
    UsbDescriptorSet run_time_descriptors_;
    UsbDescriptorSet download_descriptors_;
    Channel channel_{*this};
    bool lost_ = false;  // the unit will not come back from its restart
};

// The descriptor set of a printer-class unit of vendor 0x0F0F.
UsbDescriptorSet printer_class_descriptors(uint16_t product, const std::string& name, const std::string& serial);

// The models the download-mode units run once flashed, unless a test names another.
inline constexpr uint16_t DSP_RUN_TIME_PRODUCT = 0x2001;  // MARVOLIN DSP
inline constexpr uint16_t FX_RUN_TIME_PRODUCT = 0x2000;   // MARVOLIN

// Units ready to plug in: a run-time printer of the DSP generation (download
// identity 0x6FFF, or 0x1100 for a DFU boot), a DSP unit and an FX unit in
// download mode (0x6FFF, 0x6FF0, 0x1100; 0xFFFF) that come back at run time
// under their model's product once flashed.
std::shared_ptr<UsbPrinterFront> usb_dsp_printer(VirtualClock& clock, uint16_t run_time_product,
                                                 uint16_t download_product = DSP_DOWNLOAD_PRODUCT);
std::shared_ptr<UsbPrinterFront> usb_fx_printer(VirtualClock& clock, uint16_t run_time_product,
                                                uint16_t download_product = FX_DOWNLOAD_PRODUCT);
std::shared_ptr<UsbPrinterFront> usb_dsp_download_unit(VirtualClock& clock, uint16_t product = DSP_DOWNLOAD_PRODUCT,
                                                       uint16_t run_time_product = DSP_RUN_TIME_PRODUCT);
std::shared_ptr<UsbPrinterFront> usb_fx_download_unit(VirtualClock& clock,
                                                      uint16_t run_time_product = FX_RUN_TIME_PRODUCT);
// The status record of a DFU boot in download mode.
std::string dfu_download_record();
