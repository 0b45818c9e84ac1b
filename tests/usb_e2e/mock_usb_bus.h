// USB devices emulated for the real libusb code with umockdev: each device is
// a sysfs record plus a handler that answers the usbfs requests libusb makes.
// Requests are answered on umockdev's worker thread; everything a test reads
// or sets goes through the device's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MockEndpoint {
    uint8_t address = 0;
    uint8_t attributes = 2;  // bulk
    uint16_t max_packet = 512;
};

struct MockInterface {
    uint8_t number = 0;
    uint8_t interface_class = 0xFF;
    std::vector<MockEndpoint> endpoints;
    std::string kernel_driver;  // the driver the system has bound to it, "" for none
};

struct MockDeviceLayout {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t release = 0x0100;
    uint8_t bus = 1;
    uint8_t port = 1;  // on the root hub
    std::vector<MockInterface> interfaces;
};

struct MockSetup {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// What a control request gets: a data stage (IN), a stall, or no answer at all.
struct MockControlAnswer {
    enum Kind { DATA, STALL, SILENT } kind = DATA;
    std::vector<uint8_t> data;
};

// What a bulk transfer gets from a handler: done with so many bytes, not yet, a stall, or the device gone.
struct MockBulkAnswer {
    enum Kind { DONE, PENDING, STALL, GONE } kind = DONE;
    size_t length = 0;
};

class MockUsbDevice {
public:
    explicit MockUsbDevice(MockDeviceLayout layout) : layout_(std::move(layout)) {}
    const MockDeviceLayout& layout() const { return layout_; }

    // Control requests: standard descriptor reads are answered from the layout it was made with;
    // others go to the handler, or without one OUT requests are taken and IN requests stall.
    void on_control(std::function<MockControlAnswer(const MockSetup&, const std::vector<uint8_t>& out)> handler);
    // Bytes the device sends on its bulk IN endpoint when the host reads next.
    void queue_bulk_in(std::vector<uint8_t> bytes);
    // Bulk OUT transfers are left pending (the host's time-out must end them).
    void set_bulk_out_silent(bool silent);
    // Bulk transfers go to the handler instead (OUT: data holds the bytes; IN: it is
    // the buffer to fill). A pending one is asked again each time the host looks.
    void on_bulk(std::function<MockBulkAnswer(uint8_t endpoint, uint8_t* data, size_t length)> handler);

    // What the device has seen, one line per request ("claim 0", "control 40 a0 7f92 0000 1", ...).
    std::vector<std::string> log() const;
    std::vector<uint8_t> bulk_out_bytes() const;
    void clear_log();

    // From the handler thread.
    struct Urb;
    bool handle(unsigned long request, void* client);

    // The device leaves: everything pending and every later request ends with ENODEV.
    void unplug();

private:
    void record(std::string line);
    void complete_ready();
    MockControlAnswer descriptor(uint16_t value) const;

    MockDeviceLayout layout_;
    mutable std::mutex lock_;
    std::function<MockControlAnswer(const MockSetup&, const std::vector<uint8_t>&)> control_;
    std::function<MockBulkAnswer(uint8_t, uint8_t*, size_t)> bulk_;
    std::deque<std::vector<uint8_t>> bulk_in_;
    bool bulk_out_silent_ = false;
    bool unplugged_ = false;
    std::vector<std::string> log_;
    std::vector<uint8_t> bulk_out_;
    std::vector<std::shared_ptr<Urb>> pending_;
    std::deque<std::shared_ptr<Urb>> done_;
    std::map<uint8_t, bool> detached_;
};

// The emulated bus. Make it before anything touches USB: libusb must meet the
// test bed when it starts. Devices added later arrive as hot-plug events.
class MockUsbBus {
public:
    MockUsbBus();
    ~MockUsbBus();
    MockUsbBus(const MockUsbBus&) = delete;
    MockUsbBus& operator=(const MockUsbBus&) = delete;

    MockUsbDevice& add(MockDeviceLayout layout);
    // The device leaves the bus (its handles fail from now on).
    void remove(MockUsbDevice& device);

    // The device stays listed, but opening its node is refused as it is for a
    // user without the rules file (the process must not be root to see it).
    void refuse_access(MockUsbDevice& device);
    // Lets a process of another user (a plain user started by this root one)
    // reach the test bed as the system's own files: every device but those
    // whose access was refused.
    void share_with_other_users();

    // True when this process runs under umockdev-wrapper.
    static bool wrapped();

private:
    struct Node;
    void* testbed_;
    std::vector<std::unique_ptr<Node>> nodes_;
    int next_address_ = 2;
};

std::vector<uint8_t> mock_descriptors(const MockDeviceLayout& layout);
