// A Platform that passes every call on to another one: the base of the
// decorators that watch a run (the transcript, the run record), so each
// overrides only what it observes and a new call of the seam reaches the
// real platform through all of them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

class ForwardingPlatform : public Platform {
public:
    explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

    void console_write(ConsoleStream stream, const char* text, size_t length) override {
        inner_.console_write(stream, text, length);
    }
    void console_flush() override { inner_.console_flush(); }
    int console_read_char() override { return inner_.console_read_char(); }
    int console_read_key() override { return inner_.console_read_key(); }
    bool console_is_terminal(ConsoleStream stream) override { return inner_.console_is_terminal(stream); }
    uint32_t tick_ms() override { return inner_.tick_ms(); }
    uint64_t clock_us() override { return inner_.clock_us(); }
    void sleep_ms(uint32_t ms) override { inner_.sleep_ms(ms); }
    void spin(uint32_t n) override { inner_.spin(n); }
    void catch_interrupts() override { inner_.catch_interrupts(); }
    bool interrupted() override { return inner_.interrupted(); }
    bool os_is_64bit() override { return inner_.os_is_64bit(); }
    std::unique_ptr<SerialPort> serial_open(unsigned port_number) override { return inner_.serial_open(port_number); }
    SerialOpenFailure serial_open_failure() override { return inner_.serial_open_failure(); }
    std::vector<SerialPortRecord> serial_ports() override { return inner_.serial_ports(); }
    // Each device listed is remembered, so that its open can be told by what it is.
    UsbListStatus usb_list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices) override {
        UsbListStatus status = inner_.usb_list(cls, devices);
        for (const UsbDeviceRecord& d : devices) hardware_ids_[d.path] = d.hardware_id;
        return status;
    }
    UsbOpenResult usb_open(UsbDriver driver, const std::string& path) override { return inner_.usb_open(driver, path); }
    bool usb_ezusb_by_instance_name() override { return inner_.usb_ezusb_by_instance_name(); }
    UsbRulesFile usb_rules_file() override { return inner_.usb_rules_file(); }
    std::vector<FileEntry> find_files(const std::string& pattern) override { return inner_.find_files(pattern); }
    std::string format_local_time(std::time_t t) override { return inner_.format_local_time(t); }

protected:
    // The hardware ID a listing gave the device at path; empty when none did.
    std::string hardware_id_of(const std::string& path) const {
        auto known = hardware_ids_.find(path);
        return known == hardware_ids_.end() ? std::string() : known->second;
    }

    Platform& inner_;

private:
    std::map<std::string, std::string> hardware_ids_;
};
