// The senders of each kind of resource, to one unit of the Link: on a serial
// link the unit just found, on USB device index of (PRINTER_VENDOR_ID, product).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t GRAPHIC_BUFFER_SIZE = 64000;  // PCX files and USB templates are cut here
inline constexpr size_t BITMAP_BUFFER_SIZE = 393216;  // BMP and data files are cut here
// Said when a unit to send resources to does not open.
inline constexpr char USB_UNIT_NOT_OPENED[] = "Error Openning USB Handle\n";
// Says that the unit did not open; what was to go to it did not arrive, and the run fails.
void unit_not_opened();

void send_pcx_files(uint32_t product, int index);
void send_template_files();
void send_bmp_files(uint32_t product, int index);
void send_dat_files(uint32_t product, int index);
