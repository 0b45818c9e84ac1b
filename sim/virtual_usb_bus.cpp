#include "virtual_usb_bus.h"

#include <algorithm>
#include <cstdlib>

namespace {
constexpr uint64_t US_PER_MS = 1000;
const char* const EZUSB_INSTANCE_PREFIX = "\\\\.\\Ezusb-";
constexpr uint64_t MAX_USB_ADDRESS = 127;
}  // namespace

void VirtualUsbBus::plug(std::shared_ptr<UsbPeer> device, uint32_t delay_ms) {
    plug_at(std::move(device), 0, next_port_, delay_ms);
}

void VirtualUsbBus::plug_at(std::shared_ptr<UsbPeer> device, int32_t bus_number, int32_t port, uint32_t delay_ms) {
    // A port named explicitly on bus 0 moves the automatic numbering past it: after port 5, the
    // next plug() gets 6.
    if (bus_number == 0 && port >= next_port_) next_port_ = port + 1;
    add(std::move(device), bus_number, port, clock_.now_us() + uint64_t{delay_ms} * US_PER_MS);
}

void VirtualUsbBus::add(std::shared_ptr<UsbPeer> device, int32_t bus_number, int32_t port, uint64_t arrive_us) {
    Entry e;
    e.stay = std::make_shared<UsbStay>();
    e.stay->clock = &clock_;
    e.stay->arrive_us = arrive_us;
    e.bus_number = bus_number;
    e.port = port;
    // Uses stays_ before the next line increments it: the first stay gets address 1, the 127th
    // gets 127 and the 128th wraps to 1. Address 0 is never given, which lets usb_address() use it
    // for a device that has not arrived.
    e.usb_address = static_cast<uint8_t>(stays_ % MAX_USB_ADDRESS + 1);
    e.path = "sim-usb/" + std::to_string(bus_number) + "-" + std::to_string(port) + "/" + std::to_string(++stays_);
    e.peer = std::move(device);
    UsbPeer& peer = *e.peer;
    entries_.push_back(std::move(e));
    // Comes last so that a model which changes the bus from here finds its own entry already in
    // place.
    peer.on_plugged(*this);
}

void VirtualUsbBus::unplug(const UsbPeer& device) {
    replace(device, nullptr, 0);
}

void VirtualUsbBus::replace(const UsbPeer& device, std::shared_ptr<UsbPeer> next, uint32_t delay_ms) {
    uint64_t now = clock_.now_us();
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.peer.get() != &device || e.stay->leave_us <= now) continue;
        // A device unplugged before it arrived gets leave_us equal to arrive_us, an empty
        // interval, so it never shows up.
        e.stay->leave_us = std::max(now, e.stay->arrive_us);
        // add() can reallocate entries_ and leave e dangling, so the loop must return right after
        // it.
        if (next && delay_ms != NEVER_MS)
            add(std::move(next), e.bus_number, e.port, now + uint64_t{delay_ms} * US_PER_MS);
        return;
    }
}

VirtualUsbBus::EventId VirtualUsbBus::at(uint64_t at_us, std::function<void()> fn) {
    EventId id = next_event_++;
    events_[id] = {std::max(at_us, clock_.now_us()), std::move(fn)};
    arm();
    return id;
}

void VirtualUsbBus::cancel(EventId id) {
    events_.erase(id);
    arm();
}

void VirtualUsbBus::arm() {
    auto first = std::min_element(events_.begin(), events_.end(),
                                  [](const auto& a, const auto& b) { return a.second.at_us < b.second.at_us; });
    if (first == events_.end()) {
        clock_.clear_alarm(*this);
    } else {
        clock_.set_alarm(*this, first->second.at_us);
    }
}

void VirtualUsbBus::on_alarm() {
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->second.at_us > clock_.now_us()) {
            ++it;
            continue;
        }
        // The callback is taken out before it runs, since fn may call at() or cancel() and
        // invalidate the iterator. Due events run by ascending id, not by due time.
        std::function<void()> fn = std::move(it->second.fn);
        events_.erase(it);
        fn();
        it = events_.begin();  // fn may have changed the events
    }
    arm();
}

UsbDeviceRecord VirtualUsbBus::record_of(const Entry& e) const {
    UsbDeviceRecord r = e.peer->record();
    if (e.peer->located_by_bus()) {
        r.path = e.peer->lists_interface() ? e.path : "";
        r.bus_number = e.bus_number;
        r.address = e.port;
    }
    return r;
}

std::vector<const VirtualUsbBus::Entry*> VirtualUsbBus::in_list_order() {
    std::vector<const Entry*> order;
    for (const Entry& e : entries_) {
        if (live(e)) order.push_back(&e);
    }
    // entries_ follows the order of the plug calls, which a delay can reverse: A plugged with 500
    // ms and then B with 0 lists B first. Equal arrival times keep plug order.
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->stay->arrive_us < b->stay->arrive_us; });
    return order;
}

UsbListStatus VirtualUsbBus::list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    if (no_usb) return UsbListStatus::NO_USB;
    if (failing_listings_ > 0) {
        --failing_listings_;
        return UsbListStatus::NO_LIST;
    }
    for (const Entry* e : in_list_order()) {
        if (e->peer->listed_in(cls)) devices.push_back(record_of(*e));
    }
    return UsbListStatus::LISTED;
}

UsbOpenResult VirtualUsbBus::open(UsbDriver driver, const std::string& path) {
    if (no_usb) return {UsbStatus::NOT_SERVED, nullptr, {}};
    std::vector<const Entry*> order = in_list_order();
    const Entry* found = nullptr;
    std::string prefix = EZUSB_INSTANCE_PREFIX;
    if (driver == UsbDriver::EZUSB && ezusb_instance_names && path.compare(0, prefix.size(), prefix) == 0) {
        // The driver numbers the devices it serves in the order the system lists them.
        int n = std::atoi(path.c_str() + prefix.size());
        for (const Entry* e : order) {
            if (e->peer->serves(UsbDriver::EZUSB) && n-- == 0) {
                found = e;
                break;
            }
        }
    } else {
        for (const Entry* e : order) {
            if (!path.empty() && record_of(*e).path == path) {
                found = e;
                break;
            }
        }
    }
    if (!found) {
        ++absent_opens_;
        return {UsbStatus::DEVICE_GONE, nullptr, {}};
    }
    if (!found->peer->serves(driver)) return {UsbStatus::NOT_SERVED, nullptr, {}};
    if (found->peer->access_refused()) {
        return {UsbStatus::NO_ACCESS, nullptr, "No permission to open the USB device at " + found->path};
    }
    found->peer->on_open(driver);
    return {UsbStatus::OK, std::make_unique<VirtualUsbHandle>(found->peer, driver, found->stay), {}};
}

std::vector<std::shared_ptr<UsbPeer>> VirtualUsbBus::present() {
    std::vector<std::shared_ptr<UsbPeer>> devices;
    for (const Entry* e : in_list_order()) devices.push_back(e->peer);
    return devices;
}

int VirtualUsbBus::arrivals(const UsbPeer& device) const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.peer.get() == &device && e.stay->arrive_us <= clock_.now_us();
    }));
}

uint8_t VirtualUsbBus::usb_address(const UsbPeer& device) const {
    uint8_t address = 0;
    for (const Entry& e : entries_) {
        if (e.peer.get() == &device && e.stay->arrive_us <= clock_.now_us()) address = e.usb_address;
    }
    return address;
}
