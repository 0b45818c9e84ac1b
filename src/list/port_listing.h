// What pressforge-list shows: every unit of the maker on USB and every serial
// port, with whether this user may open it and the fix when not. It only
// reads: a unit is asked nothing but its port status and, at run time and
// ready, its serial number, which changes nothing in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

inline constexpr int LIST_STATUS_OK = 0;
inline constexpr int LIST_STATUS_NO_LIST = 1;  // the system's USB device list could not be had
inline constexpr int LIST_STATUS_USAGE = 2;

enum class UnitState { RUN_TIME, DOWNLOAD_MODE, CORE_MODE };

struct ListedUnit {
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string model;
    UnitState state = UnitState::RUN_TIME;
    std::string path;
    int32_t bus = 0;            // the first bus is 0, as the utility counts
    int32_t hub_port = 0;       // port on the parent hub
    std::string serial_number;  // empty when the unit was not asked or did not say
    UsbStatus access = UsbStatus::OK;
    std::string advice;
};

struct Listing {
    std::vector<ListedUnit> units;
    bool usb_listed = true;
    std::vector<SerialPortRecord> ports;
};

// Looks at everything through the platform in force.
Listing take_listing();
const char* unit_state_name(UnitState s);
// The line that selects a port for the utility ("PRESSFORGE_COM4=/dev/ttyUSB0"); empty where none is needed.
std::string selecting_line(const SerialPortRecord& port, const std::vector<SerialPortRecord>& all);
std::string listing_text(const Listing& listing);
std::string listing_json(const Listing& listing);
// The program: options --json, --help, --version; its exit status.
int run_list(const std::vector<std::string>& arguments);
