#include "virtual_serial.h"

namespace {
constexpr uint64_t US_PER_S = 1000000;
constexpr uint64_t US_PER_MS = 1000;
constexpr uint32_t BITS_PER_BYTE_NO_PARITY = 10;
// What a port's driver takes before a write has to wait for the line.
constexpr size_t HOST_BUFFER_BYTES = 4096;
// How long a write without a time-out is taken to hang before the simulator gives up on it.
constexpr uint64_t FOR_EVER_US = 3600 * US_PER_S;
}  // namespace

uint64_t SerialLine::byte_time_us(uint32_t baud) const {
    if (baud == 0) return 0;
    uint32_t bits = BITS_PER_BYTE_NO_PARITY + (settings_.parity != SERIAL_PARITY_NONE ? 1 : 0);
    return (bits * US_PER_S + baud - 1) / baud;
}

void SerialLine::reply(const std::vector<uint8_t>& bytes, uint32_t delay_ms, uint32_t peer_baud) {
    uint64_t step = byte_time_us(peer_baud ? peer_baud : settings_.baud_rate);
    uint64_t t = clock_.now_us() + delay_ms * US_PER_MS;
    if (!to_host_.empty() && to_host_.back().time_us > t) t = to_host_.back().time_us;
    for (uint8_t b : bytes) {
        t += step;
        to_host_.push_back({t, b});
    }
}

long SerialLine::host_read(uint8_t* buffer, size_t length) {
    if (hung_up_) return -1;
    // The Windows rules: the whole read is bounded by per_byte * n + constant;
    // after the first byte it ends once the gap to the next exceeds the interval.
    if (length == 0) return 0;
    uint64_t total_us =
        (static_cast<uint64_t>(timeouts_.read_total_per_byte_ms) * length + timeouts_.read_total_constant_ms) *
        US_PER_MS;
    uint64_t deadline = clock_.now_us() + total_us;
    uint64_t interval_us = timeouts_.read_interval_ms * US_PER_MS;
    size_t count = 0;
    while (count < length) {
        // The byte still leaving may be what the peer answers: let it arrive first.
        if (in_flight_ && (to_host_.empty() || in_flight_end_us_ <= to_host_.front().time_us)) {
            if (in_flight_end_us_ > deadline) break;
            if (count > 0 && interval_us > 0 && in_flight_end_us_ > clock_.now_us() + interval_us) break;
            clock_.advance_to_us(in_flight_end_us_);
            continue;
        }
        if (to_host_.empty()) break;
        const Pending& next = to_host_.front();
        if (next.time_us > deadline) break;
        if (count > 0 && interval_us > 0 && next.time_us > clock_.now_us() + interval_us) break;
        clock_.advance_to_us(next.time_us);
        buffer[count++] = next.value;
        to_host_.pop_front();
    }
    if (count == 0) {
        clock_.advance_to_us(deadline);
    } else if (count < length) {
        // The read noticed the gap only once the interval had passed.
        uint64_t gap_end = clock_.now_us() + interval_us;
        clock_.advance_to_us(gap_end < deadline ? gap_end : deadline);
    }
    return static_cast<long>(count);
}

long SerialLine::host_write(const uint8_t* buffer, size_t length) {
    if (hung_up_) return -1;
    uint64_t limit_us =
        (static_cast<uint64_t>(timeouts_.write_total_per_byte_ms) * length + timeouts_.write_total_constant_ms) *
        US_PER_MS;
    uint64_t start = clock_.now_us();
    for (size_t i = 0; i < length; ++i) {
        // The transmitter takes a byte once the one before it has left.
        host_drain();
        if (!peer_.reading()) {
            if (held_ < HOST_BUFFER_BYTES) {
                ++held_;
                continue;
            }
            // The buffer is full: the write waits until its time-out, or for ever without one.
            if (limit_us == 0) {
                blocked_for_ever_ = true;
                clock_.advance_us(FOR_EVER_US);
            } else {
                clock_.advance_to_us(start + limit_us);
            }
            return static_cast<long>(i);
        }
        uint64_t step = byte_time_us(settings_.baud_rate);
        if (step == 0) {
            deliver(buffer[i]);
            continue;
        }
        in_flight_ = true;
        in_flight_value_ = buffer[i];
        in_flight_end_us_ = clock_.now_us() + step;
        clock_.set_alarm(*this, in_flight_end_us_);
    }
    return static_cast<long>(length);
}

void SerialLine::host_drain() {
    if (in_flight_) clock_.advance_to_us(in_flight_end_us_);
}

void SerialLine::host_close() {
    // Closing a port does not take back what it was given to send.
    host_drain();
    peer_.on_close(*this);
}

void SerialLine::on_alarm() {
    in_flight_ = false;
    deliver(in_flight_value_);
}

void SerialLine::deliver(uint8_t value) {
    WireByte b{value, settings_.parity, settings_.baud_rate, clock_.now_us()};
    received_.push_back(b);
    peer_.on_byte(b, *this);
}

void SerialLine::host_byte_arrived(uint8_t value) {
    deliver(value);
}

std::vector<uint8_t> SerialLine::take_due_replies() {
    std::vector<uint8_t> due;
    while (!to_host_.empty() && to_host_.front().time_us <= clock_.now_us()) {
        due.push_back(to_host_.front().value);
        to_host_.pop_front();
    }
    return due;
}

VirtualSerialPort::VirtualSerialPort(std::shared_ptr<SerialLine> line, SettingsDrain drain)
    : line_(std::move(line)), drain_(drain) {
    line_->host_open();
}

VirtualSerialPort::~VirtualSerialPort() {
    line_->host_close();
}

bool VirtualSerialPort::apply_settings(const SerialSettings& settings) {
    if (line_->refuses(settings)) return false;
    if (drain_ == SettingsDrain::BEFORE_CHANGE) line_->host_drain();
    line_->host_apply(settings);
    return true;
}

bool VirtualSerialPort::apply_timeouts(const SerialTimeouts& timeouts) {
    if (line_->is_hung_up()) return false;
    line_->host_apply(timeouts);
    return true;
}

long VirtualSerialPort::read(uint8_t* buffer, size_t length) {
    return line_->host_read(buffer, length);
}

long VirtualSerialPort::write(const uint8_t* buffer, size_t length) {
    return line_->host_write(buffer, length);
}
