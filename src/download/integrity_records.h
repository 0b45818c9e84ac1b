// Check values of the image written, stored in the unit's EEPROM: the plain
// CRC record, or the records of gaming images (GDS, IGT).
#pragma once

#include <cstdint>

#include "download/checksums.h"

inline constexpr uint32_t CRC_RECORD_ADDRESS = 0x2132;
inline constexpr uint32_t GAMING_CRC16_ADDRESS = 0x102C;
inline constexpr uint32_t GAMING_CRC32_ADDRESS = 0x102E;
inline constexpr uint32_t GAMING_SHA1_ADDRESS = 0x1032;
inline constexpr uint32_t GDS_CLEAR_ADDRESS = 0x1200;
inline constexpr uint32_t GDS_CLEAR_SIZE = 512;
inline constexpr uint32_t GAMING_CRC32_COPY_ADDRESS = 0x1441;
inline constexpr uint32_t GAMING_FILL_ADDRESS = 0x2016;
inline constexpr uint32_t GAMING_FILL_SIZE = 4074;  // up to 0x2FFF
inline constexpr unsigned GAMING_FIRST_BUFFER_BANK = 6;
inline constexpr unsigned GAMING_SKIPPED_BUFFER_BANK = 32;
// How long a unit may take to report its CRC-32 of a gaming image.
inline constexpr unsigned CRC32_WAIT_S = 120;
inline constexpr uint8_t RECORDS_FAILED = 0xFF;

// The gaming records' values over the DSP image loaded last: its banks from
// image bank 5 up to image_bank_count, leaving out image bank 31.
uint32_t gaming_crc32();
uint32_t gaming_crc16();
Sha1Context gaming_sha1();
// Their console lines, as a download prints them.
void print_gaming_crc32(uint32_t crc32);
void print_gaming_crc16(uint32_t crc16);
void print_gaming_sha1(const Sha1Context& sha1);

// image_crc16_seeded at 0x2132, low byte first.
void save_crc_record();
// Proves a gaming image by the unit's CRC-32 and writes its records; ends
// the download (CMD_FINISH). 0 when all was written, RECORDS_FAILED after an
// error (download_failed is then set and the unit stays in download mode).
uint8_t write_integrity_records();
