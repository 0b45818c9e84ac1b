#include "discovery/usb_unit_roll.h"

#include <cstdio>
#include <utility>

#include "base/console.h"
#include "base/run_state.h"
#include "discovery/usb_unit_choice.h"
#include "usb/usb_devices.h"

namespace {
constexpr int BUS_SHIFT = 8;
constexpr int PORT_MASK = 0xFF;
}  // namespace

UsbPlace usb_place_of(uint32_t vendor, uint32_t product, int index) {
    if (index < 0 || index >= usb_units_present(vendor, product)) return NO_USB_PLACE;
    int place = usb_device_port(vendor, product, index);
    return place > 0 ? place : NO_USB_PLACE;
}

int usb_index_at(uint32_t vendor, uint32_t product, UsbPlace place) {
    return usb_index_on_port(vendor, product, place);
}

std::string usb_unit_name(int number, UsbPlace place) {
    char text[64];
    if (place == NO_USB_PLACE) {
        std::snprintf(text, sizeof text, "Unit #%d", number);
    } else {
        std::snprintf(text, sizeof text, "Unit #%d on USB bus %d port %d", number, place >> BUS_SHIFT,
                      place & PORT_MASK);
    }
    return text;
}

void UnitsAway::sent(int number, UsbPlace place, Why why, const std::string& serial) {
    units_.push_back({number, place, why, serial, false});
}

std::string UnitsAway::name_of(const Unit& u) const {
    std::string name = usb_unit_name(u.number, u.place);
    return u.serial.empty() ? name : name + " (serial " + u.serial + ")";
}

std::string UnitsAway::name_at(UsbPlace place, int otherwise) const {
    for (const Unit& u : units_) {
        if (u.place == place && place != NO_USB_PLACE) return name_of(u);
    }
    return usb_unit_name(otherwise, place);
}

void UnitsAway::came_back(UsbPlace place) {
    for (Unit& u : units_) {
        if (u.place == place && place != NO_USB_PLACE) u.back = true;
    }
}

int UnitsAway::number_at(UsbPlace place, int otherwise) const {
    for (const Unit& u : units_) {
        if (u.place == place && place != NO_USB_PLACE) return u.number;
    }
    return otherwise;
}

int UnitsAway::present_as(size_t from, std::initializer_list<uint16_t> products) const {
    int present = 0;
    for (size_t i = from; i < units_.size(); ++i) {
        for (uint16_t p : products) {
            if (usb_index_at(PRINTER_VENDOR_ID, p, units_[i].place) >= 0) {
                ++present;
                break;
            }
        }
    }
    return present;
}

int UnitsAway::report_lost() {
    int lost = 0;
    for (Unit& u : units_) {
        if (u.back) continue;
        ++lost;
        con_eprintf("ERROR!\a %s %s and did not come back\n", name_of(u).c_str(),
                    u.why == Why::SWITCHED ? "was sent into download mode" : "took its loader");
        u.back = true;  // named once
    }
    if (lost > 0) run_state().download_failed = true;
    return lost;
}

UnitOutcome::UnitOutcome(std::string name) : name_(std::move(name)), earlier_failed_(run_state().download_failed) {
    run_state().download_failed = false;
}

UnitOutcome::~UnitOutcome() {
    if (!reported_) run_state().download_failed = run_state().download_failed || earlier_failed_;
}

void say_unit_outcome(const std::string& name, bool failed) {
    if (failed) {
        con_eprintf("ERROR!\a %s was not flashed\n", name.c_str());
    } else {
        con_eprintf("%s flashed\n", name.c_str());
    }
}

void UnitOutcome::report() {
    RunState& rs = run_state();
    say_unit_outcome(name_, rs.download_failed);
    rs.download_failed = rs.download_failed || earlier_failed_;
    reported_ = true;
}

bool UnitOutcome::hold() {
    RunState& rs = run_state();
    bool failed = rs.download_failed;
    rs.download_failed = earlier_failed_;
    reported_ = true;
    return failed;
}
