// The printer models by USB product ID (vendor PRINTER_VENDOR_ID).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct ModelRow {
    uint32_t product_id;
    const char* name;
};

inline constexpr size_t MODEL_TABLE_ROWS = 23;
extern const std::array<ModelRow, MODEL_TABLE_ROWS> MODEL_TABLE;
