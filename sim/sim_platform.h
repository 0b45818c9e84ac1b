// The Platform of tests: virtual clock, scripted console, virtual serial lines
// and a virtual USB bus. Files stay real (tests run in a temporary directory).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform.h"
#include "scripted_console.h"
#include "virtual_clock.h"
#include "virtual_serial.h"
#include "virtual_usb.h"
#include "virtual_usb_bus.h"

class SimPlatform final : public Platform {
public:
    // Each read of the clock (ticks or microseconds) costs this much virtual time, as a real read costs real time.
    static constexpr uint64_t TICK_READ_COST_US = 1;
    // Virtual cost of one spin step; spin(n) costs n + the fixed outer loop.
    static constexpr uint64_t SPIN_STEPS_PER_US = 1000;  // a 1 GHz machine

    VirtualClock clock;
    ScriptedConsole console;
    VirtualUsbBus usb{clock};
    // Virtual time spent in spin(), the busy-wait (against time spent asleep).
    uint64_t spun_us = 0;
    bool reports_64bit = false;
    // How the ports opened from now on treat bytes still leaving when settings change.
    SettingsDrain serial_drain = SettingsDrain::BEFORE_CHANGE;

    // A printer-side peer on port n ("COM<n>"); a port without one does not open.
    void attach_serial(unsigned port_number, std::shared_ptr<SerialPeer> peer);
    // The line of the port opened last on n, for assertions on what went over it.
    std::shared_ptr<SerialLine> line(unsigned port_number) const;
    // Every line opened on port n refuses this rate.
    void refuse_baud(unsigned port_number, uint32_t baud) { refused_bauds_[port_number].push_back(baud); }
    // Lets the bytes still leaving every line arrive (the program has ended; the wire goes on).
    void finish_transmitting();
    // Port n is there but does not open, for the reason given (a peer attached to it stays unreached).
    void refuse_open(unsigned port_number, SerialOpenFailure why) { refused_opens_[port_number] = std::move(why); }
    // Ports the utility tried to open, in order, whether they opened or not.
    const std::vector<unsigned>& serial_open_attempts() const { return serial_open_attempts_; }

    // A device plugged into the virtual USB bus now.
    void attach_usb(std::shared_ptr<UsbPeer> peer) { usb.plug(std::move(peer)); }

    void console_write(ConsoleStream stream, const char* text, size_t length) override;
    void console_flush() override {}
    int console_read_char() override { return console.read_char(); }
    int console_read_key() override { return console.read_key(); }

    uint32_t tick_ms() override;
    uint64_t clock_us() override;
    void sleep_ms(uint32_t ms) override { clock.advance_ms(ms); }
    void spin(uint32_t n) override;

    // An interruption comes once this says so (asked whenever the utility looks).
    std::function<bool()> interrupt_when;
    bool interrupts_caught = false;
    void catch_interrupts() override { interrupts_caught = true; }
    bool interrupted() override {
        if (!interrupted_ && interrupts_caught && interrupt_when) interrupted_ = interrupt_when();
        return interrupted_;
    }

    bool os_is_64bit() override { return reports_64bit; }

    std::unique_ptr<SerialPort> serial_open(unsigned port_number) override;
    SerialOpenFailure serial_open_failure() override { return open_failure_; }
    // Every port with a peer or a refusal, as "SIM<n>" devices.
    std::vector<SerialPortRecord> serial_ports() override;

    UsbListStatus usb_list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices) override {
        return usb.list(cls, devices);
    }
    UsbOpenResult usb_open(UsbDriver driver, const std::string& path) override { return usb.open(driver, path); }
    bool usb_ezusb_by_instance_name() override { return usb.ezusb_instance_names; }

    std::vector<FileEntry> find_files(const std::string& pattern) override {
        return native_platform().find_files(pattern);
    }
    std::string format_local_time(std::time_t t) override { return native_platform().format_local_time(t); }

private:
    std::map<unsigned, std::shared_ptr<SerialPeer>> serial_peers_;
    std::map<unsigned, std::shared_ptr<SerialLine>> lines_;
    std::vector<unsigned> serial_open_attempts_;
    bool interrupted_ = false;
    std::map<unsigned, std::vector<uint32_t>> refused_bauds_;
    std::map<unsigned, SerialOpenFailure> refused_opens_;
    SerialOpenFailure open_failure_;
};
