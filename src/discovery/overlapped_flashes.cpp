#include "discovery/overlapped_flashes.h"

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/run_state.h"
#include "base/waits.h"
#include "download/download_mode.h"
#include "link/delay.h"

namespace {
constexpr uint64_t US_PER_MS = 1000;
}  // namespace

bool usb_flashes_overlap() {
    const char* value = std::getenv(OVERLAP_USB_ENVIRONMENT_VARIABLE);
    return value && std::strcmp(value, OVERLAP_USB_ON) == 0;
}

void OverlappedFlashes::download(const std::string& name, uint16_t product, UsbPlace place,
                                 const std::function<void()>& steps) {
    RunState& rs = run_state();
    UnitOutcome outcome(name);
    rs.flash_wait_deferred = true;
    rs.deferred_flash_s = 0;
    steps();
    rs.flash_wait_deferred = false;
    Pending unit{name, product, place, outcome.hold(), rs.deferred_flash_s, platform().clock_us()};
    // A unit that stayed in download mode has nothing to flash.
    if (unit.failed) unit.flash_s = 0;
    if (unit.flash_s > 0) ++rs.units_flashing_behind;
    units_.push_back(unit);
}

void OverlappedFlashes::finish() {
    RunState& rs = run_state();
    bool carried = rs.download_failed;
    for (const Pending& unit : units_) {
        rs.download_failed = unit.failed;
        if (unit.flash_s > 0) {
            // Which unit the wait and whatever goes wrong in it belong to.
            con_eprintf("%s%s%s\n", UNIT_WAITING_LINE, unit.name.c_str(), UNIT_WAITING_LINE_END);
            con_flush();
            rs.flashing_from_ram = true;
            uint64_t done_us = unit.flashed_at_us + unit.flash_s * MS_PER_S * US_PER_MS;
            uint64_t now_us = platform().clock_us();
            if (now_us < done_us) {
                wait_ms(static_cast<uint32_t>((done_us - now_us + US_PER_MS - 1) / US_PER_MS),
                        FLASH_FROM_RAM_WAIT_TEXT);
            }
            // It is done once it has left download mode, where it is plugged in.
            wait_download_exit_of(unit.product, unit.place);
            --rs.units_flashing_behind;
            rs.flashing_from_ram = rs.units_flashing_behind > 0;
        }
        say_unit_outcome(unit.name, rs.download_failed);
        any_failed_ = any_failed_ || rs.download_failed;
    }
    units_.clear();
    rs.download_failed = carried;
}
