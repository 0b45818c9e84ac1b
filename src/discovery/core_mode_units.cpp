#include "discovery/core_mode_units.h"

#include <filesystem>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "discovery/usb_unit_choice.h"
#include "discovery/usb_unit_roll.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/platform.h"
#include "usb/dsp_boot_senders.h"
#include "usb/usb_devices.h"

namespace {
constexpr uint32_t DEVICE_WAIT_STEP_MS = 1000;

void load_ezusb(const UsbUnitKind& kind, int index) {
    RunState& rs = run_state();
    // A chip that does not open gets no loader; it was to be flashed.
    if (!usb_link().open_unit(kind.vendor, kind.product, index)) {
        rs.download_failed = true;
        return;
    }
    int loader = kind.core.loader;
    if (kind.core.loader == LOADER_EZUSB && is_vorne_board(rs)) {
        con_printf("VORNE BOARD IN CORE...");
        loader = LOADER_EZUSB_VORNE;
    }
    if (ezusb_load_firmware(usb_link().unit(), kind.core.skip_prepare, loader) != 0) {
        con_printf("%s", kind.core.failure_line);
    }
    usb_link().close_unit();
    con_flush();
}

// The boot over the EZ-USB driver. Its answer is 1 only for the built-in boot
// taken whole: a boot.bix send tells nothing, so only the built-in one can fail.
void send_boot_over_ezusb(const UsbUnitKind& kind, int index) {
    bool boot_file = std::filesystem::exists(BOOT_FILE_NAME);
    if (!usb_link().open_unit(kind.vendor, kind.product, index)) {
        con_printf("\aError opening USB device %d!\n", index);
        return;
    }
    int answer = ezusb_send_boot_file(usb_link().unit());
    if (!boot_file && answer == 0) con_printf("%s", kind.core.failure_line);
    usb_link().close_unit();
}

void load_dsp_all(const UsbUnitKind& kind, int index) {
    if (platform().os_is_64bit()) {
        dsp_send_boot();
        return;
    }
    // Once the device object has sent the boot, a second send would reach a DSP already booting.
    DspBootOutcome outcome = dsp_send_boot_outcome();
    if (outcome == DspBootOutcome::NO_DSP || outcome == DspBootOutcome::NOTHING_TO_SEND) {
        send_boot_over_ezusb(kind, index);
    }
}

void load_dsp_selected(const UsbUnitKind& kind, int index) {
    if (platform().os_is_64bit()) {
        dsp_send_boot();
        return;
    }
    if (dsp_send_boot() == 0) send_boot_over_ezusb(kind, index);
}

// Each chip of the kind on the roll, where it is plugged in, before it leaves for its loader.
void note_loading(const UsbUnitKind& kind, int first, int last, UnitsAway& away) {
    for (int i = first; i < last; ++i) {
        away.sent(i + 1, usb_place_of(kind.vendor, kind.product, i), UnitsAway::Why::LOADED);
    }
}

// d: the selected device number, 0 for all units.
void bring_up(const UsbUnitKind& kind, int count, int d, UnitsAway& away) {
    if (d >= 1) {
        note_loading(kind, d - 1, d, away);
        con_printf(kind.core.line_selected, static_cast<unsigned>(d));
        con_flush();
        if (kind.core.load == CoreLoad::EZUSB_LOADER) {
            load_ezusb(kind, d - 1);
        } else {
            load_dsp_selected(kind, d - 1);
            con_flush();
        }
        wait_ms(kind.core.wait_ms);
        return;
    }
    con_printf(kind.core.line_all, static_cast<unsigned>(count));
    con_flush();
    note_loading(kind, 0, count, away);
    for (int i = count - 1; i >= 0; --i) {
        if (kind.core.load == CoreLoad::EZUSB_LOADER) {
            load_ezusb(kind, i);
        } else {
            load_dsp_all(kind, i);
            con_flush();
        }
    }
    if (kind.core.load == CoreLoad::EZUSB_LOADER) {
        wait_ms(kind.core.wait_ms);
    } else {
        usb_wait_for_device(PRINTER_VENDOR_ID, PRODUCT_DSP_DOWNLOAD, 0, kind.core.wait_for_dsp_tries);
    }
}
}  // namespace

bool bring_up_core_mode_units(CoreBringUps& bring_ups, UnitsAway& away) {
    for (size_t k = 0; k < USB_UNIT_KIND_COUNT; ++k) {
        const UsbUnitKind& kind = USB_UNIT_KINDS[k];
        if (!kind.core.load_name) continue;
        int n = usb_count_devices(kind.vendor, kind.product);
        if (n <= 0) {
            bring_ups.made[k] = 0;
            continue;
        }
        int chosen = usb_unit_selected() ? usb_chosen_index(kind.vendor, kind.product, n) : ALL_UNITS;
        if (chosen == NO_UNIT) continue;  // -N matched no unit of this kind: as if none were present
        int d = chosen == ALL_UNITS ? 0 : chosen + 1;
        if (bring_ups.made[k] >= CORE_BRING_UPS_MAX) {
            con_printf("\nERROR!\a The %s stayed in core mode after %d new boots, please check it\n",
                       kind.core.load_name, bring_ups.made[k]);
            con_flush();
            end_run(EXIT_STATUS_FAILED);
        }
        ++bring_ups.made[k];
        bring_up(kind, n, d, away);
        return true;
    }
    return false;
}

// Returns the tries used, not success: with 8 tries, 8 means either opened on the last one or
// never opened.
int usb_wait_for_device(uint32_t vendor, uint32_t product, int index, int tries) {
    int made = 0;
    while (made < tries) {
        ++made;
        UsbHandle* h = usb_open_device(vendor, product, index);
        // The second passes even when the device has opened, so a unit found at once still costs
        // one wait and returns 1.
        wait_ms(DEVICE_WAIT_STEP_MS);
        end_if_interrupted();
        if (h) {
            usb_close_device(h);
            break;
        }
    }
    return made;
}
