// SHA-1 in plain C++: the path every CPU runs, and the reference the others
// are tested against.
#include "download/sha1_rounds.h"

namespace sha1_detail {
namespace {

// Byte-assembled: independent of host byte order and alignment.
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A round with its message word made on the way, in a ring of sixteen.
template <int I>
[[gnu::always_inline]] inline void round_on_the_way(Sha1Rounds& r, uint32_t (&w)[16], const uint8_t* block) {
    uint32_t& word = w[I & 15];
    if constexpr (I < 16) {
        word = load_be32(block + 4 * I);
    } else {
        word = std::rotl(w[(I - 3) & 15] ^ w[(I - 8) & 15] ^ w[(I - 14) & 15] ^ word, 1);
    }
    step<I>(r, word + K[I / ROUNDS_PER_K]);
}

template <int... I>
[[gnu::always_inline]] inline void all_rounds(Sha1Rounds& r, uint32_t (&w)[16], const uint8_t* block,
                                              std::integer_sequence<int, I...>) {
    (round_on_the_way<I>(r, w, block), ...);
}

}  // namespace

void compress_portable(uint32_t (&hash)[5], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += SHA1_BLOCK_SIZE) {
        Sha1Rounds r = start_rounds(hash);
        uint32_t w[16];
        all_rounds(r, w, data, std::make_integer_sequence<int, ROUNDS>{});
        end_rounds(hash, r);
    }
}

}  // namespace sha1_detail
