// Loading FX and DSP images of any bytes and length: the result follows from
// the first byte and the length alone (an FX image needs a byte past its boot
// area), and a loaded image lies in the buffer bank by bank, zero-padded, with
// each bank's checksum and the image CRC those of exactly the bytes a unit
// receives.
#include <algorithm>
#include <array>
#include <vector>

#include "base/run_state.h"
#include "download/image_buffer.h"
#include "fuzz_support.h"

namespace {
constexpr char IMAGE[] = "image.bin";
constexpr size_t FX_IMAGE_MAX = FX_BOOT_SIZE + IMAGE_BANKS_MAX * FX_BANK_SIZE;
constexpr size_t DSP_IMAGE_MAX = IMAGE_BANKS_MAX * BANK_SIZE;
// Lengths where the loading rules change; an input picks one and a distance from it.
constexpr size_t EDGES[] = {
    1, FX_BOOT_SIZE, FX_BOOT_SIZE + FX_BANK_SIZE, BANK_SIZE, 2 * BANK_SIZE, FX_IMAGE_MAX, DSP_IMAGE_MAX};
constexpr uint8_t LONG_IMAGE_FLAGS = 0xC0;  // both bits: one input in four

// Reflected CRC-16 on 0x8408 without inversion, a byte at a time from a table of
// one-bit steps: the reference for the folded CRC of the loader.
FUZZ_NO_COVERAGE uint32_t reference_crc16(uint32_t crc, const uint8_t* data, size_t length) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned n = 0; n < t.size(); ++n) {
            unsigned c = n;
            for (int bit = 0; bit < 8; ++bit) c = c & 1 ? (c >> 1) ^ 0x8408 : c >> 1;
            t[n] = static_cast<uint16_t>(c);
        }
        return t;
    }();
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

FUZZ_NO_COVERAGE uint16_t reference_sum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += data[i];
    return static_cast<uint16_t>(sum);
}

FUZZ_NO_COVERAGE bool same_then_zeros(const uint8_t* bank, const uint8_t* image, size_t part, size_t used) {
    for (size_t i = 0; i < part; ++i) {
        if (bank[i] != image[i]) return false;
    }
    for (size_t i = part; i < used; ++i) {
        if (bank[i] != 0) return false;
    }
    return true;
}

FUZZ_NO_COVERAGE void repeat_to(std::vector<uint8_t>& image, size_t length) {
    size_t given = image.size();
    image.resize(length);
    for (size_t i = given; i < length; ++i) image[i] = image[i - given];
}

// What the buffer must hold: the image cut into banks of the layout, each padded with zeros.
void check_loaded(const std::vector<uint8_t>& image, const ImageLoad& load, bool fx) {
    size_t body = fx ? image.size() - std::min(image.size(), FX_BOOT_SIZE) : image.size();
    size_t bank_size = fx ? FX_BANK_SIZE : BANK_SIZE;
    check(load.banks == (body + bank_size - 1) / bank_size && load.banks <= IMAGE_BANKS_MAX);
    check(loaded_dsp_banks() == (fx ? 0 : load.banks));

    uint32_t crc = 0;
    uint64_t covered = 0;
    size_t offset = 0;
    for (unsigned k = fx ? 0 : 1; k <= load.banks; ++k) {
        size_t used = fx && k == 0 ? FX_BOOT_SIZE : bank_size;
        const uint8_t* bank = image_buffer().bank(k);
        size_t part = std::min(used, image.size() - offset);
        check(same_then_zeros(bank, image.data() + offset, part, used));
        check(run_state().bank_sums[k] == reference_sum(bank, used));
        crc = reference_crc16(crc, bank, used);
        covered += used;
        offset += part;
    }
    check(offset == image.size());
    check(load.crc16 == crc && load.length == covered);
}

ImageLoadResult expected_result(const std::vector<uint8_t>& image, bool fx) {
    if (image.empty()) return IMAGE_EMPTY;
    if (fx ? !is_fx_image_start(image[0]) : is_dsp_refused_start(image[0])) return IMAGE_WRONG_KIND;
    if (image.size() > (fx ? FX_IMAGE_MAX : DSP_IMAGE_MAX)) return IMAGE_TOO_LARGE;
    if (fx && image.size() <= FX_BOOT_SIZE) return IMAGE_BOOT_ONLY;
    return IMAGE_LOADED;
}
}  // namespace

FUZZ_IN_SCRATCH_DIRECTORY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    bool fx = data[0] & 1;
    std::vector<uint8_t> image(data + 3, data + size);
    if ((data[0] & LONG_IMAGE_FLAGS) == LONG_IMAGE_FLAGS) {
        // A long image: the bytes given, repeated up to an edge and a little beyond or short of it.
        size_t edge = EDGES[data[1] % std::size(EDGES)];
        size_t length = data[2] & 0x80 ? edge + (data[2] & 0x7F) : edge - std::min<size_t>(edge, data[2]);
        if (image.empty()) image.push_back(data[1]);
        repeat_to(image, length);
    }
    fresh_run_state();
    write_scratch_file(IMAGE, image.data(), image.size());

    ImageLoad load = fx ? load_fx_image(IMAGE) : load_dsp_image(IMAGE);
    check(load.result == expected_result(image, fx));
    if (load.result == IMAGE_LOADED) check_loaded(image, load, fx);
    if (!fx) {
        // The image from memory (a package's part) loads as the same image from a file.
        ImageLoad from_memory = load_dsp_image(image.data(), image.size());
        check(from_memory.result == load.result && from_memory.banks == load.banks && from_memory.crc16 == load.crc16 &&
              from_memory.length == load.length);
    }
    return 0;
}
