// Small images and byte helpers shared by the download and search tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline constexpr size_t FX_BOOT = 8192;
inline constexpr size_t FX_BANK = 32768;
inline constexpr size_t DSP_BANK = 65536;

// Reproducible bytes: the same size and seed give the same bytes.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

inline std::string text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

inline std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t size) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + size)};
}

// An FX image: the 8 KB boot area (its first byte names an FX controller), then 32 KB banks.
inline std::vector<uint8_t> fx_image(unsigned banks, uint32_t seed = 1) {
    std::vector<uint8_t> image = pattern(FX_BOOT + banks * FX_BANK, seed);
    image[0] = 0xB2;
    return image;
}

// A DSP image of 64 KB banks (a first byte no FX controller has).
inline std::vector<uint8_t> dsp_image(unsigned banks, uint32_t seed = 2) {
    std::vector<uint8_t> image = pattern(banks * DSP_BANK, seed);
    image[0] = 0x3C;
    return image;
}
