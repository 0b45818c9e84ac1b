#include "files/nff_header.h"

#include <cstring>

namespace {
constexpr size_t VERSION_1_FIXED = 28;  // the model text follows up to a line feed
constexpr size_t VERSION_2_LENGTH = 93;
constexpr size_t MODEL_NAME_OFFSET = 28;
constexpr size_t IMAGE_TYPE_OFFSET = 58;
constexpr size_t UNLOCK_CODE_OFFSET = 93;

// Low byte first: 5F 00 gives 0x005F, 95. A width above 4 would shift the high bytes out.
uint32_t le(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
}  // namespace

size_t nff_fixed_header_length(uint8_t version) {
    return version == 1 ? VERSION_1_FIXED : version == 2 ? VERSION_2_LENGTH : NFF_HEADER_MAX;
}

NffHeaderFault nff_header_fault(const PackageHeader& h) {
    if (h.header_length < nff_fixed_header_length(h.version)) return NffHeaderFault::SHORT_HEADER;
    // An image offset of 0 is read straight after the header; any other below its end
    // would make header bytes part of the image.
    if (h.image_size > 0 && h.image_offset != 0 && h.image_offset < h.header_length) {
        return NffHeaderFault::IMAGE_IN_HEADER;
    }
    // The loader is read from its offset as it stands, so 0 would be the header itself.
    if (h.loader_size > 0 && h.loader_offset < h.header_length) return NffHeaderFault::LOADER_IN_HEADER;
    return NffHeaderFault::NONE;
}

bool read_package_header(const uint8_t* data, size_t length, PackageHeader& header) {
    if (length < 1) return false;
    const uint8_t version = data[0];
    if (length < nff_fixed_header_length(version)) return false;

    PackageHeader h = header;
    h.version = version;
    h.header_length = static_cast<uint16_t>(le(data + 1, 2));
    h.loader_offset = le(data + 3, 4);
    h.loader_size = le(data + 7, 4);
    h.image_offset = le(data + 13, 4);
    h.image_size = le(data + 17, 4);
    std::memset(h.model_name, 0, sizeof h.model_name);

    // The model text ends at a line feed (version 1) or a zero byte, and after 30 bytes at most.
    const uint8_t end_mark = version == 1 ? '\n' : 0;
    size_t available = length > MODEL_NAME_OFFSET ? length - MODEL_NAME_OFFSET : 0;
    for (size_t i = 0; i < PACKAGE_MODEL_NAME_MAX && i < available; ++i) {
        uint8_t c = data[MODEL_NAME_OFFSET + i];
        if (c == end_mark) break;
        h.model_name[i] = static_cast<char>(c);
    }

    if (version == 1) {
        h.image_type = 0;
    } else {
        h.image_type = data[IMAGE_TYPE_OFFSET];
        if (version != 2) h.unlock_code = static_cast<uint16_t>(le(data + UNLOCK_CODE_OFFSET, 2));
    }
    header = h;
    return true;
}

NffPart nff_image_part(const PackageHeader& header) {
    uint64_t start = header.image_offset > header.header_length ? header.image_offset : header.header_length;
    return {start, header.image_size};
}

NffPart nff_loader_part(const PackageHeader& header) {
    return {header.loader_offset, header.loader_size};
}

const char* nff_part_problem(const NffPart& part, uint64_t file_size) {
    if (part.size > NFF_PART_MAX) return "is larger than the image buffer (4194304 bytes)";
    // Testing the offset first keeps the subtraction from wrapping. In a file of 1000 bytes, 200
    // bytes from offset 900 exceed the 100 left, while 100 just fit.
    if (part.offset > file_size || part.size > file_size - part.offset) return "lies beyond the end of the file";
    return nullptr;
}
