/*
 * Checks a suffix comparison that ignores case and the replacement of control characters by
 * question marks.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

TEST(Text, EndsWithIgnoringCase) {
    struct Case {
        const char* text;
        const char* ending;
        bool expected;
    } cases[] = {
        {"fw_u.bin", "_U.BIN", true}, {"FW.NFF", ".nff", true},   {".pkg", ".PKG", true},    {"", "", true},
        {"pkg", ".pkg", false},       {"fw.bin ", ".BIN", false}, {"fw.bim", ".BIN", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ends_with_ignoring_case(c.text, c.ending), c.expected) << c.text;
}

TEST(Text, PrintableReplacesOnlyControlCharacters) {
    // The explicit lengths, 10 here and 7 below, count the bytes by hand; without them the second
    // string would end at its embedded zero.
    EXPECT_EQ(printable(std::string("a\x1b[2Jb\x7f\tc\xe9", 10)), "a?[2Jb??c\xe9");
    EXPECT_EQ(printable(std::string("nul\0end", 7)), "nul?end");
}
