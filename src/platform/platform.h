// The seam between the utility's logic and the operating system. Everything
// that touches a console, a clock, a serial port or a USB device goes through
// the one Platform chosen at start-up; files in the current directory are the
// only exception (they are real files on every backend).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

inline constexpr int CONSOLE_EOF = -1;

enum ConsoleStream { CONSOLE_STDOUT = 1, CONSOLE_STDERR = 2 };

// Parity codes as the serial settings carry them.
enum SerialParity : uint8_t {
    SERIAL_PARITY_NONE = 0,
    SERIAL_PARITY_ODD = 1,
    SERIAL_PARITY_EVEN = 2,
    SERIAL_PARITY_MARK = 3,
    SERIAL_PARITY_SPACE = 4,
};

// Line settings record: what is applied to an open port in one call.
struct SerialSettings {
    uint32_t baud_rate = 0;
    uint8_t data_bits = 0;
    uint8_t parity = SERIAL_PARITY_NONE;
    uint8_t stop_bits = 0;  // 0 means one stop bit, as the Windows record counts them
    bool binary_mode = false;
    bool parity_check = false;
    bool dtr_enabled = false;
    bool rts_enabled = false;
    bool tx_continue_on_xoff = false;
    bool cts_flow = false;
    bool dsr_flow = false;
    bool xon_xoff_flow = false;
    bool error_replacement = false;
    bool null_stripping = false;
    bool abort_on_error = false;
};

// Read/write time-outs with the Windows meaning: a read of n bytes waits at
// most per_byte * n + constant for the whole read, and ends early once more
// than read_interval passes between two bytes. Zero means "not used".
struct SerialTimeouts {
    uint32_t read_interval_ms = 0;
    uint32_t read_total_per_byte_ms = 0;
    uint32_t read_total_constant_ms = 0;
    uint32_t write_total_per_byte_ms = 0;
    uint32_t write_total_constant_ms = 0;
};

// Beyond the written bytes' own time on the line, how long a settings change
// waits for them (a driver's or an adapter's latency) before it gives up.
inline constexpr uint32_t SERIAL_DRAIN_MARGIN_US = 20000;

// Microseconds one character takes on the line: start bit, data bits, parity
// bit, stop bits (one and a half counted as two); 0 at rate 0.
uint32_t serial_char_time_us(const SerialSettings& settings);

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Takes effect only once every byte already written has left the line: the
    // backend waits for them first, bounded by their time at the rate in force
    // plus a margin. A multi-drop address byte relies on it to leave under the
    // mark parity it was written with, not the space parity that follows.
    virtual bool apply_settings(const SerialSettings& settings) = 0;
    virtual bool apply_timeouts(const SerialTimeouts& timeouts) = 0;
    // Blocking read bounded by the time-outs; the count read, 0 on time-out, -1 on error.
    virtual long read(uint8_t* buffer, size_t length) = 0;
    // Blocking write of every byte, bounded by the write time-outs; the count
    // written (fewer when a time-out ran out), -1 on error.
    virtual long write(const uint8_t* buffer, size_t length) = 0;
    // The line went away: the device was removed or the far end hung up.
    virtual bool hung_up() { return false; }
};

// Interface classes that USB devices are listed by.
enum class UsbInterfaceClass { PRINTER, DEVICE, GENERIC };

// One present device exposing an interface of the listed class.
struct UsbDeviceRecord {
    std::string hardware_id;  // first hardware ID, "USB\VID_xxxx&PID_xxxx..."
    std::string path;         // what usb_open takes
    int bus_number = 0;
    int address = 0;  // port on its hub
};

// Direction and kind of an EZ-USB vendor-or-class request, as bmRequestType bits.
struct UsbSetup {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// An open USB device. Each driver's requests are operations here; a backend
// that does not serve a driver answers false / -1.
class UsbHandle {
public:
    virtual ~UsbHandle() = default;
    // One bulk transfer on the device's data pipes, bounded by timeout_ms and
    // cancelled on expiry. The count moved, 0 on time-out, -1 on error.
    virtual long bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) = 0;
    virtual long bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) = 0;

    // Printer class driver.
    virtual bool printer_port_status(uint8_t& status) = 0;
    virtual long printer_vendor_get_command(uint8_t request, uint16_t value, uint8_t* reply,
                                            size_t length) = 0;

    // EZ-USB driver.
    virtual bool ezusb_vendor_request(const UsbSetup& setup, const uint8_t* data, size_t length) = 0;
    virtual long ezusb_vendor_or_class_request(const UsbSetup& setup, uint8_t* data, size_t length) = 0;
    virtual bool ezusb_anchor_download(uint16_t address, const uint8_t* data, size_t length) = 0;
    virtual bool ezusb_bulk_write(uint32_t pipe, const uint8_t* data, size_t length) = 0;

    // Generic driver.
    virtual long generic_control_transfer(const UsbSetup& setup, uint8_t* data, size_t length,
                                          uint32_t timeout_ms) = 0;
    virtual long generic_endpoint_transfer(uint8_t endpoint, uint8_t* data, size_t length,
                                           uint32_t timeout_ms) = 0;
    virtual bool generic_abort_pipe(uint8_t endpoint) = 0;
};

// A file found by a directory search.
struct FileEntry {
    std::string name;
    uint64_t size = 0;
    std::time_t last_write = 0;
};

// The outer passes of one spin. Every backend and the simulator's cost of a
// spin use this one value, so the delay calibration means the same everywhere.
inline constexpr uint32_t SPIN_OUTER_PASSES = 2000;

class Platform {
public:
    virtual ~Platform() = default;

    // Console.
    virtual void console_write(ConsoleStream stream, const char* text, size_t length) = 0;
    virtual void console_flush() = 0;
    // One character of a line from standard input; CONSOLE_EOF at its end.
    virtual int console_read_char() = 0;
    // One key press without echo; CONSOLE_EOF when input has ended.
    virtual int console_read_key() = 0;

    // Clock.
    virtual uint32_t tick_ms() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
    // The busy-wait unit: n inner steps plus a fixed outer loop of real work
    // (SPIN_OUTER_PASSES).
    virtual void spin(uint32_t n) = 0;

    // Interruptions (Ctrl-C, a request to terminate). From catch_interrupts on
    // the first one only raises the flag interrupted() reports, so that the run
    // can end between two exchanges; a second one ends the program at once.
    virtual void catch_interrupts() = 0;
    virtual bool interrupted() = 0;

    // System.
    virtual bool os_is_64bit() = 0;

    // Serial ports by number ("COM<n>"); null when the port cannot be opened.
    virtual std::unique_ptr<SerialPort> serial_open(unsigned port_number) = 0;

    // USB. False when the system's device list cannot be obtained.
    virtual bool usb_list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices) = 0;
    virtual std::unique_ptr<UsbHandle> usb_open(const std::string& path) = 0;

    // Files of the current directory matching a pattern with '*' wildcards,
    // letter case ignored, in the order the file system lists them.
    virtual std::vector<FileEntry> find_files(const std::string& pattern) = 0;
    // "Www Mmm dd hh:mm:ss yyyy" in local time.
    virtual std::string format_local_time(std::time_t t) = 0;
};

// The platform of this run.
Platform& platform();
void set_platform(Platform* p);
// The backend of the system this program was built for.
Platform& native_platform();
