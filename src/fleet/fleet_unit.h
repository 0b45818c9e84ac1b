// One unit of a fleet run: a serial port (or the USB units), the run of the
// utility that flashes it, and what that run has shown so far.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fleet/unit_progress.h"
#include "platform/child_processes.h"

struct FleetUnit {
    std::string label;  // "COM3", a device path, or "USB"
    bool usb = false;
    std::string log_name;
    std::string trace_name;   // empty without --trace
    std::string report_name;  // empty without --json
    std::unique_ptr<ChildProcess> child;
    ConsoleReader reader;
    unsigned banks = 0;  // banks of the image for this unit's generation, 0 unknown
    bool running = false;
    uint32_t started_ms = 0;
    uint32_t ended_ms = 0;
    uint32_t last_output_ms = 0;
    int status = 1;
    std::string failure;       // why it failed, when the fleet knows better than the log
    bool interrupted = false;  // its run was asked to end
    uint32_t asked_ms = 0;     // when
    bool no_printer = false;   // with --serial all: its run found no printer on its port, so it is no unit

    bool flashed() const { return !running && status == 0 && failure.empty(); }
};

// "flashed", "no printer", or "FAILED: why".
std::string unit_outcome(const FleetUnit& u);

// 0 only when every unit found was flashed and at least one was found.
inline int fleet_status(const std::vector<FleetUnit>& units) {
    bool found = false;
    for (const FleetUnit& u : units) {
        if (u.no_printer) continue;
        if (!u.flashed()) return 1;
        found = true;
    }
    return found ? 0 : 1;
}
