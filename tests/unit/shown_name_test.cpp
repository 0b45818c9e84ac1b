#include "base/shown_name.h"

#include <gtest/gtest.h>

namespace {
TEST(ShownName, ControlCharactersBecomeVisibleAndTextStays) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"fw.BIN", "fw.BIN"},
        {"e\x1b[31mRED.NFF", "e?[31mRED.NFF"},
        {std::string("a\0b\n\r\t\x7f", 7), "a?b????"},
        {"\xc3\xa9t\xc3\xa9.BIN", "\xc3\xa9t\xc3\xa9.BIN"},  // UTF-8 letters stay
        {"\xe2\x82\xac.pkg", "\xe2\x82\xac.pkg"},            // a three-byte one too
        {"a\xc2\x9b"
         "31m",
         "a?31m"},  // the C1 CSI in UTF-8
        {"a\x9b"
         "31m",
         "a?31m"},                       // and as a raw byte
        {"caf\xe9.BIN", "caf\xe9.BIN"},  // Latin-1 letters stay
        {"\xc2", "\xc2"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.name;
}
}  // namespace
