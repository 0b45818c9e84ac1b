#include "download/config_files.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/closing_question.h"
#include "base/console.h"
#include "base/run_state.h"
#include "download/printer_commands.h"
#include "link/delay.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "platform/files.h"
#include "usb/usb_devices.h"

namespace {
constexpr unsigned FX_CHUNKS_PER_DOT = 16;
constexpr uint32_t FX_FIRST_ADDRESS = 0x2002;  // 0x2000 and 0x2001 hold the LRC
constexpr uint32_t CONFIG_ADDRESS_END = 0x8000;
constexpr uint32_t DSP_CONFIG_LOW_START = 0x2000;
constexpr uint32_t DSP_CONFIG_HIGH_START = 0x5000;
constexpr int AFTER_WRITE_MS = 100;
// The unit is given a second per byte, as it always was, but a dead unit is
// reported within a minute (two with the retry) instead of hours.
constexpr unsigned DSP_CONFIG_ACK_WAIT_MAX_S = 60;
// Chunks in a row without any reply before the unit is taken as gone, as for
// the image blocks: a silent unit would otherwise cost 5 s for every chunk.
constexpr unsigned SILENT_CHUNKS_MAX = 3;

// Data past the configuration area would land in the image banks.
bool runs_past_config_area(const std::string& name, uint32_t address, size_t size, const char* lead) {
    // The end is exclusive: 256 bytes at 0x7F00 end exactly at 0x8000 and fit, 257 do not.
    if (address + size <= CONFIG_ADDRESS_END) return false;
    con_printf("%sERROR!\a BIX FILE %s RUNS PAST 0x%04X (%zu BYTES FROM %04X), NOT SENT\n", lead, name.c_str(),
               static_cast<unsigned>(CONFIG_ADDRESS_END - 1), size, static_cast<unsigned>(address));
    con_flush();
    run_state().download_failed = true;
    return true;
}

// False when the file does not open, which ends the list of files and fails the
// download: what it and the files after it hold is not sent.
bool read_whole_file(const std::string& name, std::vector<uint8_t>& data) {
    std::FILE* file = open_regular_file(name);
    if (!file) {
        con_printf("ERROR!\a BIX FILE %s CAN'T BE READ, IT AND THE FILES AFTER IT ARE NOT SENT\n", name.c_str());
        con_flush();
        run_state().download_failed = true;
        return false;
    }
    uint8_t piece[4096];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) data.insert(data.end(), piece, piece + n);
    std::fclose(file);
    return true;
}

// The four characters after the first; a shorter name reads as if padded with zero bytes.
uint32_t load_address(const std::string& name) {
    // The fifth character stays zero and ends the string, since std::string::copy adds no
    // terminator. "C4100.bix" leaves "4100" here.
    char digits[5] = {};
    if (name.size() > 1) name.copy(digits, 4, 1);
    return hex4_value(digits);
}

// The start address alone picks the page: 0x1FFF is in the first range, 0x2000 to 0x4FFF in the
// second, 0x5000 and above in the third. The caller has already refused 0x8000 and above.
uint8_t dsp_config_page(uint32_t address) {
    if (address < DSP_CONFIG_LOW_START) return PAGE_EEPROM;
    if (address < DSP_CONFIG_HIGH_START) return PAGE_DSP_CONFIG_LOW;
    return PAGE_DSP_CONFIG_HIGH;
}
}  // namespace

bool send_config_files_fx() {
    unsigned silent = 0;
    for (const std::string& name : run_state().bix_files) {
        std::vector<uint8_t> data;
        if (!read_whole_file(name, data)) return true;
        con_printf("Send Configuration file %s", name.c_str());
        uint32_t address = load_address(name);
        if (address < FX_FIRST_ADDRESS || address >= CONFIG_ADDRESS_END) {
            con_printf("\nILLEGAL ADDRESS IN BIX FILE %02X\n", static_cast<unsigned>(address));
            run_state().download_failed = true;
            continue;
        }
        if (runs_past_config_area(name, address, data.size(), "\n")) continue;
        unsigned chunks = 1;
        for (size_t offset = 0; offset < data.size(); offset += FX_WRITE_BLOCK_SIZE) {
            size_t count = std::min(FX_WRITE_BLOCK_SIZE, data.size() - offset);
            select_page(PAGE_EEPROM);
            link_drain_input();
            send_command_prefix(static_cast<unsigned>(count + WRITE_HEADER_SIZE));
            send_write_split(address, data.data() + offset, count);
            address += static_cast<uint32_t>(count);
            if (++chunks % FX_CHUNKS_PER_DOT == 0) con_printf(".");
            if (!reply_less_mode()) {
                uint8_t reply = reply_within(ACK_WAIT_S);
                silent = reply == LINK_NO_REPLY ? silent + 1 : 0;
                if (reply != ACK) fail_download("Error Programming BIX file\n");
                if (silent == SILENT_CHUNKS_MAX) {
                    con_eprintf(
                        "ERROR!\a The unit stopped answering: %u configuration chunks in a row got no reply, the "
                        "download ends here\n",
                        SILENT_CHUNKS_MAX);
                    return false;
                }
            }
            delay_ms(AFTER_WRITE_MS);
        }
        con_printf("\n");
        con_flush();
    }
    return true;
}

bool send_config_files_dsp() {
    RunState& rs = run_state();
    // Declared outside the loop over the files, so one failed write uses up the retry for the
    // whole list.
    bool retry_left = true;
    for (const std::string& name : rs.bix_files) {
        std::vector<uint8_t> data;
        // True although a file is missing: read_whole_file has set download_failed, and false is
        // kept for a write that failed twice.
        if (!read_whole_file(name, data)) return true;
        con_printf("Send Configuration file %s\n", name.c_str());
        uint32_t address = load_address(name);
        if (address >= CONFIG_ADDRESS_END) {
            con_printf("ILLEGAL ADDRESS IN BIX FILE %02X\n", static_cast<unsigned>(address));
            rs.download_failed = true;
            continue;
        }
        if (data.size() > DSP_CONFIG_FILE_MAX) {
            con_printf("ERROR, CONFIGURATION FILE %s IS LONGER THAN %zu BYTES, NOT SENT\n", name.c_str(),
                       DSP_CONFIG_FILE_MAX);
            rs.download_failed = true;
            continue;
        }
        // A count of 0 would announce a whole 64 KB bank to the unit.
        if (data.empty()) continue;
        if (runs_past_config_area(name, address, data.size(), "")) continue;
        unsigned wait_s = std::min<unsigned>(static_cast<unsigned>(data.size()), DSP_CONFIG_ACK_WAIT_MAX_S);
        for (;;) {
            select_page(dsp_config_page(address));
            // Drained before each try, or a late answer to the first write could be taken for the
            // answer to the second.
            link_drain_input();
            send_write_whole(address, data.data(), data.size());
            uint8_t reply = link_receive_byte(wait_s);
            if (reply == ACK) {
                delay_ms(AFTER_WRITE_MS);
                break;
            }
            con_printf("Error %02X Programming BIX file, ", reply);
            if (!retry_left) {
                rs.download_failed = true;
                con_printf("Failed on second retry, aborting...\n");
                con_flush();
                return false;
            }
            retry_left = false;
            con_printf("Will retry...\n");
            con_flush();
        }
    }
    return true;
}
