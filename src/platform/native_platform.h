// The platform of the system built for, declared once. Its members are defined
// per backend: posix/ (termios serial ports, libusb for USB, a raw-mode terminal
// for unechoed keys) or win32/ (COM ports through SetCommState/SetCommTimeouts,
// the console through msvcrt, SetupAPI and the drivers' requests for USB).
#pragma once

#include "platform/platform.h"

class NativePlatform final : public Platform {
public:
    void console_write(ConsoleStream stream, const char* text, size_t length) override;
    void console_flush() override;
    int console_read_char() override;
    int console_read_key() override;

    uint32_t tick_ms() override;
    uint64_t clock_us() override;
    void sleep_ms(uint32_t ms) override;
    void spin(uint32_t n) override;

    void catch_interrupts() override;
    bool interrupted() override;

    bool os_is_64bit() override;

    std::unique_ptr<SerialPort> serial_open(unsigned port_number) override;
    SerialOpenFailure serial_open_failure() override { return serial_failure_; }
    std::vector<SerialPortRecord> serial_ports() override;

    UsbListStatus usb_list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices) override;
    UsbOpenResult usb_open(UsbDriver driver, const std::string& path) override;
    bool usb_ezusb_by_instance_name() override;

    std::vector<FileEntry> find_files(const std::string& pattern) override;
    std::string format_local_time(std::time_t t) override;

private:
    SerialOpenFailure serial_failure_;
};
