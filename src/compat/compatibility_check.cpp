#include "compat/compatibility_check.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/run_state.h"
#include "compat/model_pairs.h"
#include "compat/model_query.h"
#include "compat/processor_types.h"
#include "link/link.h"
#include "platform/files.h"
#include "platform/trace.h"
#include "usb/usb_devices.h"
#include "usb/usb_driver_requests.h"

namespace {
constexpr int GO_ON = 0;
constexpr int STOP = 1;

constexpr uint8_t ENQ = 0x05;
constexpr uint8_t PORT_STATUS_MASK = 0x38;
constexpr uint8_t PORT_STATUS_READY = 0x18;
constexpr size_t RECORD_BUFFER = 64;
constexpr uint32_t RECORD_WAIT_MS = 1000;
constexpr size_t RECORD_KIND_AT = 9;  // '2': an EZ-USB interface, '3': an FX one
constexpr char RECORD_ERROR_MARK = 'E';
constexpr size_t IMAGE_NAME_MAX = 63;
constexpr char PACKAGE_IMAGE_PREFIX[] = "temp.";

void aborted() {
    con_printf("Aborted...\n");
    con_flush();
}

void pass() {
    con_printf("Pass\n");
    con_flush();
}

// The first device's product and whether it was found at the printer vendor
// (an Anchor chip counts as such); 0 when none was.
uint16_t first_product(bool& at_printer_vendor) {
    // The order matters: the flag is taken after the printer and Anchor lookups and before the
    // other two, so a Cypress or TI product leaves it false.
    uint16_t d = usb_product_id_at(PRINTER_VENDOR_ID, 0);
    if (!d) d = usb_product_id_at(ANCHOR_VENDOR_ID, 0);
    at_printer_vendor = d != 0;
    if (!d) d = usb_product_id_at(CYPRESS_VENDOR_ID, 0);
    if (!d) d = usb_product_id_at(TI_VENDOR_ID, 0);
    return d;
}

// False when no device is there to verify against (or the list failed).
bool any_device_present() {
    for (uint32_t vendor : {PRINTER_VENDOR_ID, TI_VENDOR_ID, ANCHOR_VENDOR_ID, CYPRESS_VENDOR_ID}) {
        int n = usb_count_devices(vendor, 0);
        // The first vendor with a non-zero count decides; a negative count ends the search as
        // false without asking the remaining vendors.
        if (n != 0) return n > 0;
    }
    return false;
}

enum class Refined { TYPE, ABORTED };

// A NOT DSP unit whose status record names its interface chip.
Refined refine_by_status_record(uint16_t d, ProcessorType& type) {
    UsbLink& unit = usb_link();
    if (!unit.open_unit(d, 0)) return Refined::TYPE;
    std::array<char, RECORD_BUFFER> record{};
    if ((usb_get_port_status(unit.unit()) & PORT_STATUS_MASK) == PORT_STATUS_READY) {
        trace_note(TraceNote::COMMAND, "status record query");
        if (unit.send_quietly(&ENQ, 1)) {
            unit.read(reinterpret_cast<uint8_t*>(record.data()), STATUS_RECORD_LENGTH, RECORD_WAIT_MS);
        }
    } else {
        usb_get_status_record(unit.unit(), record.data());
    }
    unit.close_unit();
    if (record[0] == RECORD_ERROR_MARK) return Refined::ABORTED;
    if (record[RECORD_KIND_AT] == '2') type = PROCESSOR_EZUSB;
    if (record[RECORD_KIND_AT] == '3') type = PROCESSOR_FX;
    return Refined::TYPE;
}

// Returns STOP once the operator has answered. Both types index PROCESSOR_NAME, so they must stay
// within its six entries.
int processor_mismatch(ProcessorType image, ProcessorType unit) {
    con_printf("\n\aERROR");
    con_printf(", IMAGE FILE NOT MATCHING PROCESSOR TYPE\n");
    con_printf("Binary Image is for %s and detecting Processor Type %s\n", PROCESSOR_NAME[image], PROCESSOR_NAME[unit]);
    con_printf("PRESS ANY KEY TO CONTINUE\n");
    con_flush();
    con_discard_line();
    return STOP;
}

// An unpacked image stands for its package, which names the model it is for.
std::string image_side_name() {
    const RunState& rs = run_state();
    // The model name is measured with strnlen because it may fill its field without a terminating
    // zero.
    std::string name =
        rs.image_path.starts_with(PACKAGE_IMAGE_PREFIX)
            ? std::string(rs.package.model_name, strnlen(rs.package.model_name, sizeof rs.package.model_name))
            : rs.image_path;
    if (name.size() > IMAGE_NAME_MAX) name.resize(IMAGE_NAME_MAX);
    return name;
}

// Reached only for a DSP image on a DSP unit. A mismatch stops the run only while the model prompt
// is enabled; otherwise it is a warning.
int model_check(uint16_t d) {
    RunState& rs = run_state();
    std::string model = query_model(d);
    std::string image = image_side_name();
    if (model.empty()) {
        con_printf("\nWarning, cannot read the printer model...\n");
        con_flush();
        return GO_ON;
    }
    if (model_takes_image(model, image)) {
        pass();
        return GO_ON;
    }
    if (!rs.options.model_prompt_enabled) {
        con_printf(
            "\n\aWARNING!, Detected a different printer model for the binary image\n"
            "-> Printer Model: %s-> Binary Image for: %s\n",
            model.c_str(), rs.image_path.c_str());
        con_flush();
        return GO_ON;
    }
    con_printf(
        "\n\aERROR!, Detected a different printer model for the binary image\n"
        "-> Printer Model: %s-> Binary Image for: %s\n",
        model.c_str(), image.c_str());
    con_printf("Do you want to Abort(A) or Continue(C)? ");
    con_flush();
    int key = con_read_key();
    con_printf("\n");
    con_flush();
    // Only C or c goes on; every other key value stops, so a stray key cannot let a mismatched
    // image through.
    return key == 'C' || key == 'c' ? GO_ON : STOP;
}

// The first byte of the image; false when it does not open.
bool image_first_byte(uint8_t& first) {
    const std::string& path = run_state().image_path;
    if (path.empty()) return false;
    std::FILE* f = open_regular_file(path);
    if (!f) return false;
    int c = std::fgetc(f);
    std::fclose(f);
    // An empty file has no class of its own: it counts as the default, DSP.
    first = c == EOF ? 0 : static_cast<uint8_t>(c);
    return true;
}
}  // namespace

int check_compatibility() {
    RunState& rs = run_state();
    uint8_t first = 0;
    if (!image_first_byte(first)) {
        con_flush();
        return GO_ON;
    }
    con_printf("Will Now Verify Compatibility of Binary Image with Processor Type...");
    con_flush();
    ProcessorType image = image_processor(first);

    if (!any_device_present()) {
        aborted();
        return GO_ON;
    }
    bool at_printer_vendor = false;
    uint16_t d = first_product(at_printer_vendor);
    bool chip_present = usb_count_devices(ANCHOR_VENDOR_ID, 0) > 0 || usb_count_devices(CYPRESS_VENDOR_ID, 0) > 0;
    UnitProcessor unit = unit_processor(d, chip_present);
    if (!unit.recognised) {
        con_printf("\nunknown processor, can't verify\n");
        con_flush();
        return GO_ON;
    }
    if (unit.vorne_board) rs.unit.vorne_board = true;
    if (unit.refined_by_status_record && at_printer_vendor &&
        refine_by_status_record(d, unit.type) == Refined::ABORTED) {
        aborted();
        return GO_ON;
    }

    switch (processor_verdict(image, unit.type)) {
        case ProcessorVerdict::PASS: pass(); return GO_ON;
        case ProcessorVerdict::MISMATCH: return processor_mismatch(image, unit.type);
        case ProcessorVerdict::MODEL_CHECK: break;
    }
    if (unit.model_unasked) {
        pass();
        return GO_ON;
    }
    return model_check(d);
}
