// Settings read from the command line.
#pragma once

#include <cstdint>
#include <string>

// reset_pass_fields() restores this marker, so a port chosen in one pass does not carry over.
inline constexpr int COM_PORT_NOT_GIVEN = 100;
inline constexpr uint32_t MULTIDROP_ADDRESS_UNSET = 33;
inline constexpr size_t PHONE_NUMBER_MAX = 63;
inline constexpr size_t PRINTER_ID_MAX = 9;

// reset_pass_fields() restores some of these one by one, such as baud_rate and save_crc, while
// parity and prompts_enabled persist; a new per-pass field must be added there too.
struct Options {
    int32_t com_port_index = COM_PORT_NOT_GIVEN;
    uint32_t baud_rate = 0;
    int8_t parity = 0;
    bool ask_bix = false;
    bool ask_template = false;
    bool ask_font = false;
    bool ask_bmp = false;
    bool save_crc = true;
    bool prompts_enabled = true;
    bool model_prompt_enabled = true;
    std::string phone_number;
    bool vorne_board = false;
    bool multidrop = false;
    uint32_t multidrop_address = MULTIDROP_ADDRESS_UNSET;
    bool multidrop_address_fixed = false;
    std::string printer_id;
    int32_t usb_device_number = 0;
    int8_t usb_port_number = 0;
    bool resources_only = false;
    bool keep_unpacked = false;
};
