// Printing resources after the image, or alone: PCX, templates, BMP, data files.
#pragma once

#include <cstdint>

// Every kind found by the file selection, in that order. product: the USB
// product of the units to serve (0: whatever type is present); device: the
// one unit of product to serve (index + 1; 0: the -D unit, or every unit of
// the type). Both unused on serial links.
void download_resources(uint32_t product, int device = 0);
