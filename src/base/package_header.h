// The header of the last .NFF package read; all zero until one is read.
#pragma once

#include <cstdint>

inline constexpr int PACKAGE_MODEL_NAME_MAX = 30;
// image_type values; any other is a plain image.
inline constexpr uint8_t PACKAGE_IMAGE_IGT = 1;
inline constexpr uint8_t PACKAGE_IMAGE_GDS = 2;

struct PackageHeader {
    uint8_t version = 0;
    uint16_t header_length = 0;
    uint32_t loader_offset = 0;
    uint32_t loader_size = 0;
    uint32_t image_offset = 0;
    uint32_t image_size = 0;
    char model_name[PACKAGE_MODEL_NAME_MAX + 1] = {};
    uint8_t image_type = 0;
    uint16_t unlock_code = 0;
};
