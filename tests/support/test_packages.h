// Package and archive files as the tests write them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Overwrites bytes in place, so s must already reach at + width. The value 0x1234 with width 2 is
// stored as 34 12.
inline void put_le(std::string& s, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
}

// A .NFF package: header, padding up to header_length, an optional gap, the image, the loader.
struct Package {
    uint8_t version = 3;
    std::optional<uint16_t> header_length;  // the fixed header of the version when not given
    std::string model = "KESTRAVO DSP";
    uint8_t image_type = 0;
    uint16_t unlock_code = 0x1234;
    std::string gap;
    std::string image = "IMAGE";
    std::string loader;
    // These replace only the numbers stored in the header. The gap, image and loader stay where
    // they are, so a package can contradict its own contents.
    std::optional<uint32_t> image_offset, image_size, loader_offset, loader_size;

    // In version 1 the header grows with the model name and its newline: "KESTRAVO DSP" gives 28 +
    // 12 + 1 = 41.
    size_t fixed_length() const { return version == 1 ? 28 + model.size() + 1 : version == 2 ? 93 : 95; }

    std::string bytes() const {
        size_t fixed = fixed_length();
        size_t hl = header_length.value_or(static_cast<uint16_t>(fixed));
        // A header_length below the fixed size changes only the stored field, since the header is
        // not cut. A larger one adds zeros. By default the image starts at 95 and the loader at
        // 100.
        std::string h(std::max(fixed, hl), '\0');
        h[0] = static_cast<char>(version);
        put_le(h, 1, static_cast<uint32_t>(hl), 2);
        size_t image_at = h.size() + gap.size();
        size_t loader_at = image_at + image.size();
        put_le(h, 3, loader_offset.value_or(static_cast<uint32_t>(loader_at)), 4);
        put_le(h, 7, loader_size.value_or(static_cast<uint32_t>(loader.size())), 4);
        put_le(h, 13, image_offset.value_or(static_cast<uint32_t>(image_at)), 4);
        put_le(h, 17, image_size.value_or(static_cast<uint32_t>(image.size())), 4);
        if (version == 1) {
            h.replace(28, model.size() + 1, model + "\n");
        } else {
            // The name has 30 bytes, 28 to 57, just before the image type. Longer names are cut
            // and shorter ones keep the zeros.
            h.replace(28, std::min<size_t>(model.size(), 30), model.substr(0, 30));
            h[58] = static_cast<char>(image_type);
            if (version != 2) {
                h[93] = static_cast<char>(unlock_code);  // stored low byte first
                h[94] = static_cast<char>(unlock_code >> 8);
            }
        }
        return h + gap + image + loader;
    }
};

// The size line counts the data alone, without the line end that follows it.
inline std::string entry(const std::string& name, const std::string& data) {
    return name + "\r\n" + std::to_string(data.size()) + "\r\n" + data + "\r\n";
}
