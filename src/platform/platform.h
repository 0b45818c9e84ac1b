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
    // A pending interruption ends it early, as a time-out (with what came before it).
    virtual long read(uint8_t* buffer, size_t length) = 0;
    // Blocking write of every byte, bounded by the write time-outs; the count
    // written (fewer when a time-out ran out or an interruption came), -1 on error.
    virtual long write(const uint8_t* buffer, size_t length) = 0;
    // The line went away: the device was removed or the far end hung up.
    virtual bool hung_up() { return false; }
};

// Why a serial port did not open, as far as the system tells.
enum class SerialOpenFault : uint8_t {
    NONE,           // it opened (or nothing was tried yet)
    NO_DEVICE,      // there is no such port: the search goes on without a word
    NO_PERMISSION,  // the port is there and the system refuses it to this user
    BUSY,           // the port is there and another program holds it
    OTHER,          // the port is there and does not open for another reason
};

struct SerialOpenFailure {
    SerialOpenFault fault = SerialOpenFault::NONE;
    std::string device;  // what the port number maps to ("/dev/ttyUSB0", "COM2")
    std::string reason;  // the system's own words
    std::string advice;  // what fixes it, for the operator; empty when nothing helps
};

// How a port's access is shown to the operator: "may open", "permission refused", "busy" ...
const char* serial_access_word(SerialOpenFault fault);

// A serial device present on this system, for the port listing.
struct SerialPortRecord {
    std::string device;                // "/dev/ttyUSB0", "COM3"
    std::vector<std::string> aliases;  // other names of the same device (/dev/serial/by-id/...)
    unsigned port_number = 0;          // the COM number that reaches it; 0 when none does yet
    bool mapped_by_environment = false;
    SerialOpenFailure access;  // fault NONE when this user may open it now
};

// ---- USB ------------------------------------------------------------------
//
// A backend lists the present devices of an interface class and opens one
// through one of three drivers. Each driver's requests form one facet of the
// open handle; a handle answers only the facet of the driver it was opened
// through. Every request is bounded in time: a time-out of 0 is taken as 1 ms,
// never as "wait forever", and a request has ended (its buffers are free)
// when it returns, whatever its outcome. Requests without a time-out of their
// own are bounded by USB_REQUEST_BOUND_MS. A pending interruption ends a data
// transfer early, as a time-out.
inline constexpr uint32_t USB_REQUEST_BOUND_MS = 1000;

// How soon a sleep, a serial read or a USB transfer ends once an interruption
// is pending: they wait in slices of this length at most.
inline constexpr uint32_t INTERRUPT_LATENCY_MS = 50;

// Interface classes that USB devices are listed by.
enum class UsbInterfaceClass {
    PRINTER,  // devices with a printer-class interface
    DEVICE,   // every USB device
    GENERIC,  // devices on the generic driver, for the USB device object
};

// The driver a device is opened through; it decides the handle's facet.
enum class UsbDriver {
    PRINTER_CLASS,  // data pipes of the printer interface, port status, vendor get command
    EZUSB,          // data pipes, vendor requests, memory download, bulk write on a pipe
    GENERIC,        // descriptors by control transfer, endpoint transfers, abort
};

// How one request ended. The system's own code maps these onto its results;
// the distinction is for its log and for the operator.
enum class UsbStatus : uint8_t {
    OK,
    TIMED_OUT,       // not complete within its time-out; it was cancelled
    DEVICE_GONE,     // the device has left the bus; the handle stays useless
    NOT_SERVED,      // this driver or this device does not serve the request
    NO_ACCESS,       // the device is there but the system refuses access (open only)
    REQUEST_FAILED,  // refused, stalled, or failed otherwise
};

struct UsbResult {
    UsbStatus status = UsbStatus::REQUEST_FAILED;
    size_t count = 0;       // bytes moved (also on a time-out: what came before it)
    uint32_t os_error = 0;  // the system's own error code when there is one, for logs

    bool ok() const { return status == UsbStatus::OK; }
    static UsbResult done(size_t n) { return {UsbStatus::OK, n, 0}; }
    static UsbResult failed(UsbStatus s, uint32_t os = 0) { return {s, 0, os}; }
};

// How a listing went.
enum class UsbListStatus {
    LISTED,   // the list is complete (it may be empty)
    NO_LIST,  // the system's device list could not be obtained this time
    NO_USB,   // this build or backend has no USB at all
};

// One present device exposing an interface of the listed class, one record per
// device in the system's order (stable while nothing is plugged or unplugged).
// A backend lists every present device, also those it cannot describe: an
// unreadable hardware ID leaves hardware_id empty, a missing interface leaves
// path empty. The system skips such records itself.
struct UsbDeviceRecord {
    std::string hardware_id;  // first hardware ID, "USB\VID_xxxx&PID_xxxx..." (letter case free)
    std::string path;         // what usb_open takes to reach this device
    int32_t bus_number = 0;   // raw property values; the first bus is 0
    int32_t address = 0;      // port on the parent hub
};

// A standard-form control request: bmRequestType, bRequest, wValue, wIndex.
// The data stage's length is the buffer length given with it.
struct UsbSetup {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

inline constexpr uint8_t USB_DIRECTION_IN = 0x80;  // bit 7 of bmRequestType and of an endpoint address

// The EZ-USB driver's vendor request record, field by field.
struct EzusbVendorRequest {
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    uint8_t direction = 0;  // 0 host to device, 1 device to host
    uint8_t data = 0;       // the one data byte of a host-to-device request
};

// The EZ-USB driver's vendor-or-class request record, field by field.
struct EzusbVendorOrClassRequest {
    uint8_t direction = 0;  // 1 device to host, 0 host to device
    uint8_t type = 0;       // 1 class, 2 vendor
    uint8_t recipient = 0;  // 0 device, 1 interface, 2 endpoint, 3 other
    uint8_t reserved = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// How the generic driver moves an endpoint transfer's data: straight from the
// caller's buffer, or copied behind the request's header. Only the Windows
// generic driver tells them apart; elsewhere both are one bulk transfer.
enum class UsbTransferMode { DIRECT, BUFFERED };

// Printer class driver. The requests of the printer interface the handle opened.
class UsbPrinterClassFacet {
public:
    virtual ~UsbPrinterClassFacet() = default;
    // The port status byte (bit 3 no error, bit 4 selected, bit 5 paper empty).
    virtual UsbResult port_status(uint8_t& status, uint32_t timeout_ms) = 0;
    // A vendor request answered by the printer: count = reply bytes received
    // (at most length); the rest of reply is left as it was.
    virtual UsbResult vendor_get_command(uint8_t request, uint16_t value, uint8_t* reply, size_t length,
                                         uint32_t timeout_ms) = 0;
};

// EZ-USB driver. Requests to the chip's own control logic and its pipes.
class UsbEzusbFacet {
public:
    virtual ~UsbEzusbFacet() = default;
    // The vendor request as its record gives it (a host-to-device request
    // carries the record's one data byte).
    virtual UsbResult vendor_request(const EzusbVendorRequest& request, uint32_t timeout_ms) = 0;
    // The request with its data stage: data receives (device to host, count =
    // bytes received) or supplies (host to device) length bytes.
    virtual UsbResult vendor_or_class_request(const EzusbVendorOrClassRequest& request, uint8_t* data, size_t length,
                                              uint32_t timeout_ms) = 0;
    // Writes data into the chip's internal memory from address on; the chip
    // must be held in reset by the caller. count = bytes written.
    // timeout_ms bounds the whole write, however many transfers carry it.
    virtual UsbResult anchor_download(uint16_t address, const uint8_t* data, size_t length, uint32_t timeout_ms) = 0;
    // One bulk OUT transfer on the driver's pipe number (pipe 0 is the first
    // endpoint of interface 0).
    virtual UsbResult bulk_write_on_pipe(uint32_t pipe, const uint8_t* data, size_t length, uint32_t timeout_ms) = 0;
};

// Generic driver, beneath the USB device object.
class UsbGenericFacet {
public:
    virtual ~UsbGenericFacet() = default;
    // The driver's own version and that of the USB stack beneath it.
    virtual UsbResult driver_version(uint32_t& version) = 0;
    virtual UsbResult usbdi_version(uint32_t& version) = 0;
    // The current alternate setting of the device's interface.
    virtual UsbResult alt_setting(uint8_t& setting) = 0;
    // The device's bus address.
    virtual UsbResult device_address(uint8_t& address) = 0;
    // The driver's device name and friendly name, up to length bytes of text
    // (zero-terminated when shorter); count = bytes given.
    virtual UsbResult device_name(char* name, size_t length) = 0;
    virtual UsbResult friendly_name(char* name, size_t length) = 0;
    // A control transfer on endpoint 0; count = data-stage bytes moved.
    virtual UsbResult control_transfer(const UsbSetup& setup, uint8_t* data, size_t length, uint32_t timeout_ms) = 0;
    // One transfer on the endpoint (address with its direction bit). On a
    // time-out the backend aborts the pipe itself and returns only once the
    // request has ended (bounded), with TIMED_OUT. count = bytes moved.
    virtual UsbResult endpoint_transfer(uint8_t endpoint, UsbTransferMode mode, uint8_t* data, size_t length,
                                        uint32_t timeout_ms) = 0;
    // Cancels whatever is pending on the endpoint and clears its state.
    virtual UsbResult abort_pipe(uint8_t endpoint) = 0;
};

// An open USB device, closed when destroyed. Requests on a device that has
// left answer DEVICE_GONE, also after it came back (the new device is a new open).
class UsbHandle {
public:
    virtual ~UsbHandle() = default;
    virtual UsbDriver driver() const = 0;
    // Lets the device go now and says whether the system let it go; the
    // handle answers nothing afterwards. Destroying the handle closes it too.
    virtual UsbResult close() { return UsbResult::done(0); }

    // One bulk transfer on the device's data pipes (first bulk IN / OUT of its
    // interface), cancelled on expiry. A read's count may be short of length.
    // NOT_SERVED when the device has no such pipe.
    virtual UsbResult bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) = 0;
    virtual UsbResult bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) = 0;
    // A write cut into bulk transfers of at most piece bytes, each bounded by
    // piece_timeout_ms; a failed piece does not stop the rest. count = bytes of
    // the pieces that went through; the first failure's status when one did not.
    virtual UsbResult bulk_write_pieces(const uint8_t* buffer, size_t length, size_t piece, uint32_t piece_timeout_ms);

    // The facet of the driver this handle was opened through; null for the
    // others (the system counts that as NOT_SERVED).
    virtual UsbPrinterClassFacet* printer_class() { return nullptr; }
    virtual UsbEzusbFacet* ezusb() { return nullptr; }
    virtual UsbGenericFacet* generic() { return nullptr; }
};

// The rules file that gives the user at the seat access to the USB units, as
// a checkout has it.
inline constexpr const char* CHECKOUT_USB_RULES_FILE = "udev/70-pressforge.rules";

// The file to name to the operator of a USB unit the system refuses.
struct UsbRulesFile {
    std::string path;             // empty where access comes from no rules file
    bool read_by_system = false;  // it lies where the system reads it: plugging in again is enough
};

struct UsbOpenResult {
    UsbStatus status = UsbStatus::REQUEST_FAILED;  // OK exactly when handle is set
    std::unique_ptr<UsbHandle> handle;
    // For NO_ACCESS and other refusals: one line for the operator saying what
    // to do (e.g. which rules file grants access); empty when there is nothing to say.
    std::string advice;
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
    // Whether the stream goes to a terminal a person watches (only then is
    // the countdown of a wait shown on it).
    virtual bool console_is_terminal(ConsoleStream) { return false; }

    // Clock.
    virtual uint32_t tick_ms() = 0;
    // Microseconds on a monotonic clock from any origin, for deadlines finer
    // than a tick. The backends read a fine clock; this fallback is only as
    // fine as tick_ms.
    virtual uint64_t clock_us() { return uint64_t{tick_ms()} * 1000; }
    // Sleeps ms milliseconds, or less: from catch_interrupts on it ends soon
    // (within INTERRUPT_LATENCY_MS) once an interruption is pending.
    virtual void sleep_ms(uint32_t ms) = 0;
    // The busy-wait unit: n inner steps plus a fixed outer loop of real work
    // (SPIN_OUTER_PASSES).
    virtual void spin(uint32_t n) = 0;

    // Interruptions (Ctrl-C, a request to terminate, the terminal closed). From
    // catch_interrupts on the first one only raises the flag interrupted()
    // reports, so that the run can end at the next wait or exchange; a second
    // Ctrl-C or request to terminate ends the program at once. A closed
    // terminal (SIGHUP, the console window closed, a logoff) never does: the
    // run must still clean up.
    virtual void catch_interrupts() = 0;
    virtual bool interrupted() = 0;

    // System.
    virtual bool os_is_64bit() = 0;

    // Serial ports by number ("COM<n>"); null when the port cannot be opened.
    virtual std::unique_ptr<SerialPort> serial_open(unsigned port_number) = 0;
    // Why the last serial_open failed; fault NONE after one that opened.
    virtual SerialOpenFailure serial_open_failure() { return {}; }
    // The serial devices present, whether a COM number reaches them or not, and
    // whether this user may open them. Looks without sending a byte.
    virtual std::vector<SerialPortRecord> serial_ports() { return {}; }

    // USB. The present devices of the class, listed afresh on every call
    // (nothing cached: a count reflects what is plugged in now). devices is
    // cleared first and holds records only with LISTED.
    virtual UsbListStatus usb_list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices) = 0;
    // Opens a listed path (or an EZ-USB instance name, below) through the
    // driver. Failures: DEVICE_GONE (no such device now), NO_ACCESS (present,
    // refused by the system), NOT_SERVED (the driver does not serve it), REQUEST_FAILED.
    virtual UsbOpenResult usb_open(UsbDriver driver, const std::string& path) = 0;
    // True when the EZ-USB driver reaches its chips by instance name
    // ("\\.\Ezusb-<n>", n counting the matching chips in list order) rather
    // than by their listed paths.
    virtual bool usb_ezusb_by_instance_name() { return false; }
    // The rules file that grants this user the units, wherever the running
    // program finds it.
    virtual UsbRulesFile usb_rules_file() { return {CHECKOUT_USB_RULES_FILE, false}; }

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
