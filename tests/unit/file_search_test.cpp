/*
 * Checks finding files in three steps: a pattern against one name, the order of two names, and a
 * real search through native_platform() in a temporary directory. The first two are plain
 * comparisons in memory. The search works on the current directory, which belongs to the whole
 * process, so that test changes it and puts it back before it asserts.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/platform.h"
#include "platform/wildcard.h"

namespace {
TEST(Wildcard, StarMatchesAnyRunAndCaseIsIgnored) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // The pattern must cover the whole name, so *.BIN refuses x.BINX. In a.tpl.tpl the star has to
    // take in the first .tpl, which a matcher that settles for the first fit would miss.
    const Case cases[] = {
        {"*.BIN", "x.bin", true},         {"*.BIN", "x.BIN", true},
        {"*.BIN", ".BIN", true},          {"*.BIN", "x.BINX", false},
        {"*.BIN", "x.bin.old", false},    {"*.BIN", "xBIN", false},
        {"C*.bix", "c12.BIX", true},      {"C*.bix", "xC1.bix", false},
        {"F*.pin", "F.pin", true},        {"temp.bin", "TEMP.BIN", true},
        {"temp.bin", "temp.bin2", false}, {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},       {"*", "", true},
        {"*.tpl", "a.tpl.tpl", true},
    };
    for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Wildcard, NamesSortAsNtfsListsThem) {
    std::vector<std::string> names{"b.BIN", "a_b.bin", "aab.bin", "a.bin", "A.bin", "a.bin2"};
    std::sort(names.begin(), names.end(), file_name_less);
    // Upper case compared: '.' < 'A' < '_'; names equal but for case follow in byte order.
    EXPECT_EQ(names, (std::vector<std::string>{"A.bin", "a.bin", "a.bin2", "aab.bin", "a_b.bin", "b.BIN"}));
}

TEST(FileSearch, OnlyRegularFilesOfTheCurrentDirectoryInNameOrder) {
    namespace fs = std::filesystem;
    fs::path previous = fs::current_path();
    fs::path dir = fs::temp_directory_path() / ("pressforge-search-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::ofstream("b.BIN") << "bb";
    std::ofstream("A.bin") << "a";
    std::ofstream("c.BINX") << "c";
    // This name and the next both match *.BIN, so what keeps them out is their type: a directory,
    // and a link that leads nowhere.
    fs::create_directory("d.BIN");
    fs::create_symlink("nowhere", "e.BIN");
    utimbuf t{1000000000, 1000000000};
    utime("b.BIN", &t);

    std::vector<FileEntry> found = native_platform().find_files("*.BIN");
    // Leave the directory before deleting it, and do both before the first ASSERT, which would
    // return and skip the cleanup.
    fs::current_path(previous);
    fs::remove_all(dir);

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "A.bin");
    EXPECT_EQ(found[0].size, 1u);
    EXPECT_EQ(found[1].name, "b.BIN");
    EXPECT_EQ(found[1].size, 2u);
    EXPECT_EQ(found[1].last_write, 1000000000);
}
}  // namespace
