// The built-in 8051 loaders, compiled in from loader_image_*.bin (see README.md here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Offers the compiled-in loader images as read-only spans over external arrays and tells a
// placeholder from another image by a text at a fixed offset. The spans own nothing and take their
// lengths from the size symbols, so an array and its size must be replaced together.
extern const uint8_t EMBEDDED_LOADER_IMAGE_EZUSB[];
extern const size_t EMBEDDED_LOADER_IMAGE_EZUSB_SIZE;
extern const uint8_t EMBEDDED_LOADER_IMAGE_FX[];
extern const size_t EMBEDDED_LOADER_IMAGE_FX_SIZE;
extern const uint8_t EMBEDDED_LOADER_IMAGE_EZUSB_VORNE[];
extern const size_t EMBEDDED_LOADER_IMAGE_EZUSB_VORNE_SIZE;
extern const uint8_t EMBEDDED_LOADER_IMAGE_FX1[];
extern const size_t EMBEDDED_LOADER_IMAGE_FX1_SIZE;

// The sizes are not constants here, so the spans are filled in at start-up; initializers of
// globals in other source files must not count on them.
inline const std::span<const uint8_t> LOADER_IMAGE_EZUSB(EMBEDDED_LOADER_IMAGE_EZUSB, EMBEDDED_LOADER_IMAGE_EZUSB_SIZE);
inline const std::span<const uint8_t> LOADER_IMAGE_FX(EMBEDDED_LOADER_IMAGE_FX, EMBEDDED_LOADER_IMAGE_FX_SIZE);
inline const std::span<const uint8_t> LOADER_IMAGE_EZUSB_VORNE(EMBEDDED_LOADER_IMAGE_EZUSB_VORNE,
                                                               EMBEDDED_LOADER_IMAGE_EZUSB_VORNE_SIZE);
inline const std::span<const uint8_t> LOADER_IMAGE_FX1(EMBEDDED_LOADER_IMAGE_FX1, EMBEDDED_LOADER_IMAGE_FX1_SIZE);

// The stand-ins from tools/make_loader_placeholders.py carry this text here.
inline constexpr size_t LOADER_PLACEHOLDER_MARK_AT = 0x0040;
inline constexpr char LOADER_PLACEHOLDER_MARK[] = "PRESSFORGE PLACEHOLDER 8051 LOADER";

// The mark is compared with its terminating zero, 35 bytes from offset 64. An image under 99 bytes
// is therefore no placeholder, and the size test keeps the comparison inside the image.
inline bool loader_image_is_placeholder(std::span<const uint8_t> image) {
    return image.size() >= LOADER_PLACEHOLDER_MARK_AT + sizeof LOADER_PLACEHOLDER_MARK &&
           std::memcmp(image.data() + LOADER_PLACEHOLDER_MARK_AT, LOADER_PLACEHOLDER_MARK,
                       sizeof LOADER_PLACEHOLDER_MARK) == 0;
}

// Said once whenever a stand-in goes to a unit.
inline constexpr char PLACEHOLDER_LOADER_LINE[] =
    "this build holds placeholder loaders: the unit will not come back until real ones are built in\n";
