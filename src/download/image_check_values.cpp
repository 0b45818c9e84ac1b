#include "download/image_check_values.h"

#include <array>

#include "download/checksums.h"
#include "download/crc_fold.h"

namespace {
constexpr uint32_t CRC16_REFLECTED_POLY = 0x8408;


// The 16 x 16 matrix over GF(2) of the register update by zero bytes, as
// the images of the 16 unit vectors.
using ZeroOperator = std::array<uint16_t, 16>;

uint16_t apply(const ZeroOperator& m, uint32_t v) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i) {
        if ((v >> i) & 1) r ^= m[i];
    }
    return r;
}

ZeroOperator compose(const ZeroOperator& outer, const ZeroOperator& inner) {
    ZeroOperator m{};
    for (int i = 0; i < 16; ++i) m[i] = apply(outer, inner[i]);
    return m;
}
}  // namespace

uint32_t image_bank_check(uint32_t crc, const uint8_t* data, size_t length, uint16_t& sum) {
    uint64_t total = 0;
    if (length >= CRC_FOLD_MIN_LENGTH && crc < CRC16_REGISTER_END && crc_fold_available()) {
        size_t folded = length & ~(CRC_FOLD_STEP - 1);
        crc = crc_fold_with_sum(CRC16_FOLD, crc, data, folded, total);
        data += folded;
        length -= folded;
    }
    sum = static_cast<uint16_t>(total + bank_checksum(data, length));
    return crc16_update(crc, data, length);
}

uint32_t crc16_after_zeros(uint32_t crc, uint64_t length) {
    ZeroOperator step{};  // one zero byte
    for (int i = 0; i < 16; ++i) {
        uint32_t r = uint32_t{1} << i;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? CRC16_REFLECTED_POLY : 0);
        step[i] = static_cast<uint16_t>(r);
    }
    uint32_t r = crc & 0xFFFF;
    for (; length > 0; length >>= 1) {
        if (length & 1) r = apply(step, r);
        step = compose(step, step);
    }
    return r;
}
