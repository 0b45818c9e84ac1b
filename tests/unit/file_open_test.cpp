// Opening, creating and removing files the safe way, against each kind of thing a
// name can already stand for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "sim_fixture.h"

namespace {
namespace fs = std::filesystem;

enum class There { NOTHING, FILE, LINK_TO_FILE, DANGLING_LINK, DIRECTORY, FIFO };

// The two flags differ in one row, the dangling link: opening follows the name and finds nothing,
// while removing acts on the link itself.
struct Case {
    const char* what;
    There there;
    bool opens_for_reading;
    bool removed;
};

const Case CASES[] = {
    {"nothing", There::NOTHING, false, false},
    {"a regular file", There::FILE, true, true},
    {"a link to a file", There::LINK_TO_FILE, true, true},
    {"a dangling link", There::DANGLING_LINK, false, true},
    {"a directory", There::DIRECTORY, false, false},
    {"a FIFO", There::FIFO, false, false},
};

using FileOpen = SimRun;

void make(There there, const fs::path& target) {
    switch (there) {
        case There::NOTHING: break;
        case There::FILE: std::ofstream("x") << "old"; break;
        case There::LINK_TO_FILE: fs::create_symlink(target, "x"); break;
        case There::DANGLING_LINK: fs::create_symlink(target.string() + "-none", "x"); break;
        case There::DIRECTORY: fs::create_directory("x"); break;
        // A fatal assertion needs a void function and leaves just make(), so after a failed mkfifo
        // the loop still runs the checks of that case.
        case There::FIFO: ASSERT_EQ(mkfifo("x", 0600), 0); break;
    }
}

TEST_F(FileOpen, OnlyARegularFileIsReadAndOnlyANewNameIsCreated) {
    const fs::path target = dir / "target";
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        std::ofstream(target) << "target";
        make(c.there, target);

        // A plain blocking open of a FIFO waits for a writer, and there is none here, so for that
        // case the call must also return at all.
        std::FILE* read = open_regular_file("x");
        EXPECT_EQ(read != nullptr, c.opens_for_reading);
        if (read) std::fclose(read);

        std::FILE* created = create_new_file("x");
        EXPECT_EQ(created != nullptr, c.there == There::NOTHING);
        if (created) std::fclose(created);
        // Creating through a link would show here, as a changed target or as a new file at the
        // dangling link's "-none" path.
        std::ifstream t(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(t), {}), "target") << "never written through a link";
        EXPECT_FALSE(fs::exists(target.string() + "-none"));

        // In this case create_new_file() has just made x; it goes again so that remove_file()
        // meets a missing name.
        if (c.there == There::NOTHING) fs::remove("x");
        EXPECT_EQ(remove_file("x"), c.removed);
        // symlink_status looks at the name itself; exists() on the bare path would follow a
        // dangling link and call it absent.
        EXPECT_EQ(fs::exists(fs::symlink_status("x")), !c.removed && c.there != There::NOTHING);
        EXPECT_TRUE(fs::exists(target)) << "a link goes, not what it points to";
        // Clears the directory or FIFO that remove_file() refused, so the next case finds the name
        // free.
        std::error_code ec;
        fs::remove("x", ec);
    }
}
}  // namespace
