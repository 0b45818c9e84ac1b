// Printing resources after the image, or alone: PCX, templates, BMP, data files.
#pragma once

#include <cstdint>

// Every kind found by the file selection, in that order. product: the USB
// product of the units to serve (0: whatever type is present); unused on serial links.
void download_resources(uint32_t product);
