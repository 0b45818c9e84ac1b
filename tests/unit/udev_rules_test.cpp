/*
 * Checks which udev rules file a program names for its own location, and which folders count as
 * read by udev. The first part works on a temporary tree with two prefixes, one with a rules file
 * and one without; the second looks at paths alone.
 */
#include "platform/posix/udev_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {
constexpr const char* CHECKOUT_RULES = "udev/70-pressforge.rules";

// An install prefix with the rules file in place, and one without it.
class UdevRulesFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes that run at the same time out of each other's
        // tree, which TearDown() deletes.
        root_ = fs::temp_directory_path() / ("pressforge-udev-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "usr/lib/udev/rules.d");
        std::ofstream(root_ / "usr/lib/udev/rules.d/70-pressforge.rules") << "# rules\n";
        fs::create_directories(root_ / "opt/bin");
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string at(const char* relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

// The path is derived from the program's: usr/bin/pressforge gives the prefix usr and then
// usr/lib/udev/rules.d. The programs themselves are not created, only the rules file is.
TEST_F(UdevRulesFile, InstalledProgramNamesItsPrefixsRulesElseTheCheckouts) {
    struct Case {
        const char* exe;
        std::string expected;
    };
    const Case cases[] = {
        {"usr/bin/pressforge", at("usr/lib/udev/rules.d/70-pressforge.rules")},
        {"usr/bin/pressforge-list", at("usr/lib/udev/rules.d/70-pressforge.rules")},
        // A build tree: the program is not in a bin folder of a prefix.
        {"usr/build/pressforge", CHECKOUT_RULES},
        // A prefix whose rules were never installed.
        {"opt/bin/pressforge", CHECKOUT_RULES},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(udev_rules_file_for(at(c.exe)), c.expected) << c.exe;
    }
    // A bare name has no folder to derive a prefix from, so it gets the checkout's file.
    EXPECT_EQ(udev_rules_file_for("pressforge"), CHECKOUT_RULES);
}

TEST(UdevRulesFolders, UdevReadsThePackagesAndTheSystemsFoldersOnly) {
    struct Case {
        const char* rules;
        bool read;
    };
    const Case cases[] = {
        {"/usr/lib/udev/rules.d/70-pressforge.rules", true},
        {"/lib/udev/rules.d/70-pressforge.rules", true},
        {"/etc/udev/rules.d/70-pressforge.rules", true},
        {"/usr/local/lib/udev/rules.d/70-pressforge.rules", false},
        {"/opt/pf/lib/udev/rules.d/70-pressforge.rules", false},
        {CHECKOUT_RULES, false},
    };
    for (const Case& c : cases) EXPECT_EQ(udev_reads(c.rules), c.read) << c.rules;
}

// Depends on where the test runs from: it holds as long as this binary is not in the bin folder of
// a prefix with installed rules.
TEST(UdevRulesFileOfThisProgram, ATestBinaryIsInABuildTree) {
    EXPECT_EQ(udev_rules_file(), CHECKOUT_RULES);
}
}  // namespace
