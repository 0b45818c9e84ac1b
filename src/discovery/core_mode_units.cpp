#include "discovery/core_mode_units.h"

#include <filesystem>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "discovery/usb_unit_choice.h"
#include "link/delay.h"
#include "platform/platform.h"
#include "usb/dsp_boot_senders.h"
#include "usb/usb_devices.h"

namespace {
constexpr uint16_t EZUSB_CORE_PRODUCT = 0x2131;
constexpr uint16_t EZUSB_FX_CORE_PRODUCT = 0x2235;
constexpr uint16_t FX1_CORE_PRODUCT = 0x6473;
constexpr uint16_t ANCHOR_UNIT_PRODUCT = 0x1002;
constexpr uint32_t EZUSB_LOADER_WAIT_MS = 8000;
constexpr uint32_t DSP_BOOT_SELECTED_WAIT_MS = 4000;
constexpr int DSP_BOOT_WAIT_TRIES = 8;
constexpr uint32_t DEVICE_WAIT_STEP_MS = 1000;
constexpr const char* NEW_BOOT_FAILED = "Problems downloading new boot..., aborting\n";
}  // namespace

const std::array<CoreModeKind, CORE_MODE_KINDS> CORE_MODE_TABLE = {{
    {ANCHOR_VENDOR_ID, EZUSB_CORE_PRODUCT, "Anchor EZ-USB chip", CoreLoad::EZUSB_LOADER, LOADER_EZUSB, true,
     CPUCS_EZUSB, "Found %u Anchor (In core!), will send new boot to support USB downloading...\n",
     "Found Selected Device #%u Anchor (In core!)\n", NEW_BOOT_FAILED, EZUSB_LOADER_WAIT_MS, 0},
    {ANCHOR_VENDOR_ID, EZUSB_FX_CORE_PRODUCT, "Anchor EZ-USB FX chip", CoreLoad::EZUSB_LOADER, LOADER_FX, true,
     CPUCS_EZUSB, "Found %u Anchor (In core FX!), will send new boot to support USB downloading...\n",
     "Found Selected Device #%u Anchor (In core FX!), will send new boot to support USB downloading...\n",
     NEW_BOOT_FAILED, EZUSB_LOADER_WAIT_MS, 0},
    {CYPRESS_VENDOR_ID, FX1_CORE_PRODUCT, "Cypress FX1 chip", CoreLoad::EZUSB_LOADER, LOADER_FX1, true, CPUCS_FX1,
     "Found %u Cypress (In core FX1!), will send new boot to support USB downloading...\n",
     "Found Selected Device #%u Cypress (In core FX1!), will send new boot to support USB downloading...\n",
     NEW_BOOT_FAILED, EZUSB_LOADER_WAIT_MS, 0},
    {ANCHOR_VENDOR_ID, ANCHOR_UNIT_PRODUCT, "Anchor chip", CoreLoad::EZUSB_LOADER, LOADER_ASK_DEVICE, false,
     CPUCS_EZUSB, "Found %u Anchor, will send new boot to support USB downloading...\n",
     "Found Selected Device #%u Anchor, will send new boot to support USB downloading...\n",
     "Problems downloading new boot.bix..., aborting\n", EZUSB_LOADER_WAIT_MS, 0},
    {TI_VENDOR_ID, TI_CORE_MODE_PRODUCT_ID, "TI DSP", CoreLoad::DSP_BOOT, LOADER_EZUSB, false, 0,
     "Found %u TI (in CORE), will send new boot to support USB downloading...\n",
     "Found Selected Device #%u TI (in CORE), will send new boot to support USB downloading...\n",
     "Problems downloading new boot.bix in DSP..., aborting\n", DSP_BOOT_SELECTED_WAIT_MS, DSP_BOOT_WAIT_TRIES},
}};

namespace {
void load_ezusb(const CoreModeKind& kind, int index) {
    const RunState& rs = run_state();
    usb_open_unit(kind.vendor, kind.product, index);
    int loader = kind.loader;
    if (kind.loader == LOADER_EZUSB && rs.options.vorne_board) {
        con_printf("VORNE BOARD IN CORE...");
        loader = LOADER_EZUSB_VORNE;
    }
    if (ezusb_load_firmware(run_state().usb_device, kind.skip_prepare, loader) != 0) {
        con_printf("%s", kind.failure_line);
    }
    usb_close_unit();
    con_flush();
}

// The boot over the EZ-USB driver. Its answer is 1 only for the built-in boot
// taken whole: a boot.bix send tells nothing, so only the built-in one can fail.
void send_boot_over_ezusb(const CoreModeKind& kind, int index) {
    bool boot_file = std::filesystem::exists(BOOT_FILE_NAME);
    if (!usb_open_unit(kind.vendor, kind.product, index)) {
        con_printf("\aError opening USB device %d!\n", index);
        return;
    }
    int answer = ezusb_send_boot_file(run_state().usb_device);
    if (!boot_file && answer == 0) con_printf("%s", kind.failure_line);
    usb_close_unit();
}

void load_dsp_all(const CoreModeKind& kind, int index) {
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

void load_dsp_selected(const CoreModeKind& kind, int index) {
    if (platform().os_is_64bit()) {
        dsp_send_boot();
        return;
    }
    if (dsp_send_boot() == 0) send_boot_over_ezusb(kind, index);
}

// d: the selected device number, 0 for all units.
void bring_up(const CoreModeKind& kind, int count, int d) {
    if (d >= 1) {
        con_printf(kind.line_selected, static_cast<unsigned>(d));
        con_flush();
        if (kind.load == CoreLoad::EZUSB_LOADER) {
            load_ezusb(kind, d - 1);
        } else {
            load_dsp_selected(kind, d - 1);
            con_flush();
        }
        wait_ms(kind.wait_ms, "for the unit to start its new boot");
        return;
    }
    con_printf(kind.line_all, static_cast<unsigned>(count));
    con_flush();
    for (int i = count - 1; i >= 0; --i) {
        if (kind.load == CoreLoad::EZUSB_LOADER) {
            load_ezusb(kind, i);
        } else {
            load_dsp_all(kind, i);
            con_flush();
        }
    }
    if (kind.load == CoreLoad::EZUSB_LOADER) {
        wait_ms(kind.wait_ms, "for the units to start their new boot");
    } else {
        usb_wait_for_device(PRINTER_VENDOR_ID, DSP_DOWNLOAD_PRODUCT, 0, kind.wait_for_dsp_tries);
    }
}
}  // namespace

bool bring_up_core_mode_units(CoreBringUps& bring_ups) {
    for (size_t k = 0; k < CORE_MODE_KINDS; ++k) {
        const CoreModeKind& kind = CORE_MODE_TABLE[k];
        int n = usb_count_devices(kind.vendor, kind.product);
        if (n <= 0) {
            bring_ups.made[k] = 0;
            continue;
        }
        int d = 0;
        if (usb_unit_selected()) {
            d = usb_selected_device(kind.vendor, kind.product, n);
            if (d == 0) continue;  // -N matched no unit of this kind: as if none were present
        }
        if (bring_ups.made[k] >= CORE_BRING_UPS_MAX) {
            con_printf("\nERROR!\a The %s stayed in core mode after %d new boots, please check it\n", kind.name,
                       bring_ups.made[k]);
            con_flush();
            end_run(EXIT_STATUS_FAILED);
        }
        ++bring_ups.made[k];
        bring_up(kind, n, d);
        return true;
    }
    return false;
}

int usb_wait_for_device(uint32_t vendor, uint32_t product, int index, int tries) {
    int made = 0;
    VisibleWait shown("for the unit to come back on USB", static_cast<uint32_t>(tries) * DEVICE_WAIT_STEP_MS, true);
    while (made < tries) {
        ++made;
        UsbHandle* h = usb_open_device(vendor, product, index);
        wait_ms(DEVICE_WAIT_STEP_MS);
        shown.update();
        if (h) {
            usb_close_device(h);
            break;
        }
    }
    return made;
}
