// A USB device reduced to its bulk pipes, on the virtual clock. A test or a
// printer model scripts it: answers queued on the IN pipe (each becomes
// readable after its delay), every OUT request captured, and requests that
// take longer than their time-out (which then time out, as on the bus).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform.h"
#include "virtual_clock.h"
#include "virtual_usb.h"

class UsbPipeDevice : public UsbPeer {
public:
    struct OutRequest {
        std::vector<uint8_t> data;
        uint32_t timeout_ms = 0;
        bool completed = false;  // false: it timed out and was cancelled, the device never took it
    };

    UsbPipeDevice(VirtualClock& clock, UsbDeviceRecord record, UsbInterfaceClass cls = UsbInterfaceClass::PRINTER)
        : clock_(clock), record_(std::move(record)), class_(cls) {}

    UsbInterfaceClass interface_class() const override { return class_; }
    UsbDeviceRecord record() const override { return record_; }
    bool present() const override { return present_; }
    // Off the bus, every transfer fails at once.
    void set_present(bool present) { present_ = present; }

    // One answer on the IN pipe, readable delay_ms from now (and not before
    // the answers queued earlier). A read takes at most its length of it; the
    // rest stays for the next read.
    void queue_in(const std::vector<uint8_t>& bytes, uint32_t delay_ms = 0);
    // The index-th OUT request (counted from 0 over the device's life) takes
    // ms to complete; more than its time-out and it times out.
    void delay_out_request(size_t index, uint32_t ms) { out_delays_[index] = ms; }

    const std::vector<OutRequest>& out_requests() const { return out_requests_; }
    // The bytes of every completed OUT request, in order.
    std::vector<uint8_t> out_data() const;
    // The time-out of every IN request, in order.
    const std::vector<uint32_t>& in_timeouts() const { return in_timeouts_; }

    UsbResult bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) override;
    UsbResult bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) override;

protected:
    // A model's view of what arrived on the OUT pipe; answer with queue_in.
    virtual void on_out(const std::vector<uint8_t>& /*data*/) {}

private:
    struct Answer {
        uint64_t ready_us;
        std::vector<uint8_t> bytes;
    };
    VirtualClock& clock_;
    UsbDeviceRecord record_;
    UsbInterfaceClass class_;
    bool present_ = true;
    std::deque<Answer> in_;
    std::map<size_t, uint32_t> out_delays_;
    std::vector<OutRequest> out_requests_;
    std::vector<uint32_t> in_timeouts_;
};
