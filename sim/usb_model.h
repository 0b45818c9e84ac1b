// A device on the virtual bus with a full descriptor set: listed by its
// drivers' interface classes under its own hardware ID, answering
// GET_DESCRIPTOR and the generic driver's requests, failing requests as its
// faults say, and keeping a log of what it was asked. Models of units build
// on it; a plain one stands for any other device on the generic driver.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "usb_bulk_pipes.h"
#include "usb_descriptors.h"
#include "virtual_clock.h"
#include "virtual_usb.h"

enum class UsbFaultKind {
    STALL,     // the device refuses the request at once
    TIME_OUT,  // the request never completes: it takes its whole time-out
    LEAVES,    // the device leaves the bus in the middle of the request and never comes back
};

struct UsbFault {
    UsbRequestKind request = UsbRequestKind::BULK_WRITE;
    UsbFaultKind kind = UsbFaultKind::STALL;
    int occurrence = 0;  // the n-th such request (from 1) of the device's life; 0 = every one
};

struct UsbRequestEntry {
    uint64_t time_us = 0;
    UsbRequestKind kind = UsbRequestKind::BULK_WRITE;
    bool faulted = false;
};

class UsbModel : public UsbPeer, public std::enable_shared_from_this<UsbModel> {
public:
    static constexpr uint32_t DIRECT_TRANSFER_DRIVER = 0x01050500;  // the first that moves data straight
    static constexpr uint32_t USB_STACK_VERSION = 0x00000500;

    UsbModel(VirtualClock& clock, UsbDescriptorSet layout, std::set<UsbDriver> drivers);

    // The descriptor set the device presents now (a model may change identity).
    virtual const UsbDescriptorSet& descriptors() const { return descriptors_; }
    UsbDescriptorSet& edit_descriptors() { return descriptors_; }
    const std::set<UsbDriver>& drivers() const { return drivers_; }

    UsbInterfaceClass interface_class() const override;
    bool listed_in(UsbInterfaceClass cls) const override;
    UsbDeviceRecord record() const override;
    bool located_by_bus() const override { return true; }
    bool lists_interface() const override { return interface_detail; }
    bool serves(UsbDriver driver) const override { return drivers_.count(driver) != 0; }
    bool access_refused() const override { return refuse_access; }
    void on_plugged(VirtualUsbBus& bus) override { bus_ = &bus; }
    void on_open(UsbDriver driver) override;
    UsbResult on_close(UsbDriver driver) override;
    std::optional<UsbResult> intercept(UsbRequestKind kind, uint32_t timeout_ms) override;

    // Faults and how the device lists.
    void add_fault(const UsbFault& fault) { faults_.push_back({fault, 0}); }
    bool refuse_close = false;         // the system cannot let a handle go
    bool refuse_access = false;        // listed, but the system does not let this user open it
    bool hardware_id_readable = true;  // false: listed without an ID
    bool interface_detail = true;      // false: listed without a path

    // What the generic driver reports.
    uint32_t driver_version = DIRECT_TRANSFER_DRIVER;
    uint32_t usbdi_version = USB_STACK_VERSION;
    uint8_t alternate_setting = 0;

    const std::vector<UsbRequestEntry>& requests() const { return requests_; }
    size_t count(UsbRequestKind kind) const;
    // Handles opened and not yet let go.
    int open_handles() const { return open_handles_; }
    int opens() const { return opens_; }
    // Control transfers asked for, in order.
    const std::vector<UsbSetup>& control_requests() const { return control_requests_; }
    // Endpoint transfers: endpoint, mode, length and time-out, in order.
    struct EndpointTransfer {
        uint8_t endpoint;
        UsbTransferMode mode;
        size_t length;
        uint32_t timeout_ms;
    };
    const std::vector<EndpointTransfer>& endpoint_transfers() const { return endpoint_transfers_; }
    const std::vector<uint8_t>& aborted_pipes() const { return aborted_pipes_; }

    // The data pipes (first bulk IN / OUT of the interface).
    UsbBulkPipes& pipes() { return pipes_; }

    UsbResult bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) override;
    UsbResult bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) override;

    UsbResult generic_driver_version(uint32_t& v) override;
    UsbResult generic_usbdi_version(uint32_t& v) override;
    UsbResult generic_alt_setting(uint8_t& s) override;
    UsbResult generic_device_address(uint8_t& a) override;
    UsbResult generic_device_name(char* name, size_t length) override;
    UsbResult generic_friendly_name(char* name, size_t length) override;
    UsbResult generic_control_transfer(const UsbSetup& setup, uint8_t* data, size_t length,
                                       uint32_t timeout_ms) override;
    UsbResult generic_endpoint_transfer(uint8_t endpoint, UsbTransferMode mode, uint8_t* data, size_t length,
                                        uint32_t timeout_ms) override;
    UsbResult generic_abort_pipe(uint8_t endpoint) override;

protected:
    static UsbResult stall() { return UsbResult::failed(UsbStatus::REQUEST_FAILED); }
    // Whether the device has data pipes for the printer-class or EZ-USB driver.
    virtual bool has_data_pipes() const { return false; }
    // What came on the OUT data pipe or a bulk OUT endpoint of the generic driver.
    virtual void on_bulk_out(const std::vector<uint8_t>& /*data*/) {}
    // A request was failed by a fault.
    virtual void on_fault(UsbRequestKind /*kind*/) {}
    // The device leaves now and next arrives delay_ms later (null: nothing comes back).
    void leave_for(std::shared_ptr<UsbPeer> next, uint32_t delay_ms);
    bool endpoint_exists(uint8_t address, uint8_t attributes) const;

    VirtualClock& clock_;
    VirtualUsbBus* bus_ = nullptr;
    UsbBulkPipes pipes_;

private:
    struct ArmedFault {
        UsbFault fault;
        int seen;
    };
    UsbDescriptorSet descriptors_;
    std::set<UsbDriver> drivers_;
    std::vector<ArmedFault> faults_;
    std::vector<UsbRequestEntry> requests_;
    std::vector<UsbSetup> control_requests_;
    std::vector<EndpointTransfer> endpoint_transfers_;
    std::vector<uint8_t> aborted_pipes_;
    int open_handles_ = 0;
    int opens_ = 0;
};
