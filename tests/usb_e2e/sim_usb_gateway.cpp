#include "sim_usb_gateway.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
constexpr uint32_t CONTROL_TIMEOUT_MS = 1000;
constexpr uint32_t BULK_OUT_TIMEOUT_MS = 500;
// A pending bulk IN is put to its model at most this often: the host looks far more often.
constexpr uint64_t IN_POLL_US = 1000;
constexpr auto FOLLOW_STEP = std::chrono::milliseconds(1);
constexpr uint8_t DIRECTION_IN = 0x80;
constexpr uint8_t CLASS_INTERFACE_IN = 0xA1;
constexpr uint8_t VENDOR_INTERFACE_IN = 0xC1;
constexpr uint8_t GET_PORT_STATUS = 1;
constexpr uint8_t VENDOR_DEVICE_OUT = 0x40;
constexpr uint8_t FIRMWARE_LOAD = 0xA0;
constexpr uint8_t REQUEST_TYPE_SHIFT = 5;
constexpr uint8_t REQUEST_TYPE_MASK = 0x03;
constexpr uint8_t RECIPIENT_MASK = 0x1F;
constexpr int EXEC_FAILED = 127;
constexpr uint32_t QUICK_ANSWER_MS = 5;
// The EZ-USB driver writes a chip's memory in pieces of at most this many bytes.
constexpr size_t ANCHOR_PIECE_MAX = 4096;
constexpr uid_t PLAIN_USER = 65534;  // nobody
constexpr gid_t PLAIN_GROUP = 65534;

MockControlAnswer stall() {
    MockControlAnswer a;
    a.kind = MockControlAnswer::STALL;
    return a;
}

// A failed call becomes a stall. The reported count is capped at the buffer's size, so a short
// answer is sent short and the copy can't run past the end.
MockControlAnswer data_of(const UsbResult& r, const std::vector<uint8_t>& buffer) {
    if (!r.ok()) return stall();
    MockControlAnswer a;
    a.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(r.count, buffer.size())));
    return a;
}

// Success is an answer of kind DATA with no bytes, which is what an OUT request needs.
MockControlAnswer done_or_stall(const UsbResult& r) {
    return r.ok() ? MockControlAnswer{} : stall();
}

MockDeviceLayout layout_of(const UsbDescriptorSet& descriptors, const UsbDeviceRecord& record) {
    MockDeviceLayout l;
    l.vendor = descriptors.vendor;
    l.product = descriptors.product;
    l.release = descriptors.release;
    l.bus = static_cast<uint8_t>(record.bus_number + 1);
    l.port = static_cast<uint8_t>(record.address);
    if (descriptors.configurations.empty()) return l;
    for (const UsbInterfaceLayout& i : descriptors.configurations[0].interfaces) {
        if (i.alternate != 0) continue;
        MockInterface m;
        m.number = i.number;
        m.interface_class = i.cls;
        for (const UsbEndpointLayout& e : i.endpoints) m.endpoints.push_back({e.address, e.attributes, e.max_packet});
        l.interfaces.push_back(m);
    }
    return l;
}
}  // namespace

struct SimUsbGateway::Node {
    std::string path;  // the stay on the virtual bus it stands for
    std::weak_ptr<UsbModel> model;
    MockUsbDevice* device = nullptr;
    std::unique_ptr<UsbHandle> handle;
    std::vector<uint8_t> pipes;  // endpoint addresses of interface 0, in order: EZ-USB pipe numbers
    uint8_t printer_interface = 0;
    uint64_t last_in_poll_us = 0;
    // A bulk OUT that the model let time out is left pending until the host gives up on it
    // (in real time: the model's time-out moves the virtual clock on at once).
    bool gone = false;

    // The request's index and data length as the driver's request puts them; anything else stalls.
    MockControlAnswer control(const MockSetup& s, const std::vector<uint8_t>& out) {
        if (!handle) return stall();
        bool in = (s.request_type & DIRECTION_IN) != 0;
        if (!in && out.size() != s.length) return stall();
        std::vector<uint8_t> buffer(s.length);
        if (UsbPrinterClassFacet* p = handle->printer_class()) {
            if (s.index != printer_interface) return stall();
            if (s.request_type == CLASS_INTERFACE_IN && s.request == GET_PORT_STATUS) {
                if (s.value != 0 || s.length != 1) return stall();
                uint8_t status = 0;
                UsbResult r = p->port_status(status, CONTROL_TIMEOUT_MS);
                if (!r.ok()) return stall();
                MockControlAnswer a;
                a.data = {status};
                return a;
            }
            if (s.request_type == VENDOR_INTERFACE_IN && s.length > 0) {
                return data_of(
                    p->vendor_get_command(s.request, s.value, buffer.data(), buffer.size(), CONTROL_TIMEOUT_MS),
                    buffer);
            }
            return stall();
        }
        if (UsbEzusbFacet* e = handle->ezusb()) {
            if (s.request_type == VENDOR_DEVICE_OUT && s.request == FIRMWARE_LOAD) {
                if (s.index != 0 || out.empty() || out.size() > ANCHOR_PIECE_MAX) return stall();
                if (out.size() == 1) {
                    EzusbVendorRequest r{s.request, s.value, s.index, 1, 0, out[0]};
                    return done_or_stall(e->vendor_request(r, CONTROL_TIMEOUT_MS));
                }
                return done_or_stall(e->anchor_download(s.value, out.data(), out.size(), CONTROL_TIMEOUT_MS));
            }
            EzusbVendorOrClassRequest r;
            r.direction = (s.request_type & DIRECTION_IN) ? 1 : 0;
            r.type = (s.request_type >> REQUEST_TYPE_SHIFT) & REQUEST_TYPE_MASK;
            r.recipient = s.request_type & RECIPIENT_MASK;
            r.request = s.request;
            r.value = s.value;
            r.index = s.index;
            if (r.direction == 1) {
                return data_of(e->vendor_or_class_request(r, buffer.data(), buffer.size(), CONTROL_TIMEOUT_MS), buffer);
            }
            buffer = out;
            return done_or_stall(e->vendor_or_class_request(r, buffer.data(), buffer.size(), CONTROL_TIMEOUT_MS));
        }
        return stall();
    }

    MockBulkAnswer bulk(uint8_t endpoint, uint8_t* data, size_t length, uint64_t now_us) {
        if (!handle) return {MockBulkAnswer::GONE, 0};
        UsbResult r;
        if (endpoint & DIRECTION_IN) {
            if (now_us - last_in_poll_us < IN_POLL_US) return {MockBulkAnswer::PENDING, 0};
            last_in_poll_us = now_us;
            r = handle->bulk_read(data, length, 0);
            if (r.status == UsbStatus::TIMED_OUT) return {MockBulkAnswer::PENDING, 0};
        } else if (UsbEzusbFacet* e = handle->ezusb()) {
            auto pipe = std::find(pipes.begin(), pipes.end(), endpoint);
            r = e->bulk_write_on_pipe(static_cast<uint32_t>(pipe - pipes.begin()), data, length, BULK_OUT_TIMEOUT_MS);
        } else {
            r = handle->bulk_write(data, length, BULK_OUT_TIMEOUT_MS);
        }
        // The model never took it: the write stays pending until the program gives it up.
        if (r.status == UsbStatus::TIMED_OUT) return {MockBulkAnswer::HANG, 0};
        // The unit has left the bus (the test bed follows a moment later).
        if (r.status == UsbStatus::DEVICE_GONE) return {MockBulkAnswer::GONE, 0};
        if (!r.ok()) return {MockBulkAnswer::STALL, 0};
        return {MockBulkAnswer::DONE, r.count};
    }
};

SimUsbGateway::SimUsbGateway() = default;

SimUsbGateway::~SimUsbGateway() {
    // The handlers take the same lock, so no handle is closed in the middle of a request.
    std::lock_guard<std::mutex> g(sim_lock_);
    for (auto& n : nodes_) n->handle.reset();
}

// The lock isn't recursive: fn must not call with_sim(), run() or anything else that takes it.
void SimUsbGateway::with_sim(const std::function<void()>& fn) {
    std::lock_guard<std::mutex> g(sim_lock_);
    catch_up();
    fn();
}

// The caller holds sim_lock_. The target is the whole time since start_, not a step, so uneven
// gaps between calls add no drift.
void SimUsbGateway::catch_up() {
    auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    clock_.advance_to_us(static_cast<uint64_t>(real.count()));
}

SimUsbGateway::Node* SimUsbGateway::add_node(const UsbDeviceRecord& record) {
    std::shared_ptr<UsbModel> model;
    {
        std::lock_guard<std::mutex> g(sim_lock_);
        std::vector<UsbDeviceRecord> listed;
        bus_.list(UsbInterfaceClass::DEVICE, listed);
        std::vector<std::shared_ptr<UsbPeer>> peers = bus_.present();
        for (size_t i = 0; i < listed.size() && i < peers.size(); ++i) {
            if (listed[i].path == record.path) model = std::dynamic_pointer_cast<UsbModel>(peers[i]);
        }
    }
    auto node = std::make_unique<Node>();
    node->path = record.path;
    if (!model) {
        node->gone = true;  // not a device model: it stays off the test bed
        nodes_.push_back(std::move(node));
        return nodes_.back().get();
    }
    UsbDescriptorSet descriptors = model->descriptors();
    UsbDriver driver = model->serves(UsbDriver::PRINTER_CLASS) ? UsbDriver::PRINTER_CLASS
                       : model->serves(UsbDriver::EZUSB)       ? UsbDriver::EZUSB
                                                               : UsbDriver::GENERIC;
    {
        std::lock_guard<std::mutex> g(sim_lock_);
        node->handle = bus_.open(driver, record.path).handle;
    }
    if (!descriptors.configurations.empty() && !descriptors.configurations[0].interfaces.empty()) {
        for (const UsbEndpointLayout& e : descriptors.configurations[0].interfaces[0].endpoints)
            node->pipes.push_back(e.address);
        for (const UsbInterfaceLayout& i : descriptors.configurations[0].interfaces) {
            if (i.cls == USB_CLASS_PRINTER) node->printer_interface = i.number;
        }
    }
    node->model = model;
    Node* n = node.get();
    n->device = &mock_.add(layout_of(descriptors, record));
    if (model->refuse_access) mock_.refuse_access(*n->device);
    n->device->on_control([this, n](const MockSetup& s, const std::vector<uint8_t>& out) {
        std::lock_guard<std::mutex> g(sim_lock_);
        catch_up();
        return n->control(s, out);
    });
    n->device->on_bulk([this, n](uint8_t endpoint, uint8_t* data, size_t length) {
        std::lock_guard<std::mutex> g(sim_lock_);
        catch_up();
        std::shared_ptr<UsbModel> unit = n->model.lock();
        if (before_bulk_out && unit && !(endpoint & DIRECTION_IN)) before_bulk_out(*unit, length);
        return n->bulk(endpoint, data, length, clock_.now_us());
    });
    nodes_.push_back(std::move(node));
    return n;
}

// The lock covers just the snapshot and the closing of handles; mock_ is called without it because
// the handlers need it on their own thread.
void SimUsbGateway::follow_bus() {
    std::vector<UsbDeviceRecord> now;
    {
        std::lock_guard<std::mutex> g(sim_lock_);
        catch_up();
        bus_.list(UsbInterfaceClass::DEVICE, now);
    }
    auto listed = [&](const std::string& path) {
        return std::any_of(now.begin(), now.end(), [&](const UsbDeviceRecord& r) { return r.path == path; });
    };
    // Leaving first: a unit that comes back takes its port again.
    for (auto& n : nodes_) {
        if (n->gone || listed(n->path)) continue;
        n->gone = true;
        if (n->device) mock_.remove(*n->device);
        std::lock_guard<std::mutex> g(sim_lock_);
        n->handle.reset();
    }
    for (const UsbDeviceRecord& r : now) {
        // Departed nodes count as known too, so a device that comes back is added only if its new
        // stay has a different path.
        bool known = std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n->path == r.path; });
        if (!known) add_node(r);
    }
}

namespace {
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The one SIGINT a child asks for, and when its interrupted line came.
class Interruption {
public:
    explicit Interruption(const SimUsbGateway::Child& child) : child_(child) {}
    void follow(pid_t pid, int& line_after_ms) {
        if (child_.interrupt_after_text.empty() || line_after_ms >= 0) return;
        std::string out = file_text(child_.output_file);
        auto now = std::chrono::steady_clock::now();
        if (!seen_ && out.find(child_.interrupt_after_text) != std::string::npos) {
            seen_ = true;
            due_ = now + std::chrono::milliseconds(child_.interrupt_delay_ms);
        }
        if (seen_ && !sent_ && now >= due_) {
            kill(pid, SIGINT);
            sent_ = true;
            sent_at_ = std::chrono::steady_clock::now();
            mark_ = out.size();
        }
        if (sent_ && out.find("interrupted", mark_) != std::string::npos) {
            line_after_ms =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - sent_at_).count());
        }
    }

private:
    const SimUsbGateway::Child& child_;
    bool seen_ = false, sent_ = false;
    std::chrono::steady_clock::time_point due_{}, sent_at_{};
    size_t mark_ = 0;
};
// The program copied where a plain user may run it: the build may lie in a
// folder only root can enter.
class PlainUserCopy {
public:
    PlainUserCopy() = default;
    PlainUserCopy(const PlainUserCopy&) = delete;
    PlainUserCopy& operator=(const PlainUserCopy&) = delete;
    ~PlainUserCopy() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    // The copy's path, or empty when it cannot be made.
    std::string of(const std::string& program) {
        char name[] = "/tmp/pressforge-as-user-XXXXXX";
        if (!mkdtemp(name)) return {};
        folder_ = name;
        std::filesystem::path copy = folder_ / std::filesystem::path(program).filename();
        std::error_code e;
        std::filesystem::copy_file(program, copy, e);
        if (!e) std::filesystem::permissions(folder_, OPEN_TO_ALL, e);
        if (!e) std::filesystem::permissions(copy, OPEN_TO_ALL, e);
        return e ? std::string() : copy.string();
    }

private:
    static constexpr std::filesystem::perms OPEN_TO_ALL =
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
        std::filesystem::perms::others_read | std::filesystem::perms::others_exec;
    std::filesystem::path folder_;
};
}  // namespace

int SimUsbGateway::run(const Child& child) {
    follow_bus();
    std::vector<std::string> args = child.argv;
    PlainUserCopy program_copy;
    if (child.plain_user) {
        mock_.share_with_other_users();
        args[0] = program_copy.of(args[0]);
        if (args[0].empty()) return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent has threads.
        if (chdir(child.directory.c_str()) != 0) _exit(EXEC_FAILED);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (!child.output_file.empty()) {
            int out = open(child.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) _exit(EXEC_FAILED);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        if (child.plain_user && (setresgid(PLAIN_GROUP, PLAIN_GROUP, PLAIN_GROUP) != 0 ||
                                 setresuid(PLAIN_USER, PLAIN_USER, PLAIN_USER) != 0)) {
            _exit(EXEC_FAILED);
        }
        execv(argv[0], argv.data());
        _exit(EXEC_FAILED);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(child.time_limit_s);
    Interruption interruption(child);
    interrupted_line_after_ms_ = -1;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        interruption.follow(pid, interrupted_line_after_ms_);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        follow_bus();
        std::this_thread::sleep_for(FOLLOW_STEP);
    }
}

// The delays count on the virtual clock, which the gateway keeps level with real time, so
// shortening them shortens the actual run.
void answer_quickly(Printer& printer, uint32_t restart_ms) {
    printer.timing.restart_ms = restart_ms;
    printer.timing.bank_ack_ms = QUICK_ANSWER_MS;
    printer.timing.erase_ms = QUICK_ANSWER_MS;
    printer.timing.crc32_ms = QUICK_ANSWER_MS;
}
