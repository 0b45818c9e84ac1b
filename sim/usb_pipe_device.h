// A USB device reduced to its bulk pipes, on the virtual clock. A test or a
// printer model scripts it: answers queued on the IN pipe (each becomes
// readable after its delay), every OUT request captured, and requests that
// take longer than their time-out (which then time out, as on the bus).
#pragma once

#include <cstdint>
#include <vector>

#include "platform.h"
#include "usb_bulk_pipes.h"
#include "virtual_clock.h"
#include "virtual_usb.h"

class UsbPipeDevice : public UsbPeer {
public:
    using OutRequest = UsbBulkPipes::OutRequest;

    UsbPipeDevice(VirtualClock& clock, UsbDeviceRecord record, UsbInterfaceClass cls = UsbInterfaceClass::PRINTER)
        : pipes_(clock), record_(std::move(record)), class_(cls) {}

    UsbInterfaceClass interface_class() const override { return class_; }
    UsbDeviceRecord record() const override { return record_; }
    bool present() const override { return present_; }
    // Off the bus, every transfer fails at once.
    void set_present(bool present) { present_ = present; }

    void queue_in(const std::vector<uint8_t>& bytes, uint32_t delay_ms = 0) { pipes_.queue_in(bytes, delay_ms); }
    void delay_out_request(size_t index, uint32_t ms) { pipes_.delay_out_request(index, ms); }
    const std::vector<OutRequest>& out_requests() const { return pipes_.out_requests(); }
    std::vector<uint8_t> out_data() const { return pipes_.out_data(); }
    const std::vector<uint32_t>& in_timeouts() const { return pipes_.in_timeouts(); }

    UsbResult bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) override;
    UsbResult bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) override;

protected:
    // A model's view of what arrived on the OUT pipe; answer with queue_in.
    virtual void on_out(const std::vector<uint8_t>& /*data*/) {}

private:
    UsbBulkPipes pipes_;
    UsbDeviceRecord record_;
    UsbInterfaceClass class_;
    bool present_ = true;
};
