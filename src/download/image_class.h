// The processor an image was built for, as its first byte tells.
#pragma once

#include <array>
#include <cstdint>

// The values index IMAGE_CLASS_NAMES, so both must keep the same order.
enum ImageClass : unsigned {
    IMAGE_CLASS_EZUSB = 0,
    IMAGE_CLASS_FX2 = 1,
    IMAGE_CLASS_FX = 2,
    IMAGE_CLASS_NOT_DSP = 3,
    IMAGE_CLASS_DSP = 4,
    IMAGE_CLASS_FX1 = 5,
};

// Any byte not listed counts as DSP; IMAGE_CLASS_NOT_DSP is never returned.
inline ImageClass image_class_of(uint8_t first) {
    switch (first) {
        case 0xB2: return IMAGE_CLASS_EZUSB;
        case 0xB4: return IMAGE_CLASS_FX2;
        case 0xB6: return IMAGE_CLASS_FX;
        case 0xC0:
        case 0xC2: return IMAGE_CLASS_FX1;
        default: return IMAGE_CLASS_DSP;
    }
}

inline constexpr std::array<const char*, 6> IMAGE_CLASS_NAMES = {"EZUSB", "FX2", "FX", "NOT DSP", "DSP", "FX1"};

inline const char* image_class_name(ImageClass c) {
    return c < IMAGE_CLASS_NAMES.size() ? IMAGE_CLASS_NAMES[c] : "?";
}
