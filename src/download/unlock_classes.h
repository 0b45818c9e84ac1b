// Configuration: the image classes announced to a DSP-generation unit with
// the unlock query (GS GS 0xFD 0x00 class). The unit answers NAK when its
// write lock does not allow that class. These are not secrets; they must
// match what the units' firmware expects, so change them here and only here.
#pragma once

#include <cstdint>

// An image whose file name ends in "_U.BIN".
inline constexpr uint8_t UNLOCK_CLASS_U = 0x55;
// A chosen image whose name ends in ".BIN".
inline constexpr uint8_t UNLOCK_CLASS_BIN = 0x42;
// Every other image (.IGT, .GDS, images from packages of old versions, none).
inline constexpr uint8_t UNLOCK_CLASS_UNIVERSAL = 0xAA;
