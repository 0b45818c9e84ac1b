// The built-in DSP boot, compiled in from dsp_boot_image.bin (see README.md here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

extern const uint8_t EMBEDDED_DSP_BOOT_IMAGE[];
extern const size_t EMBEDDED_DSP_BOOT_IMAGE_SIZE;

inline const std::span<const uint8_t> DSP_BOOT_IMAGE(EMBEDDED_DSP_BOOT_IMAGE, EMBEDDED_DSP_BOOT_IMAGE_SIZE);

// The stand-in from tools/make_dsp_boot_placeholder.py starts with this text.
inline constexpr char DSP_BOOT_PLACEHOLDER_MARK[] = "PRESSFORGE PLACEHOLDER DSP BOOT - NOT FOR PRINTERS";

inline bool dsp_boot_image_is_placeholder() {
    return DSP_BOOT_IMAGE.size() >= sizeof DSP_BOOT_PLACEHOLDER_MARK &&
           std::memcmp(DSP_BOOT_IMAGE.data(), DSP_BOOT_PLACEHOLDER_MARK, sizeof DSP_BOOT_PLACEHOLDER_MARK) == 0;
}
