// The memory every download loads its image into. It belongs to the run-wide
// record, so that one reset of the run starts from a zeroed buffer.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t BANK_SIZE = 65536;
inline constexpr size_t BANK_COUNT = 64;

// 64 banks of 64 KB, zero at the start of a run. Part of the last bank past
// the end of a file is cleared by each load, so no unit receives pieces of an
// image loaded before.
struct alignas(64) ImageBuffer {
    uint8_t bytes[BANK_COUNT * BANK_SIZE];
    uint8_t* bank(size_t k) { return bytes + k * BANK_SIZE; }
};
