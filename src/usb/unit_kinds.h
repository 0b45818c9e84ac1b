// Every kind of USB unit the utility knows, by vendor and product, with all
// that the steps above need to know of it. A new model is one row here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "usb/usb_driver_requests.h"

inline constexpr uint16_t PRINTER_VENDOR_ID = 0x0F0F;
inline constexpr uint16_t ANCHOR_VENDOR_ID = 0x0547;
inline constexpr uint16_t CYPRESS_VENDOR_ID = 0x04B4;
inline constexpr uint16_t TI_VENDOR_ID = 0x0451;

// The controller a unit of the kind has, as the compatibility check names it.
enum class UnitController : uint8_t {
    UNKNOWN,  // not recognised: the check has nothing to go by
    EZUSB,
    FX,
    NOT_DSP,
    NOT_DSP_REFINED,  // NOT DSP until its status record names its interface chip
    DSP,
    FX1,
};

// The part a kind plays on the way into and out of download mode.
enum class UnitRole : uint8_t {
    NONE,
    DSP_DOWNLOAD,   // a DSP unit in download mode
    DSP_UNIVERSAL,  // a DSP unit in download mode that takes universal images only
    DFU_BOOT,       // a DSP unit whose DFU boot takes the download
    FX_DOWNLOAD,    // an FX unit in download mode
    TI_CORE,        // a TI DSP in core mode
};

enum class CoreLoad : uint8_t { EZUSB_LOADER, DSP_BOOT };

// How a chip still in core (ROM) mode is brought up; a kind without it has load_name null.
struct CoreModeFacts {
    const char* load_name = nullptr;  // in the line that says it never came back
    CoreLoad load = CoreLoad::EZUSB_LOADER;
    LoaderChoice loader = LOADER_EZUSB;
    bool skip_prepare = false;
    const char* line_all = nullptr;
    const char* line_selected = nullptr;
    const char* failure_line = nullptr;
    uint32_t wait_ms = 0;        // before the search runs again (all units of an EZ-USB kind, the selected one)
    int wait_for_dsp_tries = 0;  // after all DSP units: seconds of looking for a DSP in download mode
};

struct UsbUnitKind {
    uint16_t vendor = PRINTER_VENDOR_ID;
    uint16_t product = 0;
    const char* name = nullptr;  // "Found %u %s" at run time; null: not looked for at run time
    UnitController controller = UnitController::UNKNOWN;
    bool vorne_board = false;
    bool boot_checked = false;     // at run time its boot capacity is checked
    bool version_checked = false;  // at run time its firmware must be new enough for USB downloads
    bool kestravo = false;         // takes the built-in DSP boot
    bool model_unasked = false;    // cannot be asked for its model
    uint8_t dfu_rank = 0;          // where a restarted unit's DFU boot is looked for first (1), ...; 0: never
    UnitRole role = UnitRole::NONE;
    bool wins_product_query = false;  // while one is present, every product query answers it
    CoreModeFacts core{};
};

namespace unit_kind_texts {
inline constexpr const char* NEW_BOOT_FAILED = "Problems downloading new boot..., aborting\n";
inline constexpr uint32_t EZUSB_LOADER_WAIT_MS = 8000;
inline constexpr uint32_t DSP_BOOT_SELECTED_WAIT_MS = 4000;
inline constexpr int DSP_BOOT_WAIT_TRIES = 8;
}  // namespace unit_kind_texts

// Run-time models in the order the search lists them; core-mode chips in the
// order they are brought up.
inline constexpr UsbUnitKind USB_UNIT_KINDS[] = {
    // clang-format off
    {.product = 0x1000, .name = "KESTRAVO", .controller = UnitController::NOT_DSP_REFINED},
    {.product = 0x1001, .name = "KESTRAVO DSP", .controller = UnitController::DSP, .boot_checked = true, .kestravo = true},
    {.product = 0x2000, .name = "MARVOLIN", .controller = UnitController::NOT_DSP_REFINED},
    {.product = 0x2001, .name = "MARVOLIN DSP", .controller = UnitController::DSP, .boot_checked = true},
    {.product = 0x3000, .name = "BELVANO", .controller = UnitController::NOT_DSP_REFINED},
    {.product = 0x3001, .name = "BELVANO DSP", .controller = UnitController::DSP, .boot_checked = true},
    {.product = 0x4000, .name = "VORNE", .controller = UnitController::NOT_DSP, .vorne_board = true},
    {.product = 0x4002, .name = "VORNE FX1", .controller = UnitController::FX1, .vorne_board = true},
    {.product = 0x5001, .name = "TOLVERA DSP", .controller = UnitController::DSP, .boot_checked = true},
    {.product = 0x6000, .name = "MARVOLIN CUTS", .controller = UnitController::DSP, .boot_checked = true, .version_checked = true},
    {.product = 0x7000, .name = "GALVEROS KIOSK", .controller = UnitController::DSP, .boot_checked = true},
    {.product = 0x6FFF, .name = "DSP IN DOWNLOAD", .controller = UnitController::DSP, .boot_checked = true, .role = UnitRole::DSP_DOWNLOAD},
    {.product = 0x5000, .name = "TOLVERA", .controller = UnitController::NOT_DSP_REFINED},
    {.product = 0x1002, .name = "KESTRAVO DSP GDS", .controller = UnitController::DSP, .dfu_rank = 5},
    {.product = 0x9000, .name = "VORNE PINS"},
    {.product = 0x1100, .name = "KESTRAVO DSP IGT", .controller = UnitController::DSP, .model_unasked = true, .dfu_rank = 1, .role = UnitRole::DFU_BOOT, .wins_product_query = true},
    {.product = 0x7001, .name = "GALVEROS VL", .controller = UnitController::DSP, .boot_checked = true},
    {.product = 0xF000, .name = "FLASH CONTROLLER"},
    {.product = 0x9002, .name = "DFU UNIT", .controller = UnitController::DSP, .dfu_rank = 4},
    {.product = 0x7002, .name = "GDS UNIT", .controller = UnitController::DSP, .boot_checked = true, .dfu_rank = 2},
    {.product = 0xF002, .name = "DFU UNIT", .controller = UnitController::DSP},
    {.product = 0x6FF0, .name = "DSP UNIVERSAL IN DOWNLOAD MODE", .role = UnitRole::DSP_UNIVERSAL},
    {.product = 0x1004, .name = "KESTRAVO DFU", .controller = UnitController::DSP, .dfu_rank = 3},
    {.product = 0xFFFF, .controller = UnitController::NOT_DSP, .role = UnitRole::FX_DOWNLOAD},
    {.product = 0x4001, .controller = UnitController::FX1, .vorne_board = true},

    {.vendor = ANCHOR_VENDOR_ID, .product = 0x2131, .controller = UnitController::EZUSB,
     .core = {"Anchor EZ-USB chip", CoreLoad::EZUSB_LOADER, LOADER_EZUSB, true,
              "Found %u Anchor (In core!), will send new boot to support USB downloading...\n",
              "Found Selected Device #%u Anchor (In core!)\n",
              unit_kind_texts::NEW_BOOT_FAILED, unit_kind_texts::EZUSB_LOADER_WAIT_MS, 0}},
    {.vendor = ANCHOR_VENDOR_ID, .product = 0x2235, .controller = UnitController::FX,
     .core = {"Anchor EZ-USB FX chip", CoreLoad::EZUSB_LOADER, LOADER_FX, true,
              "Found %u Anchor (In core FX!), will send new boot to support USB downloading...\n",
              "Found Selected Device #%u Anchor (In core FX!), will send new boot to support USB downloading...\n",
              unit_kind_texts::NEW_BOOT_FAILED, unit_kind_texts::EZUSB_LOADER_WAIT_MS, 0}},
    {.vendor = CYPRESS_VENDOR_ID, .product = 0x6473, .controller = UnitController::FX1,
     .core = {"Cypress FX1 chip", CoreLoad::EZUSB_LOADER, LOADER_FX1, true,
              "Found %u Cypress (In core FX1!), will send new boot to support USB downloading...\n",
              "Found Selected Device #%u Cypress (In core FX1!), will send new boot to support USB downloading...\n",
              unit_kind_texts::NEW_BOOT_FAILED, unit_kind_texts::EZUSB_LOADER_WAIT_MS, 0}},
    {.vendor = ANCHOR_VENDOR_ID, .product = 0x1002, .controller = UnitController::NOT_DSP_REFINED,
     .core = {"Anchor chip", CoreLoad::EZUSB_LOADER, LOADER_ASK_DEVICE, false,
              "Found %u Anchor, will send new boot to support USB downloading...\n",
              "Found Selected Device #%u Anchor, will send new boot to support USB downloading...\n",
              "Problems downloading new boot.bix..., aborting\n", unit_kind_texts::EZUSB_LOADER_WAIT_MS, 0}},
    {.vendor = TI_VENDOR_ID, .product = 0x9001, .controller = UnitController::DSP, .model_unasked = true, .role = UnitRole::TI_CORE,
     .core = {"TI DSP", CoreLoad::DSP_BOOT, LOADER_EZUSB, false,
              "Found %u TI (in CORE), will send new boot to support USB downloading...\n",
              "Found Selected Device #%u TI (in CORE), will send new boot to support USB downloading...\n",
              "Problems downloading new boot.bix in DSP..., aborting\n",
              unit_kind_texts::DSP_BOOT_SELECTED_WAIT_MS, unit_kind_texts::DSP_BOOT_WAIT_TRIES}},
    // clang-format on
};
inline constexpr size_t USB_UNIT_KIND_COUNT = std::size(USB_UNIT_KINDS);

// The one kind that plays role.
constexpr const UsbUnitKind& unit_kind_of(UnitRole role) {
    for (const UsbUnitKind& k : USB_UNIT_KINDS) {
        if (k.role == role) return k;
    }
    throw "no unit kind plays this role";  // at compile time: a table without the row does not build
}

// A role belongs to one kind, a vendor and product to one row, and the DFU ranks
// count 1, 2, ... without a gap (the search stops at the first rank it lacks).
constexpr bool unit_kinds_consistent() {
    size_t ranked = 0;
    uint8_t highest = 0;
    for (size_t i = 0; i < USB_UNIT_KIND_COUNT; ++i) {
        const UsbUnitKind& a = USB_UNIT_KINDS[i];
        if (a.dfu_rank != 0) {
            ++ranked;
            if (a.dfu_rank > highest) highest = a.dfu_rank;
        }
        for (size_t j = i + 1; j < USB_UNIT_KIND_COUNT; ++j) {
            const UsbUnitKind& b = USB_UNIT_KINDS[j];
            if (a.vendor == b.vendor && a.product == b.product) return false;
            if (a.role != UnitRole::NONE && a.role == b.role) return false;
            if (a.dfu_rank != 0 && a.dfu_rank == b.dfu_rank) return false;
        }
    }
    return ranked == highest;
}
static_assert(unit_kinds_consistent(), "USB_UNIT_KINDS: a role, identity or DFU rank twice, or a gap in the ranks");

inline constexpr uint16_t PRODUCT_DSP_DOWNLOAD = unit_kind_of(UnitRole::DSP_DOWNLOAD).product;
inline constexpr uint16_t PRODUCT_DSP_UNIVERSAL = unit_kind_of(UnitRole::DSP_UNIVERSAL).product;
inline constexpr uint16_t PRODUCT_DFU_BOOT = unit_kind_of(UnitRole::DFU_BOOT).product;
inline constexpr uint16_t PRODUCT_FX_DOWNLOAD = unit_kind_of(UnitRole::FX_DOWNLOAD).product;
inline constexpr const UsbUnitKind& TI_CORE_KIND = unit_kind_of(UnitRole::TI_CORE);

// The kind of vendor and product; null when the table does not hold it.
const UsbUnitKind* find_unit_kind(uint16_t vendor, uint16_t product);
// The kind of a product at any vendor; where two vendors share it, the chip's
// row when chip_present (a chip vendor's device is on the bus), else the printer's.
const UsbUnitKind* find_unit_kind_by_product(uint16_t product, bool chip_present);
// The product that wins every product query while present; 0 when no kind does.
uint16_t product_that_wins();
