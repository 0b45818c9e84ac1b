// Chips still in their core (ROM) mode get a small loader, after which they
// leave the bus and come back under the printer vendor; the search then runs
// again and finds them in their new state.
#pragma once

#include <array>
#include <cstdint>

#include "usb/usb_driver_requests.h"

enum class CoreLoad { EZUSB_LOADER, DSP_BOOT };

struct CoreModeKind {
    uint16_t vendor;
    uint16_t product;
    const char* name;  // in the line that says it never came back
    CoreLoad load;
    int loader;  // LoaderChoice of an EZ-USB loader
    bool skip_prepare;
    uint16_t cpucs;  // the register that holds the chip's 8051 while it is loaded
    const char* line_all;
    const char* line_selected;
    const char* failure_line;
    uint32_t wait_ms;        // before the search runs again (all units of an EZ-USB kind, the selected one)
    int wait_for_dsp_tries;  // after all DSP units: seconds of looking for a DSP in download mode
};

inline constexpr size_t CORE_MODE_KINDS = 5;
// Looked for in this order; the first kind present is handled in a run of the search.
extern const std::array<CoreModeKind, CORE_MODE_KINDS> CORE_MODE_TABLE;

// Bring-ups in a row of each kind that did not come back, and how many are allowed.
inline constexpr int CORE_BRING_UPS_MAX = 3;
struct CoreBringUps {
    std::array<int, CORE_MODE_KINDS> made{};
};

// Sends the loader to the first kind present; true when it did (the search
// runs again). Ends the run when a kind stayed in core after CORE_BRING_UPS_MAX.
class UnitsAway;
// Each chip given its loader goes on the roll of units away.
bool bring_up_core_mode_units(CoreBringUps& bring_ups, UnitsAway& away);

// Up to tries times: open the device, wait a second; stops once it opened.
int usb_wait_for_device(uint32_t vendor, uint32_t product, int index, int tries);
