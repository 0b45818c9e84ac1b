#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/native_platform.h"
#include "platform/port_confinement.h"

namespace {
constexpr DWORD MAX_REQUEST = 0x7FFFFFFF;
// Below this much left a drain spins; above it, it gives the processor away.
constexpr int64_t DRAIN_SPIN_US = 2000;

int64_t now_us() {
    return static_cast<int64_t>(native_platform().clock_us());
}

void wait_until_us(int64_t t) {
    for (int64_t left = t - now_us(); left > 0; left = t - now_us()) {
        if (left > DRAIN_SPIN_US) {
            Sleep(1);
        } else {
            YieldProcessor();
        }
    }
}

class Win32SerialPort final : public SerialPort {
public:
    explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
    ~Win32SerialPort() override { CloseHandle(handle_); }
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    bool apply_settings(const SerialSettings& s) override;
    bool apply_timeouts(const SerialTimeouts& t) override;
    long read(uint8_t* buffer, size_t length) override;
    long write(const uint8_t* buffer, size_t length) override;
    // A removed device (a USB serial adapter unplugged) fails every call on its handle.
    bool hung_up() override {
        DWORD errors = 0;
        return ClearCommError(handle_, &errors, nullptr) == 0;
    }

private:
    void drain();

    HANDLE handle_;
    SerialSettings settings_{};
    // When the bytes written so far will have left, were the line never held up.
    int64_t wire_clear_us_ = 0;
};

// SetCommState changes a UART at once, under a byte still in its FIFO or
// shift register; the driver's queue shows only part of what is pending.
void Win32SerialPort::drain() {
    int64_t char_us = serial_char_time_us(settings_);
    // A character of slack: the UART may start one late.
    int64_t settled = wire_clear_us_ + char_us;
    int64_t give_up = wire_clear_us_ + SERIAL_DRAIN_MARGIN_US;
    bool queued = false;
    COMSTAT stat{};
    DWORD errors = 0;
    while (ClearCommError(handle_, &errors, &stat) && stat.cbOutQue > 0 && now_us() < give_up) {
        queued = true;
        Sleep(0);
    }
    // The driver held bytes longer than the rate allows: the last one still
    // needs its time after the queue emptied.
    if (queued) settled = std::max(settled, now_us() + char_us);
    wait_until_us(settled);
}

bool Win32SerialPort::apply_settings(const SerialSettings& s) {
    drain();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // The driver's current record supplies the fields the settings do not carry
    // (XON/XOFF characters and limits); SetCommState refuses equal XON and XOFF.
    if (!GetCommState(handle_, &dcb)) {
        dcb = DCB{};
        dcb.DCBlength = sizeof dcb;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    dcb.BaudRate = s.baud_rate;
    dcb.ByteSize = s.data_bits;
    dcb.Parity = s.parity;
    dcb.StopBits = s.stop_bits;
    dcb.fBinary = s.binary_mode;
    dcb.fParity = s.parity_check;
    dcb.fOutxCtsFlow = s.cts_flow;
    dcb.fOutxDsrFlow = s.dsr_flow;
    dcb.fDtrControl = s.dtr_enabled ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = s.tx_continue_on_xoff;
    dcb.fOutX = s.xon_xoff_flow;
    dcb.fInX = s.xon_xoff_flow;
    dcb.fErrorChar = s.error_replacement;
    dcb.fNull = s.null_stripping;
    dcb.fRtsControl = s.rts_enabled ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = s.abort_on_error;
    if (!SetCommState(handle_, &dcb)) return false;
    settings_ = s;
    return true;
}

bool Win32SerialPort::apply_timeouts(const SerialTimeouts& t) {
    COMMTIMEOUTS c{};
    c.ReadIntervalTimeout = t.read_interval_ms;
    c.ReadTotalTimeoutMultiplier = t.read_total_per_byte_ms;
    c.ReadTotalTimeoutConstant = t.read_total_constant_ms;
    c.WriteTotalTimeoutMultiplier = t.write_total_per_byte_ms;
    c.WriteTotalTimeoutConstant = t.write_total_constant_ms;
    return SetCommTimeouts(handle_, &c) != 0;
}

long Win32SerialPort::read(uint8_t* buffer, size_t length) {
    // Once interrupted, the reads of a reply wait end at once instead of a second each.
    if (interruption_pending()) return 0;
    DWORD got = 0;
    DWORD asked = static_cast<DWORD>(std::min<size_t>(length, MAX_REQUEST));
    if (!ReadFile(handle_, buffer, asked, &got, nullptr)) return -1;
    return static_cast<long>(got);
}

long Win32SerialPort::write(const uint8_t* buffer, size_t length) {
    size_t count = 0;
    while (count < length) {
        DWORD put = 0;
        DWORD asked = static_cast<DWORD>(std::min<size_t>(length - count, MAX_REQUEST));
        int64_t started = now_us();
        if (!WriteFile(handle_, buffer + count, asked, &put, nullptr)) return -1;
        count += put;
        wire_clear_us_ = std::max(wire_clear_us_, started) + int64_t{put} * serial_char_time_us(settings_);
        // Fewer bytes than asked means a write time-out ran out.
        if (put < asked) break;
    }
    return static_cast<long>(count);
}
}  // namespace

namespace {
constexpr unsigned COM_PORTS_MAX = 255;
constexpr size_t DOS_DEVICE_TEXT = 4096;

// The system's words for an error code, without the line end it ends with.
std::string system_message(DWORD code) {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    std::string m(text, n);
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ' || m.back() == '.')) m.pop_back();
    if (m.empty()) m = "error " + std::to_string(code);
    return m;
}

std::string com_name(unsigned port_number) {
    return "COM" + std::to_string(port_number);
}

SerialOpenFailure failure_of(unsigned port_number, DWORD code) {
    SerialOpenFailure f;
    f.device = com_name(port_number);
    f.reason = system_message(code);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: f.fault = SerialOpenFault::NO_DEVICE; break;
        // Windows refuses a COM port that another program holds with "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            f.fault = SerialOpenFault::BUSY;
            f.advice = "another program holds " + f.device + ": close it and run again";
            break;
        default:
            f.fault = SerialOpenFault::OTHER;
            f.advice = "check " + f.device + " in the Device Manager and its cable";
            break;
    }
    return f;
}

HANDLE open_com(unsigned port_number) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%u", port_number);
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}
}  // namespace

std::unique_ptr<SerialPort> NativePlatform::serial_open(unsigned port_number) {
    serial_failure_ = {};
    // A port the run is not held to is, for the search, a port that is not there.
    if (!serial_port_allowed(port_number)) {
        serial_failure_.fault = SerialOpenFault::NO_DEVICE;
        return nullptr;
    }
    HANDLE h = open_com(port_number);
    if (h == INVALID_HANDLE_VALUE) {
        serial_failure_ = failure_of(port_number, GetLastError());
        return nullptr;
    }
    return std::make_unique<Win32SerialPort>(h);
}

std::vector<SerialPortRecord> NativePlatform::serial_ports() {
    std::vector<SerialPortRecord> records;
    std::vector<char> target(DOS_DEVICE_TEXT);
    for (unsigned n = 1; n <= COM_PORTS_MAX; ++n) {
        std::string name = com_name(n);
        bool named = QueryDosDeviceA(name.c_str(), target.data(), static_cast<DWORD>(target.size())) != 0;
        SerialPortRecord r;
        r.device = name;
        r.port_number = n;
        if (named && target[0]) r.aliases.push_back(target.data());
        // Opening without a byte written is the only way Windows tells whether the port is free
        // (and, where the name table does not list it, whether it is there at all).
        HANDLE h = open_com(n);
        if (h == INVALID_HANDLE_VALUE) {
            r.access = failure_of(n, GetLastError());
            if (r.access.fault == SerialOpenFault::NO_DEVICE) continue;
        } else {
            CloseHandle(h);
        }
        records.push_back(std::move(r));
    }
    return records;
}
