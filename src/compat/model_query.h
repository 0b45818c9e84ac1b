// The model text a DSP unit on USB reports.
#pragma once

#include <cstdint>
#include <string>

// The answer of device 0 of (PRINTER_VENDOR_ID, product) to the model query,
// asked again while it is a status answer (four times at most); empty when
// none came.
std::string query_model(uint16_t product);
