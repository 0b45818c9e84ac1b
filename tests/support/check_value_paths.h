// The checks that every SHA-1 path, and the folded CRCs, must pass: shared by
// the unit tests and by the 32-bit Windows build's own check under wine.
// Each returns one line per fault found, none when all is well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/checksums.h"

// A second, independent SHA-1 (a library's, the system's); may be empty.
using Sha1Reference = std::function<std::array<uint8_t, SHA1_DIGEST_SIZE>(const uint8_t*, size_t)>;

// The published digests, and random lengths and offsets against the portable
// path and the reference, in one call and in pieces. The path must be one
// this CPU runs; the run-time choice is back in force afterwards.
std::vector<std::string> sha1_path_faults(Sha1Path path, const Sha1Reference& reference);

// The fast CRC-16 and CRC-32 against their bit-by-bit definitions, every
// length around the fold's steps, and the published values.
std::vector<std::string> crc_path_faults();
