#include "compat/processor_types.h"

#include <algorithm>
#include <initializer_list>

namespace {
constexpr uint16_t UNIT_EZUSB = 0x2131;
constexpr uint16_t UNIT_FX = 0x2235;
constexpr uint16_t UNIT_FX_DOWNLOAD = 0xFFFF;
constexpr uint16_t UNIT_VORNE_FX = 0x4000;
constexpr uint16_t UNIT_DSP_OR_CHIP = 0x1002;
constexpr uint16_t UNIT_FX1 = 0x6473;
constexpr std::initializer_list<uint16_t> REFINED_UNITS = {0x1000, 0x2000, 0x3000, 0x5000};
constexpr std::initializer_list<uint16_t> DSP_UNITS = {0x1001, 0x1004, 0x1100, 0x2001, 0x3001, 0x5001, 0x6000,
                                                       0x6FFF, 0x7000, 0x7001, 0x7002, 0x9001, 0x9002, 0xF002};
constexpr std::initializer_list<uint16_t> VORNE_FX1_UNITS = {0x4001, 0x4002};

bool among(uint16_t d, std::initializer_list<uint16_t> products) {
    return std::find(products.begin(), products.end(), d) != products.end();
}
}  // namespace

ProcessorType image_processor(uint8_t first_byte) {
    return image_class_of(first_byte);
}

UnitProcessor unit_processor(uint16_t d, bool chip_present) {
    UnitProcessor u;
    u.recognised = true;
    if (d == UNIT_EZUSB) {
        u.type = PROCESSOR_EZUSB;
    } else if (d == UNIT_FX) {
        u.type = PROCESSOR_FX;
    } else if (among(d, REFINED_UNITS) || (d == UNIT_DSP_OR_CHIP && chip_present)) {
        u.type = PROCESSOR_NOT_DSP;
        u.refined_by_status_record = true;
    } else if (d == UNIT_FX_DOWNLOAD) {
        u.type = PROCESSOR_NOT_DSP;
    } else if (d == UNIT_VORNE_FX) {
        u.type = PROCESSOR_NOT_DSP;
        u.vorne_board = true;
    } else if (d == UNIT_DSP_OR_CHIP || among(d, DSP_UNITS)) {
        u.type = PROCESSOR_DSP;
    } else if (among(d, VORNE_FX1_UNITS)) {
        u.type = PROCESSOR_FX1;
        u.vorne_board = true;
    } else if (d == UNIT_FX1) {
        u.type = PROCESSOR_FX1;
    } else {
        u.recognised = false;
    }
    return u;
}

ProcessorVerdict processor_verdict(ProcessorType image, ProcessorType unit) {
    using enum ProcessorVerdict;
    switch (image) {
        case PROCESSOR_DSP: return unit == PROCESSOR_DSP ? MODEL_CHECK : MISMATCH;
        case PROCESSOR_FX1: return unit == PROCESSOR_NOT_DSP || unit == PROCESSOR_FX1 ? PASS : MISMATCH;
        default: return unit == PROCESSOR_DSP || unit == PROCESSOR_FX1 ? MISMATCH : PASS;
    }
}
