// Reading the header of a .NFF package and judging where its parts lie. Pure
// functions over bytes, so that the fuzz targets and tests reach them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/package_header.h"

// The longest fixed header (versions 0 and 3 on); version 2 has 93 bytes, version 1 28
// and a model text up to a line feed.
inline constexpr size_t NFF_HEADER_MAX = 95;
// A part is copied through the image buffer, 64 banks of 65536 bytes.
inline constexpr uint32_t NFF_PART_MAX = 64u * 65536u;

// Fills header from the first bytes of a package (at most NFF_HEADER_MAX are looked at).
// Fields the version does not carry keep their values (unlock_code in version 2).
// False when the bytes end before the header of their version does; header is then unchanged.
bool read_package_header(const uint8_t* data, size_t length, PackageHeader& header);

// The bytes of the fixed header of a version: 28 in version 1 (its model text
// follows), 93 in version 2, NFF_HEADER_MAX in every other.
size_t nff_fixed_header_length(uint8_t version);

// What makes a header unsound, beyond bytes that end too soon.
enum class NffHeaderFault {
    NONE,
    SHORT_HEADER,      // header_length is shorter than the fixed header of its version
    IMAGE_IN_HEADER,   // the image is said to start inside the header (0 means right after it)
    LOADER_IN_HEADER,  // the loader is said to start inside the header
};
NffHeaderFault nff_header_fault(const PackageHeader& header);

struct NffPart {
    uint64_t offset;
    uint32_t size;
};

// The image is read straight after the header, or from image_offset when that lies further on.
NffPart nff_image_part(const PackageHeader& header);
NffPart nff_loader_part(const PackageHeader& header);

// Why a part cannot be read whole from a package of file_size bytes, or nullptr when it can.
const char* nff_part_problem(const NffPart& part, uint64_t file_size);
