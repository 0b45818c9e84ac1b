#include "download/image_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/console.h"
#include "base/run_state.h"
#include "download/image_check_values.h"
#include "platform/files.h"
#include "platform/trace.h"

namespace {
constexpr size_t FX_IMAGE_MAX = FX_BOOT_SIZE + IMAGE_BANKS_MAX * FX_BANK_SIZE;
constexpr size_t DSP_IMAGE_MAX = IMAGE_BANKS_MAX * BANK_SIZE;

// Owns the open file; a copy would close it a second time, so copying is deleted. check and
// read_bank need is_open to be true.
class ImageFile {
public:
    explicit ImageFile(const std::string& path) : file_(open_regular_file(path)) {}
    ~ImageFile() {
        if (file_) std::fclose(file_);
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool is_open() const { return file_ != nullptr; }

    // Whether the file can be loaded within limit bytes; its length in length.
    ImageLoadResult check(size_t limit, bool (*refused)(uint8_t), size_t& length) {
        // -1 stands for a failed seek or tell and is refused below with the same result as a file
        // over the limit.
        long n = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
        std::rewind(file_);
        if (n == 0) return IMAGE_EMPTY;
        uint8_t first = 0;
        // The kind is judged before the size, so an oversized image of the other generation is
        // reported as the wrong kind.
        if (std::fread(&first, 1, 1, file_) == 1 && refused(first)) return IMAGE_WRONG_KIND;
        // Back to the start, as read_bank has to deliver the first byte again.
        std::rewind(file_);
        if (n < 0 || static_cast<unsigned long>(n) > limit) return IMAGE_TOO_LARGE;
        length = static_cast<size_t>(n);
        return IMAGE_LOADED;
    }

    // Reads part bytes into the bank and clears the rest of its used size.
    void read_bank(uint8_t* bank, size_t used, size_t part) {
        // Clearing starts after the bytes actually read, so a short read leaves nothing of an
        // earlier image in the used part.
        size_t n = std::fread(bank, 1, part, file_);
        std::memset(bank + n, 0, used - n);
    }

private:
    std::FILE* file_;
};

// Rounds up, so a partly filled bank counts: 32769 bytes in banks of 32768 give 65536 / 32768 = 2.
unsigned banks_for(size_t bytes, size_t bank_size) {
    return static_cast<unsigned>((bytes + bank_size - 1) / bank_size);
}

bool fx_refused(uint8_t first) {
    return !is_fx_image_start(first);
}

// Sums bank k and folds it into the image CRC while it is still in the cache.
void check_bank(ImageLoad& load, unsigned k, size_t size) {
    uint16_t sum = 0;
    // size takes in the zero padding, so sum, CRC and load.length cover whole banks. Banks must
    // come in ascending order, since each CRC continues from the one before.
    load.crc16 = image_bank_check(load.crc16, image_buffer().bank(k), size, sum);
    run_state().bank_sums[k] = sum;
    load.length += size;
}

// Fills the boot into bank 0 and FX banks from 1 by fill(bank, used, part) and checks each.
template <typename Fill>
ImageLoad load_fx_banks(size_t length, Fill fill) {
    // With 50000 bytes the boot takes 8192 and 41808 are left, which makes 2 banks: 32768 bytes in
    // bank 1, then 9040 bytes and 23728 zeros in bank 2. load.length ends at 8192 + 2 * 32768 =
    // 73728.
    size_t part = std::min(length, FX_BOOT_SIZE);
    size_t left = length - part;
    ImageLoad load{IMAGE_LOADED, banks_for(left, FX_BANK_SIZE), CRC16_IMAGE_SEED, 0};
    fill(image_buffer().bank(0), FX_BOOT_SIZE, part);
    check_bank(load, 0, FX_BOOT_SIZE);
    for (unsigned k = 1; k <= load.banks; ++k) {
        part = std::min(left, FX_BANK_SIZE);
        fill(image_buffer().bank(k), FX_BANK_SIZE, part);
        check_bank(load, k, FX_BANK_SIZE);
        left -= part;
    }
    // Empties the range of the gaming check values, which would otherwise read FX banks as DSP
    // banks.
    run_state().loaded_dsp_banks = 0;
    return load;
}

// Fills DSP banks from 1 by fill(bank, part) and checks each.
template <typename Fill>
ImageLoad load_dsp_banks(size_t length, Fill fill) {
    ImageLoad load{IMAGE_LOADED, banks_for(length, BANK_SIZE), CRC16_IMAGE_SEED, 0};
    size_t left = length;
    for (unsigned k = 1; k <= load.banks; ++k) {
        size_t part = std::min(left, BANK_SIZE);
        fill(image_buffer().bank(k), part);
        check_bank(load, k, BANK_SIZE);
        left -= part;
    }
    run_state().loaded_dsp_banks = load.banks;
    return load;
}
}  // namespace

ImageBuffer& image_buffer() {
    RunState& rs = run_state();
    if (!rs.image_buffer) rs.image_buffer = std::make_unique<ImageBuffer>();
    return *rs.image_buffer;
}

bool is_fx_image_start(uint8_t first) {
    return first == 0xB2 || first == 0xB4 || first == 0xB6 || first == 0xC0 || first == 0xC2;
}

bool is_dsp_refused_start(uint8_t first) {
    return first == 0xB2 || first == 0xB4 || first == 0xB6;
}

ImageLoad load_fx_image(const std::string& path) {
    ImageFile file(path);
    if (!file.is_open()) return {};
    size_t length = 0;
    ImageLoadResult checked = file.check(FX_IMAGE_MAX, fx_refused, length);
    if (checked != IMAGE_LOADED) return {checked};
    if (length <= FX_BOOT_SIZE) return {IMAGE_BOOT_ONLY};
    return load_fx_banks(length,
                         [&file](uint8_t* bank, size_t used, size_t part) { file.read_bank(bank, used, part); });
}

ImageLoad load_fx_image(const uint8_t* data, size_t size) {
    if (size == 0) return {IMAGE_EMPTY};
    if (fx_refused(data[0])) return {IMAGE_WRONG_KIND};
    if (size > FX_IMAGE_MAX) return {IMAGE_TOO_LARGE};
    if (size <= FX_BOOT_SIZE) return {IMAGE_BOOT_ONLY};
    // data is captured by reference so that each call goes on where the last one stopped, even
    // though fill is passed by value.
    return load_fx_banks(size, [&data](uint8_t* bank, size_t used, size_t part) {
        std::memcpy(bank, data, part);
        std::memset(bank + part, 0, used - part);
        data += part;
    });
}

ImageLoad load_dsp_image(const std::string& path) {
    ImageFile file(path);
    if (!file.is_open()) return {};
    size_t length = 0;
    ImageLoadResult checked = file.check(DSP_IMAGE_MAX, is_dsp_refused_start, length);
    if (checked != IMAGE_LOADED) return {checked};
    return load_dsp_banks(length, [&file](uint8_t* bank, size_t part) { file.read_bank(bank, BANK_SIZE, part); });
}

ImageLoad load_dsp_image(const uint8_t* data, size_t size) {
    if (size == 0) return {IMAGE_EMPTY};
    if (is_dsp_refused_start(data[0])) return {IMAGE_WRONG_KIND};
    if (size > DSP_IMAGE_MAX) return {IMAGE_TOO_LARGE};
    return load_dsp_banks(size, [&data](uint8_t* bank, size_t part) {
        std::memcpy(bank, data, part);
        std::memset(bank + part, 0, BANK_SIZE - part);
        data += part;
    });
}

void print_image_refusal(ImageLoadResult result, const char* generation, const std::string& path) {
    switch (result) {
        case IMAGE_WRONG_KIND:
            con_printf("ERROR, IMAGE FILE NOT MATCHING PRINTER\n");
            con_printf("This image is not for %s\n", generation);
            break;
        case IMAGE_EMPTY: con_printf("ERROR, IMAGE FILE IS EMPTY\n"); break;
        case IMAGE_TOO_LARGE: con_printf("ERROR, IMAGE FILE IS LONGER THAN %zu BANKS\n", IMAGE_BANKS_MAX); break;
        case IMAGE_NOT_OPENED: con_printf("ERROR, IMAGE FILE %s CAN'T BE READ\n", path.c_str()); break;
        case IMAGE_BOOT_ONLY:
            con_printf("ERROR, IMAGE FILE HOLDS ONLY A BOOT AREA OF AT MOST %zu BYTES, NO BANK\n", FX_BOOT_SIZE);
            break;
        default: break;
    }
}

void set_image_crcs(const ImageLoad& load) {
    RunState& rs = run_state();
    rs.image_crc16 = load.crc16;
    rs.image_crc16_seeded = load.crc16 ^ crc16_after_zeros(CRC16_STORED_SEED, load.length);
    std::error_code ec;
    auto size = std::filesystem::file_size(rs.image_path, ec);
    trace_note(TraceNote::EVENT, "image %s of %llu bytes: CRC %04X with a seed of 0x0000, %04X with a seed of 0x1234",
               rs.image_path.c_str(), static_cast<unsigned long long>(ec ? load.length : size),
               static_cast<unsigned>(rs.image_crc16), static_cast<unsigned>(rs.image_crc16_seeded));
}

void print_image_crcs() {
    const RunState& rs = run_state();
    con_printf("CRC of image with a seed of 0x0000 is %04X\n", static_cast<unsigned>(rs.image_crc16));
    con_printf("CRC of image with a seed of 0x1234 is %04X\n", static_cast<unsigned>(rs.image_crc16_seeded));
}

unsigned loaded_dsp_banks() {
    return run_state().loaded_dsp_banks;
}
