/*
 * Backs the platform's clock, console and serial ports with simulated ones. Reading the time or
 * spinning moves the shared virtual clock, so waiting loops make progress without real delay.
 * Opening a port consults the refusals, then the attached peers, and builds a fresh line to the
 * peer; lines_ keeps the latest for each number.
 */
#include "sim_platform.h"

void SimPlatform::attach_serial(unsigned port_number, std::shared_ptr<SerialPeer> peer) {
    serial_peers_[port_number] = std::move(peer);
}

std::shared_ptr<SerialLine> SimPlatform::line(unsigned port_number) const {
    auto it = lines_.find(port_number);
    return it == lines_.end() ? nullptr : it->second;
}

void SimPlatform::console_write(ConsoleStream stream, const char* text, size_t length) {
    console.write(stream == CONSOLE_STDERR, text, length);
}

uint32_t SimPlatform::tick_ms() {
    clock.advance_us(TICK_READ_COST_US);
    return clock.now_ms();
}

uint64_t SimPlatform::clock_us() {
    clock.advance_us(TICK_READ_COST_US);
    return clock.now_us();
}

void SimPlatform::spin(uint32_t n) {
    // Whole microseconds only: 2500 steps in total, outer passes included, cost 2 us. Widening n
    // first keeps the sum from wrapping at 32 bits.
    uint64_t us = (uint64_t{n} + SPIN_OUTER_PASSES) / SPIN_STEPS_PER_US;
    clock.advance_us(us);
    spun_us += us;
}

std::unique_ptr<SerialPort> SimPlatform::serial_open(unsigned port_number) {
    serial_open_attempts_.push_back(port_number);
    // Cleared first, so a successful open leaves no reason from an earlier failure.
    open_failure_ = {};
    auto refused = refused_opens_.find(port_number);
    if (refused != refused_opens_.end()) {
        open_failure_ = refused->second;
        return nullptr;
    }
    auto it = serial_peers_.find(port_number);
    if (it == serial_peers_.end()) {
        open_failure_.fault = SerialOpenFault::NO_DEVICE;
        return nullptr;
    }
    auto l = std::make_shared<SerialLine>(clock, *it->second);
    for (uint32_t baud : refused_bauds_[port_number]) l->refuse_baud(baud);
    lines_[port_number] = l;
    return std::make_unique<VirtualSerialPort>(l, serial_drain);
}

void SimPlatform::finish_transmitting() {
    for (auto& [port_number, line] : lines_) line->host_drain();
}

std::vector<SerialPortRecord> SimPlatform::serial_ports() {
    // Keyed by number, so a port both attached and refused gives one record, and the list comes
    // out in ascending order.
    std::map<unsigned, SerialPortRecord> ports;
    for (const auto& [n, peer] : serial_peers_) ports[n].port_number = n;
    for (const auto& [n, why] : refused_opens_) {
        ports[n].port_number = n;
        ports[n].access = why;
    }
    std::vector<SerialPortRecord> records;
    for (auto& [n, r] : ports) {
        r.device = "SIM" + std::to_string(n);
        records.push_back(r);
    }
    return records;
}
