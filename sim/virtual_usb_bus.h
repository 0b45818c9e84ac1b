// The virtual USB bus: it owns the devices plugged into it, the order the
// system lists them in (order of arrival), their paths and their presence in
// virtual time. A device that re-enumerates leaves and, after a delay, a new
// identity arrives on the same hub port with a new path; handles opened on
// the old stay answer DEVICE_GONE for good.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "virtual_clock.h"
#include "virtual_usb.h"

class VirtualUsbBus final : private ClockAlarm {
public:
    static constexpr uint32_t NEVER_MS = UINT32_MAX;

    explicit VirtualUsbBus(VirtualClock& clock) : clock_(clock) {}
    ~VirtualUsbBus() override { clock_.clear_alarm(*this); }
    VirtualUsbBus(const VirtualUsbBus&) = delete;
    VirtualUsbBus& operator=(const VirtualUsbBus&) = delete;
    VirtualClock& clock() { return clock_; }

    // Plugs a device in after delay_ms, on the next free port of bus 0 unless one is given.
    void plug(std::shared_ptr<UsbPeer> device, uint32_t delay_ms = 0);
    void plug_at(std::shared_ptr<UsbPeer> device, int32_t bus_number, int32_t port, uint32_t delay_ms = 0);
    void unplug(const UsbPeer& device);
    // The device leaves now; next (null: nothing, a device that never comes
    // back) arrives on the same port delay_ms later. next may be the device
    // itself, under the identity it has by then.
    void replace(const UsbPeer& device, std::shared_ptr<UsbPeer> next, uint32_t delay_ms);

    // Runs fn at the moment virtual time reaches at_us (at once when it has).
    using EventId = uint64_t;
    EventId at(uint64_t at_us, std::function<void()> fn);
    void cancel(EventId id);

    // The platform's listing and open.
    UsbListStatus list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices);
    UsbOpenResult open(UsbDriver driver, const std::string& path);

    // Faults of the system's device list: the next n listings fail; a backend without USB.
    void fail_listings(int n) { failing_listings_ = n; }
    bool no_usb = false;
    // The EZ-USB driver reaches its chips as "\\.\Ezusb-<n>", n counting its
    // devices in list order, as on Windows.
    bool ezusb_instance_names = false;

    // The devices on the bus now, in list order.
    std::vector<std::shared_ptr<UsbPeer>> present();
    // How many times the device has arrived so far (re-enumerations included).
    int arrivals(const UsbPeer& device) const;
    // The address the host gave the device's latest stay (each arrival gets the next); 0 before any.
    uint8_t usb_address(const UsbPeer& device) const;
    // Opens that failed because the device had left or never was.
    int opens_of_absent_devices() const { return absent_opens_; }

private:
    struct Entry {
        std::shared_ptr<UsbPeer> peer;
        std::shared_ptr<UsbStay> stay;
        int32_t bus_number = 0;
        int32_t port = 0;
        std::string path;
        uint8_t usb_address = 0;
    };
    struct Event {
        uint64_t at_us;
        std::function<void()> fn;
    };
    void on_alarm() override;
    void arm();
    void add(std::shared_ptr<UsbPeer> device, int32_t bus_number, int32_t port, uint64_t arrive_us);
    UsbDeviceRecord record_of(const Entry& e) const;
    bool live(const Entry& e) const { return e.stay->present() && e.peer->present(); }
    std::vector<const Entry*> in_list_order();

    VirtualClock& clock_;
    std::vector<Entry> entries_;  // in order of arrival
    std::map<EventId, Event> events_;
    EventId next_event_ = 1;
    uint64_t stays_ = 0;
    int32_t next_port_ = 1;
    int failing_listings_ = 0;
    int absent_opens_ = 0;
};
