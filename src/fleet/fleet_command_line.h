// pressforge-fleet's command line: the ports and USB to flash, what to keep,
// and after "--" the utility's own options and image for every unit.
#pragma once

#include <string>
#include <vector>

// The highest serial port the utility's search reaches.
inline constexpr unsigned FLEET_HIGHEST_PORT = 15;
// --serial all: every port pressforge-list shows that this user may open.
inline constexpr const char* EVERY_PORT_WORD = "all";

struct FleetPort {
    std::string label;         // "COM3", or the device path as given
    unsigned port_number = 0;  // the utility's port number in the child
    std::string device_path;   // set: the child maps its port number to it
};

struct FleetOptions {
    std::vector<FleetPort> serial;
    // --serial all: the ports are chosen when the run starts, and a port
    // whose run finds no printer there is no unit.
    bool every_port = false;
    bool usb = false;
    std::string json_name;  // empty: no JSON result
    bool trace = false;     // a wire transcript per unit
    std::vector<std::string> utility_arguments;
    std::string image;  // the image named among them, for the bank count
    bool help = false;
    bool version = false;
};

struct FleetParse {
    bool ok = false;
    std::string error;  // one line, without its end, when not ok
    FleetOptions options;
};

// The arguments after the program name. device_paths: whether a port may be
// named by a device path (it can on Linux; Windows counts COM numbers only).
FleetParse parse_fleet_command_line(const std::vector<std::string>& arguments, bool device_paths);

// Two of the ports that lead to one device (a COM number mapped to a path
// also named, two links to one tty), as "COM2 and /dev/ttyUSB0"; empty when
// every port is a device of its own. Linux only: Windows names each port once.
std::string same_device_twice(const std::vector<FleetPort>& ports);

extern const char* const FLEET_USAGE;
