// The .NFF header reader and the part checks on any bytes: a part they accept must lie
// whole within the package and fit the image buffer, and outside a header judged sound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "files/nff_header.h"

namespace {
void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Reads every byte of an accepted part, so that the address sanitizer sees a part beyond the input.
void touch(const uint8_t* data, size_t size, const NffPart& part) {
    if (part.size == 0 || nff_part_problem(part, size) != nullptr) return;
    check(part.size <= NFF_PART_MAX && part.offset + part.size <= size);
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < part.size; ++i) sum = static_cast<uint8_t>(sum + data[part.offset + i]);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PackageHeader header;
    // The reader gets only what the unpacking reads first: the longest fixed header.
    size_t head = size < NFF_HEADER_MAX ? size : NFF_HEADER_MAX;
    if (!read_package_header(data, head, header)) return 0;
    check(std::memchr(header.model_name, 0, sizeof header.model_name) != nullptr);
    check(header.version != 1 || std::memchr(header.model_name, '\n', sizeof header.model_name) == nullptr);
    touch(data, size, nff_image_part(header));
    touch(data, size, nff_loader_part(header));
    // A sound header keeps its own bytes out of both parts.
    if (nff_header_fault(header) == NffHeaderFault::NONE) {
        check(header.header_length >= nff_fixed_header_length(header.version));
        check(header.image_size == 0 || nff_image_part(header).offset >= header.header_length);
        check(header.loader_size == 0 || nff_loader_part(header).offset >= header.header_length);
    }
    return 0;
}
