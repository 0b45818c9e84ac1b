// Several USB units in download mode flashed with their waits overlapped, as
// the fleet asks for with PRESSFORGE_OVERLAP_USB=1: each unit is downloaded
// and told to leave download mode, and while it flashes from RAM and
// restarts the next is downloaded; the waits are sat out together at the
// end, each still bounded and each unit's outcome told on its own. Units are
// reached by where they are plugged in, never by an index that shifts as
// units leave the bus. Unset (or any other value) the utility flashes them
// one after another, as it always did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "discovery/usb_unit_roll.h"

inline constexpr const char* OVERLAP_USB_ENVIRONMENT_VARIABLE = "PRESSFORGE_OVERLAP_USB";
inline constexpr const char* OVERLAP_USB_ON = "1";
// The lines on standard error that name the unit whose lines follow, for
// whoever reads the run: "Flashing <unit>" before its download, "Waiting for
// <unit> to flash its image from RAM" before its waits at the end.
inline constexpr const char* UNIT_FLASHING_LINE = "Flashing ";
inline constexpr const char* UNIT_WAITING_LINE = "Waiting for ";
inline constexpr const char* UNIT_WAITING_LINE_END = " to flash its image from RAM";

// Whether this run was asked for overlapped flashes.
bool usb_flashes_overlap();

class OverlappedFlashes {
public:
    // Runs one unit's steps with its flash wait left for later; meanwhile
    // download_failed shows this unit's checks only.
    void download(const std::string& name, uint16_t product, UsbPlace place, const std::function<void()>& steps);
    // Sits out the waits of every unit downloaded so far, in the order they
    // were downloaded, and names each with its outcome; download_failed is
    // left as it was (a unit's steps may be under way).
    void finish();
    // Whether a unit finished so far was not flashed.
    bool any_failed() const { return any_failed_; }

private:
    struct Pending {
        std::string name;
        uint16_t product;
        UsbPlace place;
        bool failed;
        unsigned flash_s;  // 0: nothing to flash
        uint64_t flashed_at_us;
    };
    std::vector<Pending> units_;
    bool any_failed_ = false;
};
