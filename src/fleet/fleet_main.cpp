/*
 * Turns the arguments into options, settles which ports are meant and hands them to run_fleet,
 * whose status becomes the exit status. Bad arguments end with status 2 and the usage on stderr
 * before any port is looked at. With --serial all the port list is filled in here, and this comes
 * before the check for one device named twice, so that chosen ports are checked as well as named
 * ones.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "base/version.h"
#include "fleet/every_port.h"
#include "fleet/fleet_command_line.h"
#include "fleet/fleet_run.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {
constexpr int USAGE_STATUS = 2;
constexpr int NOTHING_FLASHED = 1;
}  // namespace

int main(int argc, char** argv) {
    keep_standard_streams_open();
    FleetParse parse = parse_fleet_command_line(std::vector<std::string>(argv + 1, argv + argc), slash_begins_paths());
    if (!parse.ok) {
        std::fprintf(stderr, "pressforge-fleet: %s\n%s", parse.error.c_str(), FLEET_USAGE);
        return USAGE_STATUS;
    }
    if (parse.options.help) {
        std::fputs(FLEET_USAGE, stdout);
        return 0;
    }
    if (parse.options.version) {
        std::printf("pressforge-fleet %s\n", PRESSFORGE_VERSION_TEXT);
        return 0;
    }
    FleetOptions& options = parse.options;
    if (options.every_port) {
        PortChoice choice = choose_every_port(platform().serial_ports(), slash_begins_paths());
        for (const std::string& line : choice.skipped) {
            std::fprintf(stderr, "pressforge-fleet: skipped %s\n", line.c_str());
        }
        options.serial = choice.ports;
        // With --usb also given an empty list is no end, since the USB run is still to be started.
        if (options.serial.empty() && !options.usb) {
            std::fprintf(stderr,
                         "pressforge-fleet: no serial port that this user may open (pressforge-list shows them)\n");
            return NOTHING_FLASHED;
        }
    }
    if (slash_begins_paths()) {
        std::string twice = same_device_twice(options.serial);
        if (!twice.empty()) {
            std::fprintf(stderr, "pressforge-fleet: %s are one device: two runs would flash one printer\n",
                         twice.c_str());
            return USAGE_STATUS;
        }
    }
    return run_fleet(options);
}
