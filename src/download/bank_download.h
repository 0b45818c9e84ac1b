// Writing an image into a unit in download mode, bank by bank, and proving
// every bank: the FX generation with erase, 248-byte blocks and a checksum
// per bank; the DSP generation one 64 KB command per bank.
#pragma once

#include <cstdint>

#include "download/image_buffer.h"

inline constexpr uint32_t BLANK_FX_BANK_SUM = 0x8000;  // 32 KB of 0xFF

// Erases when needed and writes buffer bank k of an FX image (k = 0: the boot
// area). False when the unit stopped answering (download_failed is set).
bool write_fx_bank(unsigned k);
// Sends buffer bank k of a DSP image.
void write_dsp_bank(unsigned k);
// Queries the checksum of the bank just written: "SUCCESS!" when it is bank_sums[k],
// else the error and download_failed.
enum class BankCheck { MATCHED, DIFFERS, UNANSWERED };
BankCheck verify_bank(unsigned k);
// Page of buffer bank k (image bank k - 1) of a DSP image.
uint8_t dsp_bank_page(unsigned k);
// Buffer banks 1 to n to a DSP unit, each on page_of(k): checksum, write, verify.
void send_dsp_banks(unsigned n, uint8_t (*page_of)(unsigned k));

// The whole downloads, for a unit already in download mode. download_failed
// tells afterwards whether this or an earlier unit of the pass failed. The FX
// download is false when the unit refused the image (nothing more may go to it).
bool download_fx_image();
void download_dsp_image();

inline constexpr uint32_t REFUSED_IMAGE_WAIT_MS = 3000;
// An image that cannot be sent: its messages, then the unit is to leave
// download mode as after a download without errors, without the CRC record.
void refuse_image(ImageLoadResult result, const char* generation);
