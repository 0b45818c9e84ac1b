// The printers' caret command dialect (^cmd|field|...|^), entered with an escape.
#pragma once

#include <cstddef>
#include <cstdint>

// ESC [ ^ ] ESC, and a space behind it on serial links.
inline constexpr uint8_t CARET_ESCAPE[] = {0x1B, 0x5B, 0x5E, 0x5D, 0x1B, 0x20};
inline constexpr size_t CARET_ESCAPE_SERIAL_LENGTH = 6;
inline constexpr size_t CARET_ESCAPE_USB_LENGTH = 5;
inline constexpr uint32_t CARET_ESCAPE_WAIT_MS = 2000;
inline constexpr const char* CARET_MODE_WAIT_TEXT = "for the printer to take its command mode";
inline constexpr int CARET_ESCAPE_SERIAL_REPEATS = 3;

inline constexpr char CARET_ERASE_GRAPHICS[] = "^l|D|F|$|^";
inline constexpr char CARET_BEGIN_TEMPLATES[] = "^R|$|DR|^";
inline constexpr char CARET_END_TEMPLATES[] = "^z|$|^";
inline constexpr char CARET_RESIDENT_TAG_QUERY[] = "^z|V|S|T|^";
inline constexpr char CARET_RESIDENT_TAG_SELECT[] = "^Se|^";

// Switches the printer at the other end of the Link to caret commands.
void enter_caret_mode();
// The multi-drop prefix (on a bus), text byte by byte through the Link, then the wait.
void caret_send(const char* text, unsigned prefix_length, uint32_t wait_ms);
