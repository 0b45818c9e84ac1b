// Which controller an image was built for and which one a USB unit has.
#pragma once

#include <array>
#include <cstdint>

#include "download/image_class.h"

// The image's class and the unit's controller share one set of names.
using ProcessorType = ImageClass;
inline constexpr ProcessorType PROCESSOR_EZUSB = IMAGE_CLASS_EZUSB;
inline constexpr ProcessorType PROCESSOR_FX2 = IMAGE_CLASS_FX2;
inline constexpr ProcessorType PROCESSOR_FX = IMAGE_CLASS_FX;
inline constexpr ProcessorType PROCESSOR_NOT_DSP = IMAGE_CLASS_NOT_DSP;
inline constexpr ProcessorType PROCESSOR_DSP = IMAGE_CLASS_DSP;
inline constexpr ProcessorType PROCESSOR_FX1 = IMAGE_CLASS_FX1;

inline constexpr const std::array<const char*, 6>& PROCESSOR_NAME = IMAGE_CLASS_NAMES;

// The image's controller, from its first byte.
ProcessorType image_processor(uint8_t first_byte);

struct UnitProcessor {
    bool recognised = false;
    ProcessorType type = PROCESSOR_NOT_DSP;
    bool refined_by_status_record = false;  // NOT DSP until its status record tells better
    bool vorne_board = false;
    bool model_unasked = false;  // a DSP unit that cannot be asked for its model
};
// The unit's controller from its product; chip_present: a device of the
// Anchor or Cypress vendor is on the bus.
UnitProcessor unit_processor(uint16_t product, bool chip_present);

enum class ProcessorVerdict { PASS, MISMATCH, MODEL_CHECK };
ProcessorVerdict processor_verdict(ProcessorType image, ProcessorType unit);
