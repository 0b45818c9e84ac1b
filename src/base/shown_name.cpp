#include "base/shown_name.h"

namespace {
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
constexpr unsigned char C1_FIRST = 0x80;
constexpr unsigned char C1_LAST = 0x9F;
// A C1 control in UTF-8 is 0xC2 followed by its own value.
constexpr unsigned char UTF8_C1_LEAD = 0xC2;
constexpr char SHOWN_INSTEAD = '?';
constexpr unsigned char UTF8_LEAD_MIN = 0xC0;
constexpr unsigned char CONTINUATION_MASK = 0xC0;
constexpr unsigned char CONTINUATION_BITS = 0x80;

bool is_c1(unsigned char c) {
    return c >= C1_FIRST && c <= C1_LAST;
}
}  // namespace

std::string shown_name(const std::string& name) {
    std::string shown;
    shown.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < FIRST_PRINTABLE || c == DELETE || is_c1(c)) {
            // A raw C1 byte is a control on an 8-bit terminal; in UTF-8 it only
            // ever continues a sequence, which is copied whole below.
            shown += SHOWN_INSTEAD;
        } else if (c == UTF8_C1_LEAD && i + 1 < name.size() && is_c1(static_cast<unsigned char>(name[i + 1]))) {
            shown += SHOWN_INSTEAD;
            ++i;
        } else {
            shown += static_cast<char>(c);
            // The continuation bytes of a UTF-8 sequence go with their lead.
            while (c >= UTF8_LEAD_MIN && i + 1 < name.size() &&
                   (static_cast<unsigned char>(name[i + 1]) & CONTINUATION_MASK) == CONTINUATION_BITS) {
                shown += name[++i];
            }
        }
    }
    return shown;
}
