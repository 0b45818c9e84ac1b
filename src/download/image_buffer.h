// The one buffer every download loads its image into, and the loading rules
// of both unit generations. Image bank i lives in buffer bank i + 1; buffer
// bank 0 holds the boot area of an FX image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/image_memory.h"

inline constexpr size_t IMAGE_BANKS_MAX = BANK_COUNT - 1;
inline constexpr size_t FX_BOOT_SIZE = 8192;
inline constexpr size_t FX_BANK_SIZE = 32768;
inline constexpr uint32_t CRC16_IMAGE_SEED = 0x0000;
inline constexpr uint32_t CRC16_STORED_SEED = 0x1234;

// The run's image buffer (allocated, zeroed, on first use in a run).
ImageBuffer& image_buffer();

enum ImageLoadResult {
    IMAGE_LOADED,
    IMAGE_NOT_OPENED,  // missing, unreadable or not a regular file
    IMAGE_WRONG_KIND,  // first byte tells the other generation
    IMAGE_EMPTY,
    IMAGE_TOO_LARGE,  // more than 63 banks
    IMAGE_BOOT_ONLY,  // an FX image that ends within its boot area: not one bank to write
};

struct ImageLoad {
    ImageLoadResult result = IMAGE_NOT_OPENED;
    unsigned banks = 0;   // the number of the last buffer bank filled
    uint32_t crc16 = 0;   // image CRC, seed 0x0000, over the bytes a unit receives
    uint64_t length = 0;  // how many bytes that CRC covers
};

// First bytes of the FX generation's images.
bool is_fx_image_start(uint8_t first);
// First bytes a DSP image must not have (older FX kinds).
bool is_dsp_refused_start(uint8_t first);

// Boot area into bank 0, then 32 KB into each bank from 1; bank_sums per bank.
ImageLoad load_fx_image(const std::string& path);
ImageLoad load_fx_image(const uint8_t* data, size_t size);
// 64 KB banks from bank 1; bank_sums per bank.
ImageLoad load_dsp_image(const std::string& path);
ImageLoad load_dsp_image(const uint8_t* data, size_t size);

// What a download says of an image it refuses (the result is not IMAGE_LOADED);
// generation is "FX" or "DSP".
void print_image_refusal(ImageLoadResult result, const char* generation, const std::string& path);

// image_crc16 and image_crc16_seeded of the image loaded, then printed.
void set_image_crcs(const ImageLoad& load);
void print_image_crcs();

// The banks of the DSP image loaded last (0 before one, and after an FX image).
unsigned loaded_dsp_banks();
