// Which controller an image was built for and which one a USB unit has.
#pragma once

#include <array>
#include <cstdint>

enum ProcessorType : int {
    PROCESSOR_EZUSB = 0,
    PROCESSOR_FX2 = 1,
    PROCESSOR_FX = 2,
    PROCESSOR_NOT_DSP = 3,
    PROCESSOR_DSP = 4,
    PROCESSOR_FX1 = 5,
};

extern const std::array<const char*, 6> PROCESSOR_NAME;

// The image's controller, from its first byte.
ProcessorType image_processor(uint8_t first_byte);

struct UnitProcessor {
    bool recognised = false;
    ProcessorType type = PROCESSOR_NOT_DSP;
    bool refined_by_status_record = false;  // NOT DSP until its status record tells better
    bool vorne_board = false;
};
// The unit's controller from its product; chip_present: a device of the
// Anchor or Cypress vendor is on the bus.
UnitProcessor unit_processor(uint16_t product, bool chip_present);

enum class ProcessorVerdict { PASS, MISMATCH, MODEL_CHECK };
ProcessorVerdict processor_verdict(ProcessorType image, ProcessorType unit);
