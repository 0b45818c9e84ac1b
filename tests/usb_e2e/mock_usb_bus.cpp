/*
 * Plays USB devices to a host that speaks Linux usbfs, by way of a umockdev testbed.
 * MockUsbBus::add() describes a device to the testbed and connects its device node to a
 * MockUsbDevice, whose handle() then answers the ioctls. A submitted urb waits in pending_; when
 * the host reaps, complete_ready() moves what the device can answer to done_, and the oldest of
 * those is handed back. Tests steer the answers through handlers, queued input and a silent mode,
 * and read back a log of what the host did. lock_ guards this state, which test calls and ioctl
 * answers share.
 */
#include "mock_usb_bus.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {
// A control urb's buffer begins with the setup packet, and its data starts after these bytes.
constexpr size_t SETUP_SIZE = 8;
constexpr uint8_t DIRECTION_IN = 0x80;
// The complete request type: IN, standard, addressed to the device. It equals the direction bit in
// value, but it is compared whole where DIRECTION_IN is used as a mask.
constexpr uint8_t STANDARD_DEVICE_IN = 0x80;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t DESCRIPTOR_DEVICE = 1;
constexpr uint8_t DESCRIPTOR_CONFIGURATION = 2;
constexpr uint8_t DESCRIPTOR_STRING = 3;
constexpr uint8_t DESCRIPTOR_INTERFACE = 4;
constexpr uint8_t DESCRIPTOR_ENDPOINT = 5;
constexpr uint8_t DEVICE_DESCRIPTOR_SIZE = 18;
constexpr uint8_t CONFIG_DESCRIPTOR_SIZE = 9;
constexpr uint8_t INTERFACE_DESCRIPTOR_SIZE = 9;
constexpr uint8_t ENDPOINT_DESCRIPTOR_SIZE = 7;
// Reaping after a disconnect is among these because handle() still hands out finished urbs once
// the device is unplugged.
constexpr uint32_t CAPABILITIES = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// USB descriptors are little-endian: 0x0200 is stored as 00 02.
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// Patterns may use up to five unsigned conversions; printf ignores arguments left over. Text
// beyond 127 characters is cut off.
std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c, d, e);
    return text;
}

// Follows the pointer stored at the start of arg to size bytes of the host's memory. The caller
// owns the reference it gets and must release it. Null means the memory could not be reached; the
// reason is dropped.
UMockdevIoctlData* pointee(UMockdevIoctlData* arg, size_t size) {
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
    if (error) g_error_free(error);
    return data;
}
}  // namespace

// Owns one reference to each of its two blocks, so a copy would release them twice; the queues
// therefore pass it around by shared_ptr. Either pointer may still be null when a submission fails
// half-way.
struct MockUsbDevice::Urb {
    UMockdevIoctlData* urb = nullptr;  // the host's urb, written back when it is reaped
    UMockdevIoctlData* buffer = nullptr;
    ~Urb() {
        if (buffer) g_object_unref(buffer);
        if (urb) g_object_unref(urb);
    }
    usbdevfs_urb* fields() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
    // Valid for control urbs only. The 16-bit fields are little-endian: the bytes 80 06 00 01 00
    // 00 12 00 give value 0x0100, index 0 and length 18.
    MockSetup setup() const {
        const uint8_t* s = buffer->data;
        return {s[0], s[1], static_cast<uint16_t>(s[2] | s[3] << 8), static_cast<uint16_t>(s[4] | s[5] << 8),
                static_cast<uint16_t>(s[6] | s[7] << 8)};
    }
};

// Lays out the 18-byte device descriptor followed by the one configuration, as the kernel's
// descriptors file does. Both add() and descriptor() use it, so the host reads the same device
// either way.
std::vector<uint8_t> mock_descriptors(const MockDeviceLayout& layout) {
    std::vector<uint8_t> d = {DEVICE_DESCRIPTOR_SIZE, DESCRIPTOR_DEVICE};
    put16(d, 0x0200);
    d.insert(d.end(), {0, 0, 0, 64});
    put16(d, layout.vendor);
    put16(d, layout.product);
    put16(d, layout.release);
    d.insert(d.end(), {0, 0, 0, 1});
    // Built before the configuration header, which must state the total length: one interface with
    // two endpoints gives 9 + 9 + 7 + 7 = 32.
    std::vector<uint8_t> body;
    for (const MockInterface& i : layout.interfaces) {
        body.insert(body.end(), {INTERFACE_DESCRIPTOR_SIZE, DESCRIPTOR_INTERFACE, i.number, 0,
                                 static_cast<uint8_t>(i.endpoints.size()), i.interface_class, 0, 0, 0});
        for (const MockEndpoint& e : i.endpoints) {
            body.insert(body.end(), {ENDPOINT_DESCRIPTOR_SIZE, DESCRIPTOR_ENDPOINT, e.address, e.attributes});
            put16(body, e.max_packet);
            body.push_back(0);
        }
    }
    d.insert(d.end(), {CONFIG_DESCRIPTOR_SIZE, DESCRIPTOR_CONFIGURATION});
    put16(d, static_cast<uint16_t>(CONFIG_DESCRIPTOR_SIZE + body.size()));
    // Configuration value 1 matches the bConfigurationValue that add() writes. The power field
    // counts in units of 2 mA, so 50 means 100 mA.
    d.insert(d.end(), {static_cast<uint8_t>(layout.interfaces.size()), 1, 0, 0x80, 50});
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// The handler runs with lock_ held, so it must not call this device's public methods, which take
// the same lock. While it answers SILENT, it is asked again about the same urb at each reap.
void MockUsbDevice::on_control(
    std::function<MockControlAnswer(const MockSetup&, const std::vector<uint8_t>& out)> handler) {
    std::lock_guard<std::mutex> g(lock_);
    control_ = std::move(handler);
}

// Runs under lock_ as well. Once set, it decides all bulk urbs, and neither the queued input nor
// the silent mode is consulted. For an IN endpoint it fills data itself, up to length bytes.
void MockUsbDevice::on_bulk(std::function<MockBulkAnswer(uint8_t endpoint, uint8_t* data, size_t length)> handler) {
    std::lock_guard<std::mutex> g(lock_);
    bulk_ = std::move(handler);
}

// Each queued vector answers one IN urb. Bytes beyond that urb's buffer are dropped and not kept
// for the next.
void MockUsbDevice::queue_bulk_in(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> g(lock_);
    bulk_in_.push_back(std::move(bytes));
}

// OUT urbs submitted while silent stay pending, and they complete at the first reap after the mode
// is turned off, unless discarded or cut off by an unplug before.
void MockUsbDevice::set_bulk_out_silent(bool silent) {
    std::lock_guard<std::mutex> g(lock_);
    bulk_out_silent_ = silent;
}

std::vector<std::string> MockUsbDevice::log() const {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
}

std::vector<uint8_t> MockUsbDevice::bulk_out_bytes() const {
    std::lock_guard<std::mutex> g(lock_);
    return bulk_out_;
}

// Forgets the record alone; pending urbs and queued input stay.
void MockUsbDevice::clear_log() {
    std::lock_guard<std::mutex> g(lock_);
    log_.clear();
    bulk_out_.clear();
}

// Urbs in flight are not lost: they end with -ENODEV and move to done_, where the host can still
// reap them.
void MockUsbDevice::unplug() {
    std::lock_guard<std::mutex> g(lock_);
    unplugged_ = true;
    for (auto& u : pending_) {
        u->fields()->status = -ENODEV;
        done_.push_back(u);
    }
    pending_.clear();
}

// The caller must hold lock_; taking it here would lock a non-recursive mutex twice.
void MockUsbDevice::record(std::string line) {
    log_.push_back(std::move(line));
}

// The standard descriptors from the device's own set; other strings than the language list stall.
MockControlAnswer MockUsbDevice::descriptor(uint16_t value) const {
    std::vector<uint8_t> all = mock_descriptors(layout_);
    // The high byte names the descriptor type and the low byte the index: 0x0200 asks for
    // configuration 0.
    uint8_t type = static_cast<uint8_t>(value >> 8);
    uint8_t index = static_cast<uint8_t>(value & 0xFF);
    MockControlAnswer a;
    if (type == DESCRIPTOR_DEVICE) {
        a.data.assign(all.begin(), all.begin() + DEVICE_DESCRIPTOR_SIZE);
    } else if (type == DESCRIPTOR_CONFIGURATION && index == 0) {
        a.data.assign(all.begin() + DEVICE_DESCRIPTOR_SIZE, all.end());
    } else if (type == DESCRIPTOR_STRING && index == 0) {
        // A string descriptor of four bytes that lists one language, 0x0409 (US English).
        a.data = {4, DESCRIPTOR_STRING, 0x09, 0x04};
    } else {
        a.kind = MockControlAnswer::STALL;
    }
    return a;
}

// Moves every urb the device can answer now from pending to done.
void MockUsbDevice::complete_ready() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        Urb& u = **it;
        usbdevfs_urb* f = u.fields();
        bool finished = false;
        if (f->type == USBDEVFS_URB_TYPE_CONTROL) {
            MockSetup s = u.setup();
            std::vector<uint8_t> out;
            bool in = (s.request_type & DIRECTION_IN) != 0;
            if (!in) out.assign(u.buffer->data + SETUP_SIZE, u.buffer->data + SETUP_SIZE + s.length);
            MockControlAnswer a;
            // Standard descriptor requests are answered from the layout before the test's handler
            // is considered, so the handler does not see them. Without a handler, other IN
            // requests stall, since there is no data to give.
            if (s.request_type == STANDARD_DEVICE_IN && s.request == GET_DESCRIPTOR) {
                a = descriptor(s.value);
            } else if (control_) {
                a = control_(s, out);
            } else if (in) {
                a.kind = MockControlAnswer::STALL;
            }
            std::string line =
                format("control %02x %02x %04x %04x %u", s.request_type, s.request, s.value, s.index, s.length);
            // The urb stays pending, and no line is logged until it is answered; otherwise each
            // further reap would log it again.
            if (a.kind == MockControlAnswer::SILENT) {
                ++it;
                continue;
            }
            record(line);
            if (a.kind == MockControlAnswer::STALL) {
                f->status = -EPIPE;
                f->actual_length = 0;
            } else if (in) {
                // A short answer is allowed and a long one is cut: a host that asks for 8 bytes of
                // the 18-byte device descriptor gets 8. The length reported leaves out the setup
                // packet.
                size_t n = std::min<size_t>(a.data.size(), s.length);
                std::memcpy(u.buffer->data + SETUP_SIZE, a.data.data(), n);
                f->status = 0;
                f->actual_length = static_cast<int>(n);
            } else {
                f->status = 0;
                f->actual_length = s.length;
            }
            finished = true;
        } else if (bulk_) {
            MockBulkAnswer a = bulk_(f->endpoint, u.buffer->data, static_cast<size_t>(f->buffer_length));
            if (a.kind != MockBulkAnswer::PENDING) {
                bool failed = a.kind == MockBulkAnswer::STALL || a.kind == MockBulkAnswer::GONE;
                f->status = a.kind == MockBulkAnswer::STALL ? -EPIPE : a.kind == MockBulkAnswer::GONE ? -ENODEV : 0;
                f->actual_length = failed ? 0 : static_cast<int>(a.length);
                // Only an OUT transfer reported as DONE adds to the bytes received; a stalled one
                // leaves no data behind.
                if (!(f->endpoint & DIRECTION_IN) && a.kind == MockBulkAnswer::DONE) {
                    bulk_out_.insert(bulk_out_.end(), u.buffer->data, u.buffer->data + a.length);
                }
                record(format(f->endpoint & DIRECTION_IN ? "bulk-in %02x %u" : "bulk-out %02x %u", f->endpoint,
                              static_cast<unsigned>(a.length)));
                finished = true;
            }
        } else if (f->endpoint & DIRECTION_IN) {
            // With nothing queued the urb stays pending, which lets a test run into the host's own
            // timeout.
            if (!bulk_in_.empty()) {
                std::vector<uint8_t> reply = std::move(bulk_in_.front());
                bulk_in_.pop_front();
                size_t n = std::min<size_t>(reply.size(), static_cast<size_t>(f->buffer_length));
                std::memcpy(u.buffer->data, reply.data(), n);
                f->status = 0;
                f->actual_length = static_cast<int>(n);
                record(format("bulk-in %02x %u", f->endpoint, static_cast<unsigned>(n)));
                finished = true;
            }
        } else if (!bulk_out_silent_) {
            bulk_out_.insert(bulk_out_.end(), u.buffer->data, u.buffer->data + f->buffer_length);
            f->status = 0;
            f->actual_length = f->buffer_length;
            record(format("bulk-out %02x %u", f->endpoint, static_cast<unsigned>(f->buffer_length)));
            finished = true;
        }
        if (finished) {
            // done_ takes its share of the urb before the erase gives up the one in pending_. The
            // erase returns the next position, so the iterator advances by hand only in the other
            // branch.
            done_.push_back(*it);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

// Returns true on all paths, which tells umockdev that the request has been dealt with. Each path
// must answer exactly once, or the host's ioctl would stay blocked or be completed twice.
bool MockUsbDevice::handle(unsigned long request, void* client_pointer) {
    auto* client = static_cast<UMockdevIoctlClient*>(client_pointer);
    // The argument is the raw ioctl argument; structures behind it are resolved.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> g(lock_);
    // Completing the request also carries changes in the resolved blocks back to the host, so
    // results must be written before this is called.
    auto answer = [&](long result, int error) { umockdev_ioctl_client_complete(client, result, error); };
    // The structure the argument points to, released when the request is answered.
    struct Behind {
        UMockdevIoctlData* data;
        ~Behind() {
            if (data) g_object_unref(data);
        }
    };
    auto behind = [&](size_t size) { return Behind{pointee(arg, size)}; };
    // Gives 0 when the number cannot be read.
    auto number_behind = [&]() -> unsigned {
        Behind b = behind(sizeof(unsigned));
        unsigned n = 0;
        if (b.data) std::memcpy(&n, b.data->data, sizeof n);
        return n;
    };
    // After an unplug the reaps go on until done_ is empty: with two urbs in flight, two reaps
    // succeed and the third gets ENODEV. Other requests get it at once.
    bool reaping = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
    if (unplugged_ && !(reaping && !done_.empty())) {
        answer(-1, ENODEV);
        return true;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            Behind b = behind(sizeof(uint32_t));
            uint32_t caps = CAPABILITIES;
            std::memcpy(b.data->data, &caps, sizeof caps);
            answer(0, 0);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
            record(format("claim %u", number_behind()));
            answer(0, 0);
            return true;
        case USBDEVFS_RELEASEINTERFACE:
            record(format("release %u", number_behind()));
            answer(0, 0);
            return true;
        // An interface has a driver as long as the layout names one and it has not been detached.
        // ENODATA is the kernel's answer for an interface without a driver.
        case USBDEVFS_GETDRIVER: {
            Behind b = behind(sizeof(usbdevfs_getdriver));
            auto* d = reinterpret_cast<usbdevfs_getdriver*>(b.data->data);
            for (const MockInterface& i : layout_.interfaces) {
                if (i.number == d->interface && !i.kernel_driver.empty() && !detached_[i.number]) {
                    std::snprintf(d->driver, sizeof d->driver, "%s", i.kernel_driver.c_str());
                    answer(0, 0);
                    return true;
                }
            }
            answer(-1, ENODATA);
            return true;
        }
        // Detaches and claims in one step, logged in that order. A repeated call logs just the
        // claim, because detached_ already holds the interface.
        case USBDEVFS_DISCONNECT_CLAIM: {
            Behind b = behind(sizeof(usbdevfs_disconnect_claim));
            auto* d = reinterpret_cast<usbdevfs_disconnect_claim*>(b.data->data);
            for (const MockInterface& i : layout_.interfaces) {
                if (i.number == d->interface && !i.kernel_driver.empty() && !detached_[i.number]) {
                    record("detach " + std::to_string(i.number) + " " + i.kernel_driver);
                    detached_[i.number] = true;
                }
            }
            record(format("claim %u", d->interface));
            answer(0, 0);
            return true;
        }
        // A wrapper that carries another request for one interface. Connect gives the kernel
        // driver back, so GETDRIVER names it again; codes other than these two succeed without
        // effect.
        case USBDEVFS_IOCTL: {
            Behind b = behind(sizeof(usbdevfs_ioctl));
            auto* c = reinterpret_cast<usbdevfs_ioctl*>(b.data->data);
            if (c->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                record(format("attach %u", static_cast<unsigned>(c->ifno)));
                detached_[static_cast<uint8_t>(c->ifno)] = false;
            } else if (c->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                record(format("detach %u", static_cast<unsigned>(c->ifno)));
                detached_[static_cast<uint8_t>(c->ifno)] = true;
            }
            answer(0, 0);
            return true;
        }
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET: answer(0, 0); return true;
        // Submitting just queues the urb and succeeds; whether the device answers is settled when
        // the host reaps.
        case USBDEVFS_SUBMITURB: {
            auto u = std::make_shared<Urb>();
            u->urb = pointee(arg, sizeof(usbdevfs_urb));
            if (!u->urb) {
                answer(-1, EFAULT);
                return true;
            }
            GError* error = nullptr;
            // A second step, because the buffer's address and length are fields of the urb
            // resolved above.
            u->buffer = umockdev_ioctl_data_resolve(u->urb, offsetof(usbdevfs_urb, buffer),
                                                    static_cast<size_t>(u->fields()->buffer_length), &error);
            if (error) g_error_free(error);
            if (!u->buffer) {
                answer(-1, EFAULT);
                return true;
            }
            pending_.push_back(u);
            answer(0, 0);
            return true;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            // Each reap gives the waiting urbs a new chance, so a change made by the test since
            // the last one takes effect here. A blocking reap does not wait either: it gets EAGAIN
            // when nothing is finished.
            complete_ready();
            if (done_.empty()) {
                answer(-1, EAGAIN);
                return true;
            }
            // This copy keeps the urb alive after pop_front() until the answer has carried its
            // status, length and data back.
            std::shared_ptr<Urb> u = done_.front();
            done_.pop_front();
            Behind slot = behind(sizeof(void*));
            // The host receives the address of its own urb, not of the local copy, and recognises
            // the transfer by it.
            umockdev_ioctl_data_set_ptr(slot.data, 0, u->urb);
            answer(0, 0);
            return true;
        }
        case USBDEVFS_DISCARDURB: {
            // Here the argument is the urb's address in the host's memory and not a pointer to a
            // structure to read, so the raw value is taken and compared with client_addr.
            unsigned long address = 0;
            std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, static_cast<size_t>(arg->data_len)));
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if ((*it)->urb->client_addr == address) {
                    (*it)->fields()->status = -ENOENT;
                    (*it)->fields()->actual_length = 0;
                    record(format("discard %02x", (*it)->fields()->endpoint));
                    // A discarded urb still has to be reaped, now with -ENOENT. One that is no
                    // longer pending cannot be discarded and gets EINVAL.
                    done_.push_back(*it);
                    pending_.erase(it);
                    answer(0, 0);
                    return true;
                }
            }
            answer(-1, EINVAL);
            return true;
        }
        default:
            // Requests this mock does not know show up in the log, and the host gets the error of
            // an unsupported ioctl.
            record(format("unknown %08x", static_cast<unsigned>(request)));
            answer(-1, ENOTTY);
            return true;
    }
}

struct MockUsbBus::Node {
    // Held by pointer, so the reference add() returns and the pointer given to the signal stay
    // valid while nodes_ grows.
    std::unique_ptr<MockUsbDevice> device;
    std::string syspath;
    std::string devnode;
    UMockdevIoctlBase* handler = nullptr;
};

namespace {
gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
    return static_cast<MockUsbDevice*>(device)->handle(umockdev_ioctl_client_get_request(client), client);
}
}  // namespace

MockUsbBus::MockUsbBus() : testbed_(umockdev_testbed_new()) {}

// The handlers are detached and released first, while the testbed and the devices they point to
// still exist. The devices go with nodes_, after this body.
MockUsbBus::~MockUsbBus() {
    auto* bed = static_cast<UMockdevTestbed*>(testbed_);
    for (auto& n : nodes_) {
        if (n->handler) {
            umockdev_testbed_detach_ioctl(bed, n->devnode.c_str(), nullptr);
            g_object_unref(n->handler);
        }
    }
    g_object_unref(bed);
}

// umockdev redirects file and ioctl calls through a preloaded library, so without it in LD_PRELOAD
// the process would see the real system.
bool MockUsbBus::wrapped() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev-preload");
}

MockUsbDevice& MockUsbBus::add(MockDeviceLayout layout) {
    auto* bed = static_cast<UMockdevTestbed*>(testbed_);
    auto node = std::make_unique<Node>();
    unsigned bus = layout.bus;
    // Addresses come from one counter for all buses. Bus 1, port 2 and address 5 give the device
    // name 1-2 and the node /dev/bus/usb/001/005.
    unsigned address = static_cast<unsigned>(next_address_++);
    std::string name = std::to_string(bus) + "-" + std::to_string(layout.port);
    node->syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" + name;
    std::string dev = format("bus/usb/%03u/%03u", bus, address);
    node->devnode = "/dev/" + dev;
    // umockdev's description format names devices by their path below /sys, hence the first four
    // characters are cut off.
    std::string record = "P: " + node->syspath.substr(4) + "\nN: " + dev + "\nE: DEVNAME=/dev/" + dev +
                         "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb" +
                         format("\nE: BUSNUM=%03u\nE: DEVNUM=%03u\nE: PRODUCT=%x/%x/%x\n", bus, address, layout.vendor,
                                layout.product, layout.release) +
                         format("A: busnum=%u\nA: devnum=%u\nA: speed=480\nA: bConfigurationValue=1\n", bus, address) +
                         format("A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n", layout.vendor,
                                layout.product, layout.release) +
                         "H: descriptors=" + hex(mock_descriptors(layout)) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed, record.c_str(), &error)) {
        std::string why = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev refused the device: " + why);
    }
    // The layout is moved away here, so whatever needs it for the record has to come before.
    node->device = std::make_unique<MockUsbDevice>(std::move(layout));
    node->handler = umockdev_ioctl_base_new();
    // Connected before the node is attached, so that no request can arrive without a device behind
    // it.
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(on_ioctl), node->device.get());
    if (!umockdev_testbed_attach_ioctl(bed, node->devnode.c_str(), node->handler, &error)) {
        std::string why = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev cannot answer " + node->devnode + ": " + why);
    }
    nodes_.push_back(std::move(node));
    return *nodes_.back()->device;
}

// Takes the mode bits from the node's file inside the testbed's folder. This stops a host that
// runs as an ordinary user; root passes such checks regardless.
void MockUsbBus::refuse_access(MockUsbDevice& device) {
    auto* bed = static_cast<UMockdevTestbed*>(testbed_);
    for (auto& n : nodes_) {
        if (n->device.get() != &device) continue;
        gchar* root = umockdev_testbed_get_root_dir(bed);
        std::string node = std::string(root) + n->devnode;
        g_free(root);
        if (chmod(node.c_str(), 0) != 0) throw std::runtime_error("cannot take access to " + node);
    }
}

// Opens the testbed's tree as it is now to processes of other users, so devices added afterwards
// are not covered. Folders also need the execute bit to be entered.
void MockUsbBus::share_with_other_users() {
    auto* bed = static_cast<UMockdevTestbed*>(testbed_);
    gchar* root = umockdev_testbed_get_root_dir(bed);
    std::filesystem::path top(root);
    g_free(root);
    namespace fs = std::filesystem;
    auto share = [](const fs::path& p) {
        std::error_code ec;
        // Looks at the entry itself and not at a link's target, which could lie outside the
        // testbed.
        fs::perms now = fs::symlink_status(p, ec).permissions();
        // A node whose access was taken keeps none.
        if (ec || fs::is_symlink(fs::symlink_status(p, ec)) || now == fs::perms::none) return;
        fs::permissions(p,
                        fs::perms::others_read | fs::perms::others_write | fs::perms::group_read |
                            fs::perms::group_write |
                            (fs::is_directory(p) ? fs::perms::others_exec | fs::perms::group_exec : fs::perms::none),
                        fs::perm_options::add, ec);
    };
    share(top);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        share(it->path());
    }
}

void MockUsbBus::remove(MockUsbDevice& device) {
    auto* bed = static_cast<UMockdevTestbed*>(testbed_);
    for (auto& n : nodes_) {
        if (n->device.get() != &device) continue;
        // The urbs in flight end before the host hears of the removal. The node stays in nodes_,
        // so the test can go on reading the device's log, and the testbed must still know the
        // device when the uevent is sent.
        device.unplug();
        // The removal itself tells no one; the uevent is what the host's hot-plug monitor sees.
        umockdev_testbed_uevent(bed, n->syspath.c_str(), "remove");
        umockdev_testbed_remove_device(bed, n->syspath.c_str());
        return;
    }
}
