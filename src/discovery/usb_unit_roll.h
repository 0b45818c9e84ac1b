// The units of one USB search by where they are plugged in. A bus and a hub
// port stay the same while a unit restarts and comes back under another
// identity, so a unit sent away is known again when it returns, and one that
// never does can be named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Bus number times 256 plus the hub port, as usb_device_port gives it.
using UsbPlace = int;
inline constexpr UsbPlace NO_USB_PLACE = -1;

// Where index of (vendor, product) is plugged in; NO_USB_PLACE when there is no such device.
UsbPlace usb_place_of(uint32_t vendor, uint32_t product, int index);
// The index of the device of (vendor, product) at place; -1 when none is there.
int usb_index_at(uint32_t vendor, uint32_t product, UsbPlace place);
// "Unit #number on USB bus b port p": number counts from 1, as -D does.
std::string usb_unit_name(int number, UsbPlace place);

// The units a search sent away (into download mode, or into a loader) and
// whether each came back to be flashed.
class UnitsAway {
public:
    enum class Why { SWITCHED, LOADED };

    // serial: the unit's serial number where it is known, for its name.
    void sent(int number, UsbPlace place, Why why, const std::string& serial = {});
    // The unit at place is taken in download mode.
    void came_back(UsbPlace place);
    // The number the unit at place was sent away under; otherwise when none was.
    int number_at(UsbPlace place, int otherwise) const;
    // The unit's name under that number, with its serial number where it is known.
    std::string name_at(UsbPlace place, int otherwise) const;
    size_t count() const { return units_.size(); }
    UsbPlace last_place() const { return units_.empty() ? NO_USB_PLACE : units_.back().place; }
    // How many of the units sent from the from-th on are at their place under one of the products.
    int present_as(size_t from, std::initializer_list<uint16_t> products) const;
    // Names each unit that did not come back on standard error and fails the pass; how many there were.
    int report_lost();

private:
    struct Unit {
        int number;
        UsbPlace place;
        Why why;
        std::string serial;
        bool back;
    };
    std::string name_of(const Unit& u) const;
    std::vector<Unit> units_;
};

// "<name> flashed", or that it was not, on standard error.
void say_unit_outcome(const std::string& name, bool failed);

// One unit's steps in download mode: while it lasts download_failed shows this
// unit's checks only; report() names the unit with its outcome and puts the
// earlier failures back.
class UnitOutcome {
public:
    explicit UnitOutcome(std::string name);
    ~UnitOutcome();
    UnitOutcome(const UnitOutcome&) = delete;
    UnitOutcome& operator=(const UnitOutcome&) = delete;
    void report();
    // Ends the unit's steps without naming it yet (its outcome is told later):
    // whether they failed; the earlier failures are put back.
    bool hold();

private:
    std::string name_;
    bool earlier_failed_;
    bool reported_ = false;
};

// What one USB search carries from look to look.
struct UsbSearchRoll {
    UnitsAway away;
    // Where the unit that -D or -N chose was when the run-time step switched
    // it: in download mode it is that unit, whatever its number is there.
    UsbPlace selected_at = NO_USB_PLACE;
};
