#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/native_platform.h"
#include "platform/port_confinement.h"
#include "platform/posix/serial_access.h"
#include "platform/posix/serial_speed.h"

namespace {
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using Micros = std::chrono::microseconds;

// The Windows value that, as the read interval with no totals, means "return what is there".
constexpr uint32_t TIMEOUT_RETURN_AT_ONCE = 0xFFFFFFFF;
constexpr uint8_t STOP_BITS_ONE = 0;
constexpr uint8_t STOP_BITS_TWO = 2;

struct StandardSpeed {
    uint32_t rate;
    speed_t code;
};

constexpr StandardSpeed STANDARD_SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

const StandardSpeed* standard_speed(uint32_t rate) {
    for (const StandardSpeed& s : STANDARD_SPEEDS) {
        if (s.rate == rate) return &s;
    }
    return nullptr;
}

bool character_size(uint8_t data_bits, tcflag_t& size) {
    switch (data_bits) {
        case 5: size = CS5; return true;
        case 6: size = CS6; return true;
        case 7: size = CS7; return true;
        case 8: size = CS8; return true;
        default: return false;
    }
}

bool parity_flags(uint8_t parity, tcflag_t& flags) {
    switch (parity) {
        case SERIAL_PARITY_NONE: flags = 0; return true;
        case SERIAL_PARITY_ODD: flags = PARENB | PARODD; return true;
        case SERIAL_PARITY_EVEN: flags = PARENB; return true;
#ifdef CMSPAR
        // Stick parity: PARODD selects a parity bit of 1.
        case SERIAL_PARITY_MARK: flags = PARENB | CMSPAR | PARODD; return true;
        case SERIAL_PARITY_SPACE: flags = PARENB | CMSPAR; return true;
#endif
        default: return false;
    }
}

// Bytes pass untouched in both directions and reads never block in the driver:
// the time-outs are ours, made with poll().
void make_raw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// Modem lines are absent on ptys and some adapters; their lack is no refusal.
bool set_modem_lines(int fd, int lines, bool on) {
    if (lines == 0) return true;
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0) return true;
    return errno == ENOTTY || errno == EINVAL;
}

// Milliseconds for poll() until t, rounded up so a wait never ends early.
int millis_until(Clock::time_point t) {
    auto left = t - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<Millis>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

// TCSADRAIN alone would wait without end on a line held up (by CTS): the
// driver's queue is given its bytes' time at the rate in force plus a margin.
// False when it is still not empty then.
bool output_drained(int fd, const SerialSettings& in_force) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return true;
    Micros char_time(serial_char_time_us(in_force));
    Clock::time_point give_up = Clock::now() + char_time * queued + Micros(SERIAL_DRAIN_MARGIN_US);
    while (queued > 0) {
        if (Clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(char_time * queued, Millis(1)));
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) return true;
    }
    return true;
}

class PosixSerialPort final : public SerialPort {
public:
    explicit PosixSerialPort(int fd) : fd_(fd) {}
    ~PosixSerialPort() override {
        // Exclusive use ends with us, even where the tty outlives this descriptor (a pty).
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool apply_settings(const SerialSettings& s) override;
    bool apply_timeouts(const SerialTimeouts& t) override {
        timeouts_ = t;
        return true;
    }
    long read(uint8_t* buffer, size_t length) override;
    long write(const uint8_t* buffer, size_t length) override;
    bool hung_up() override {
        pollfd p{fd_, 0, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

private:
    int fd_;
    SerialTimeouts timeouts_{};
    SerialSettings settings_{};
};

bool PosixSerialPort::apply_settings(const SerialSettings& s) {
    tcflag_t size = 0;
    tcflag_t parity = 0;
    if (s.baud_rate == 0 || !character_size(s.data_bits, size) || !parity_flags(s.parity, parity)) return false;
    if (s.stop_bits != STOP_BITS_ONE && s.stop_bits != STOP_BITS_TWO) return false;
    // Windows' DSR handshake, error character, null stripping and abort on error
    // have no termios counterpart; the utility never asks for them.

    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    make_raw(t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (s.cts_flow) t.c_cflag |= CRTSCTS;
#endif
    t.c_cflag |= size | parity;
    if (s.stop_bits == STOP_BITS_TWO) t.c_cflag |= CSTOPB;
    // No INPCK (and never PARMRK, which doubles every 0xFF): with it Linux turns a
    // byte with a parity error into 0x00, where Windows with parity checking on and
    // no error character hands the byte over as received. Replies read under space
    // parity on a multi-drop bus rely on that.
    if (s.xon_xoff_flow) t.c_iflag |= IXON | IXOFF;

    const StandardSpeed* standard = standard_speed(s.baud_rate);
    if (standard) {
        cfsetispeed(&t, standard->code);
        cfsetospeed(&t, standard->code);
    }
    // TCSADRAIN then waits for what the driver handed the UART.
    int when = output_drained(fd_, settings_) ? TCSADRAIN : TCSANOW;
    if (tcsetattr(fd_, when, &t) != 0) return false;
    settings_ = s;
    if (!standard && !set_exact_speed(fd_, s.baud_rate)) return false;

    return set_modem_lines(fd_, (s.dtr_enabled ? TIOCM_DTR : 0) | (s.rts_enabled ? TIOCM_RTS : 0), true) &&
           set_modem_lines(fd_, (s.dtr_enabled ? 0 : TIOCM_DTR) | (s.rts_enabled ? 0 : TIOCM_RTS), false);
}

long PosixSerialPort::read(uint8_t* buffer, size_t length) {
    // Windows rules: the whole read is bounded by per_byte * n + constant, and
    // once bytes came it ends when the next does not follow within the interval.
    if (length == 0) return 0;
    const SerialTimeouts& t = timeouts_;
    bool at_once =
        t.read_interval_ms == TIMEOUT_RETURN_AT_ONCE && t.read_total_per_byte_ms == 0 && t.read_total_constant_ms == 0;
    uint64_t total_ms = static_cast<uint64_t>(t.read_total_per_byte_ms) * length + t.read_total_constant_ms;
    Clock::time_point deadline = Clock::now() + Millis(total_ms);
    Clock::time_point last_byte{};
    size_t count = 0;
    while (count < length) {
        int wait = -1;
        if (at_once) {
            wait = 0;
        } else {
            if (total_ms != 0) wait = millis_until(deadline);
            if (count > 0 && t.read_interval_ms != 0) {
                int gap = millis_until(last_byte + Millis(t.read_interval_ms));
                wait = wait < 0 ? gap : std::min(wait, gap);
            }
        }
        // An interruption ends the read as its time-out would: the run ends at once, not a second later.
        if (interruption_pending()) break;
        int slice = static_cast<int>(INTERRUPT_LATENCY_MS);
        if (wait >= 0 && wait < slice) slice = wait;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return count > 0 ? static_cast<long>(count) : -1;
        if (ready == 0) {
            if (slice == wait) break;
            continue;
        }
        ssize_t got = ::read(fd_, buffer + count, length - count);
        if (got > 0) {
            count += static_cast<size_t>(got);
            last_byte = Clock::now();
        } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            // End of file or an error: the line went away (a hung-up pty, an unplugged adapter).
            return count > 0 ? static_cast<long>(count) : -1;
        }
    }
    return static_cast<long>(count);
}

long PosixSerialPort::write(const uint8_t* buffer, size_t length) {
    const SerialTimeouts& t = timeouts_;
    uint64_t total_ms = static_cast<uint64_t>(t.write_total_per_byte_ms) * length + t.write_total_constant_ms;
    Clock::time_point deadline = Clock::now() + Millis(total_ms);
    size_t count = 0;
    while (count < length) {
        ssize_t put = ::write(fd_, buffer + count, length - count);
        if (put > 0) {
            count += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN) return -1;
        // The driver's buffer is full: wait for room, bounded only by a write time-out
        // (and cut short, as a short write, by an interruption).
        if (interruption_pending()) break;
        int wait = total_ms != 0 ? millis_until(deadline) : -1;
        int slice = static_cast<int>(INTERRUPT_LATENCY_MS);
        if (wait >= 0 && wait < slice) slice = wait;
        pollfd p{fd_, POLLOUT, 0};
        int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (ready > 0 && !(p.revents & POLLOUT))) return -1;
        if (ready == 0 && slice == wait) break;
    }
    return static_cast<long>(count);
}
}  // namespace

std::unique_ptr<SerialPort> NativePlatform::serial_open(unsigned port_number) {
    serial_failure_ = {};
    // A port the run is not held to is, for the search, a port that is not there.
    if (port_number == 0 || !serial_port_allowed(port_number)) {
        serial_failure_.fault = SerialOpenFault::NO_DEVICE;
        return nullptr;
    }
    std::string device = serial_device_path(port_number);
    bool named = serial_mapped_by_environment(port_number);
    // Non-blocking so the open does not wait for carrier; reads and writes wait in poll().
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        serial_failure_ = serial_failure_of(device, errno, named);
        return nullptr;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        serial_failure_ = serial_failure_of(device, errno, named);
        ::close(fd);
        return nullptr;
    }
    auto port = std::make_unique<PosixSerialPort>(fd);
    // Raw at once, so nothing is echoed or translated before the settings come.
    make_raw(t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIFLUSH);
    return port;
}
