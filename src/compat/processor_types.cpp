#include "compat/processor_types.h"

#include "usb/unit_kinds.h"

ProcessorType image_processor(uint8_t first_byte) {
    return image_class_of(first_byte);
}

UnitProcessor unit_processor(uint16_t d, bool chip_present) {
    UnitProcessor u;
    const UsbUnitKind* kind = find_unit_kind_by_product(d, chip_present);
    if (!kind || kind->controller == UnitController::UNKNOWN) return u;
    u.recognised = true;
    u.vorne_board = kind->vorne_board;
    u.model_unasked = kind->model_unasked;
    switch (kind->controller) {
        case UnitController::EZUSB: u.type = PROCESSOR_EZUSB; break;
        case UnitController::FX: u.type = PROCESSOR_FX; break;
        case UnitController::NOT_DSP_REFINED: u.refined_by_status_record = true; [[fallthrough]];
        case UnitController::NOT_DSP: u.type = PROCESSOR_NOT_DSP; break;
        case UnitController::DSP: u.type = PROCESSOR_DSP; break;
        case UnitController::FX1: u.type = PROCESSOR_FX1; break;
        case UnitController::UNKNOWN: break;
    }
    return u;
}

ProcessorVerdict processor_verdict(ProcessorType image, ProcessorType unit) {
    using enum ProcessorVerdict;
    // Only the DSP pairing needs a model check. An FX1 image also passes on a NOT DSP unit, but a
    // NOT DSP image on an FX1 unit is a mismatch. The default covers the remaining classes, which
    // are not told apart: an EZ-USB image passes on an FX unit.
    switch (image) {
        case PROCESSOR_DSP: return unit == PROCESSOR_DSP ? MODEL_CHECK : MISMATCH;
        case PROCESSOR_FX1: return unit == PROCESSOR_NOT_DSP || unit == PROCESSOR_FX1 ? PASS : MISMATCH;
        default: return unit == PROCESSOR_DSP || unit == PROCESSOR_FX1 ? MISMATCH : PASS;
    }
}
