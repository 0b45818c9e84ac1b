// The command bytes of the printers' loaders in download mode and the few
// send and wait steps every download exchange is made of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t NAK = 0x15;
inline constexpr uint8_t GS = 0x1D;

// GS commands; every multi-byte count and address goes low byte first.
inline constexpr std::array<uint8_t, 2> CMD_SELECT_PAGE = {GS, 0x02};  // then the page
inline constexpr std::array<uint8_t, 2> CMD_ERASE = {GS, 0x0E};
inline constexpr std::array<uint8_t, 2> CMD_QUERY_CHECKSUM = {GS, 0x0F};
inline constexpr std::array<uint8_t, 2> CMD_WRITE = {GS, 0x11};  // then address, count, data
inline constexpr std::array<uint8_t, 3> CMD_ENTER_DOWNLOAD = {GS, 0x5B, 0x7D};
inline constexpr std::array<uint8_t, 2> CMD_LEAVE_DOWNLOAD = {GS, 0xFF};
inline constexpr std::array<uint8_t, 3> CMD_UNLOCK_QUERY = {GS, GS, 0xFD};  // then two bytes
inline constexpr std::array<uint8_t, 9> CMD_QUERY_CRC32 = {GS, GS, 0x7B, 0x05, 0x1A, 0x00, 0x00, 0x00, 0x00};
inline constexpr std::array<uint8_t, 3> CMD_FINISH = {GS, GS, 0xFF};

inline constexpr size_t WRITE_HEADER_SIZE = 6;
// The data of one write to an FX unit, banks and configuration files alike.
inline constexpr size_t FX_WRITE_BLOCK_SIZE = 248;
// The count field 0 of a DSP bank write stands for a whole 65536-byte bank.
inline constexpr uint32_t WRITE_COUNT_WHOLE_BANK = 0;

// Pages chosen with CMD_SELECT_PAGE.
inline constexpr uint8_t PAGE_LEAVE = 0xA1;   // selected just before leaving download mode
inline constexpr uint8_t PAGE_EEPROM = 0xA2;  // FX boot area, EEPROM records, configuration below 0x2000
inline constexpr uint8_t PAGE_FIRST_BANK = 0xB0;
inline constexpr uint8_t PAGE_DSP_HIGH_BANKS = 0xB8;  // + image bank, from image bank 31 on
inline constexpr unsigned DSP_FIRST_HIGH_BANK = 31;
inline constexpr uint8_t PAGE_DSP_CONFIG_LOW = 0xD6;   // configuration 0x2000 to 0x4FFF
inline constexpr uint8_t PAGE_DSP_CONFIG_HIGH = 0xD8;  // configuration from 0x5000

// Reply waits, in the Link's periods of about one second.
inline constexpr unsigned ACK_WAIT_S = 5;
inline constexpr unsigned ERASE_WAIT_S = 10;
inline constexpr unsigned DSP_BANK_ACK_WAIT_S = 10;

inline constexpr uint32_t DOWNLOAD_BAUD = 57600;
inline constexpr uint32_t MULTIDROP_DOWNLOAD_BAUD = 9600;

inline constexpr int CHECKSUM_NONE = -1;  // no valid reply to the checksum query

// A broadcast on a multi-drop bus: no unit answers, fixed waits replace replies.
bool reply_less_mode();

// GS 0x11 with address and count, the count's high byte included.
std::array<uint8_t, WRITE_HEADER_SIZE> write_header(uint32_t address, uint32_t count);
// CMD_WRITE as two sends, header then data (how blocks go over USB), after the
// prefix; false when a send could not finish.
bool send_write_split(uint32_t address, const uint8_t* data, size_t count);
// CMD_WRITE as one send of header and data, after the prefix; false when it could not finish.
bool send_write_whole(uint32_t address, const uint8_t* data, size_t count);
// A short write on the selected page, behind its multi-drop prefix; true when
// it was acknowledged (in reply-less mode: after broadcast_wait_ms, taken as done).
bool write_acknowledged(uint32_t address, const uint8_t* data, size_t count, uint32_t broadcast_wait_ms);
// True when the reply within seconds is ACK.
bool ack_within(unsigned seconds);
// The acknowledgement byte within the seconds given, LINK_NO_REPLY when none came.
uint8_t reply_within(unsigned seconds);

// CMD_SELECT_PAGE behind its multi-drop prefix.
void select_page(uint8_t page);
// The checksum of the selected page, CHECKSUM_NONE when no valid reply came, 0 in reply-less mode.
int query_checksum();
// The same, and whether the unit answered at all (a refusal is an answer,
// silence is not; a query that could not be sent got no answer).
struct ChecksumReply {
    int checksum = CHECKSUM_NONE;
    bool answered = false;
};
ChecksumReply ask_checksum();
