// Chips still in their core (ROM) mode get a small loader, after which they
// leave the bus and come back under the printer vendor; the search then runs
// again and finds them in their new state.
#pragma once

#include <array>
#include <cstdint>

#include "usb/unit_kinds.h"

// Bring-ups in a row of each kind that did not come back, and how many are allowed.
inline constexpr int CORE_BRING_UPS_MAX = 3;
// Counted per row of USB_UNIT_KINDS.
struct CoreBringUps {
    std::array<int, USB_UNIT_KIND_COUNT> made{};
};

// Sends the loader to the first kind in core mode present, in table order;
// true when it did (the search runs again). Ends the run when a kind stayed in core after CORE_BRING_UPS_MAX.
// Each chip given its loader goes on the roll of units away.
class UnitsAway;
bool bring_up_core_mode_units(CoreBringUps& bring_ups, UnitsAway& away);

// Up to tries times: open the device, wait a second; stops once it opened.
int usb_wait_for_device(uint32_t vendor, uint32_t product, int index, int tries);
