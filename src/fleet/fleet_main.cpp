#include <cstdio>
#include <string>
#include <vector>

#include "base/version.h"
#include "fleet/fleet_command_line.h"
#include "fleet/fleet_run.h"
#include "platform/files.h"

namespace {
constexpr int USAGE_STATUS = 2;
}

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
    if (slash_begins_paths()) {
        std::string twice = same_device_twice(parse.options.serial);
        if (!twice.empty()) {
            std::fprintf(stderr, "pressforge-fleet: %s are one device: two runs would flash one printer\n",
                         twice.c_str());
            return USAGE_STATUS;
        }
    }
    return run_fleet(parse.options);
}
