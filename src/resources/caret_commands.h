// The printers' caret command dialect (^cmd|field|...|^), entered with an escape.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char CARET_ERASE_GRAPHICS[] = "^l|D|F|$|^";
inline constexpr char CARET_BEGIN_TEMPLATES[] = "^R|$|DR|^";
inline constexpr char CARET_END_TEMPLATES[] = "^z|$|^";
inline constexpr char CARET_RESIDENT_TAG_QUERY[] = "^z|V|S|T|^";
inline constexpr char CARET_RESIDENT_TAG_SELECT[] = "^Se|^";

// Switches the printer at the other end of the Link to caret commands.
void enter_caret_mode();
// The multi-drop prefix (on a bus), text byte by byte through the Link, then the wait.
void caret_send(const char* text, unsigned prefix_length, uint32_t wait_ms);
