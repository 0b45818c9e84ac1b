// The file menus, package unpacking and temporary files, in real directories.
#include "files/file_selection.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "files/packages.h"
#include "run/run_loop.h"
#include "sim_fixture.h"
#include "test_packages.h"

namespace {
// No unit was found, so nothing was flashed: a failure for a script.
constexpr int NOTHING_FOUND = 1;
// The runs here have no unit to flash, so a pass that gets through the selection ends with this
// line.
const char NOT_FOUND[] = "ERROR!\a Didn't find any Corvanta Products!\n";
const char NO_IMAGE[] = "Warning... No binary image to download!\n";
const char ZERO_BYTES[] = "\aERROR Binary Image has 0 bytes\n";
const char READ_ERROR[] = "\aError reading NFF file...\n";
const char CREATE_ERROR[] = "\aError creating temporary files, maybe your device is READ ONLY?\n";
const char INPUT_ENDED[] = "\nERROR!\a The input ended before a file was chosen\n";
const char IMAGE_PROMPT[] = "Please select the binary file to download 1 to %u : ";

// With the fixture's time zone a listing shows this as 05:04:05.
constexpr std::time_t JAN_02_2020 = 1577934245;  // 03:04:05 UTC
// Forty days on is 11 February, so the listings show two months and a day of two digits.
constexpr std::time_t FEB_11_2020 = JAN_02_2020 + 40 * 86400;

// The format has to hold exactly one %u. Text beyond 127 characters would be cut by the buffer.
std::string prompt(const char* format, unsigned count) {
    char text[128];
    std::snprintf(text, sizeof text, format, count);
    return text;
}

// The search resumes one character after each hit, so overlapping matches would count too.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Copies the list into a vector so that it can be compared with, and printed beside, an expected
// one.
std::vector<std::string> names(const FileList& list) {
    return {list.begin(), list.end()};
}

struct RunResult {
    int status;
    std::string out, err;
};

class FileSelection : public SimRun {
protected:
    void SetUp() override {
        SimRun::SetUp();
        const char* tz = std::getenv("TZ");
        // The old value is copied at once, because the pointer from getenv may not survive the
        // setenv below.
        saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        // In this notation a negative number lies east of UTC. The listings print local time, so a
        // fixed zone makes them the same on any machine; tzset makes the C library take it up.
        setenv("TZ", "PFT-2", 1);  // two hours east of UTC, no summer time
        tzset();
    }
    void TearDown() override {
        if (saved_tz_) {
            setenv("TZ", saved_tz_->c_str(), 1);
        } else {
            // A variable that was not set before is removed again, as an empty one would not be
            // the same state.
            unsetenv("TZ");
        }
        tzset();
        SimRun::TearDown();
    }

    // A whole run on a fresh simulator with -P0 -K: the selection, then the end of the pass.
    RunResult run_with(std::vector<std::string> args, const std::string& typed = "") {
        // Each run gets its own simulator with the answers queued before it starts. The run state
        // is not reset afterwards, so a test can read from it what the selection decided.
        SimPlatform fresh;
        fresh.console.type(typed);
        set_platform(&fresh);
        std::vector<std::string> argv{"Pressforge.exe", "-P0", "-K"};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = run_program(argv);
        // Put back before this function returns, because the simulator of the run ends with it.
        set_platform(&sim);
        // A failed run's last line of advice is checked where it is the subject.
        std::string err = fresh.console.err();
        // The advice is the last thing looked for, from its final occurrence to the end, so that
        // tests can compare the rest of standard error exactly.
        size_t advice = err.rfind("Next step: ");
        if (advice != std::string::npos) err.erase(advice);
        return {status, fresh.console.out(), err};
    }

    // unpack_nff_package alone, with the state it finds set up by the caller; the status
    // it ends the run with, or -1 when it returns.
    int unpack(const std::string& package) {
        run_state().image_path = package;
        try {
            unpack_nff_package();
        } catch (const RunEnd& end) {
            // A refused package ends the run by an exception; its status is turned into a plain
            // result here so that a case can compare it.
            return end.status;
        }
        return -1;
    }

    // The time is set after the content, since writing the file would change it again.
    void write_file_at(const std::string& name, const std::string& bytes, std::time_t when) {
        write_file(name, bytes);
        utimbuf times{when, when};
        ASSERT_EQ(utime((dir / name).c_str(), &times), 0);
    }

    // Reads in binary, so line ends and zero bytes come back unchanged. A missing file reads as an
    // empty string, so an expected empty content does not prove that the file exists.
    std::string read(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Takes directories with their content too, as some cases put one in the place of a file.
    void remove_all_files() {
        for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    }

private:
    // Empty when the variable was not set at all.
    std::optional<std::string> saved_tz_;
};

TEST_F(FileSelection, ListingLinesByteForByteInLocalTime) {
    write_file_at("a.BIN", std::string(10, 'a'), JAN_02_2020);
    write_file_at("b.BIN", std::string(65535, 'b'), FEB_11_2020);
    write_file_at("C1.bix", "bix", JAN_02_2020);
    write_file_at("a_very_long_template_name.tpl", "t", JAN_02_2020);
    write_file_at("short.tpl", "t", FEB_11_2020);
    write_file_at("boot1.fbl", std::string(5, 'f'), JAN_02_2020);
    write_file_at("boot2.fbl", std::string(123456, 'f'), FEB_11_2020);

    // The first answer goes to the image menu and the second to the boot file menu. The bix file
    // and the two templates are listed without a question.
    RunResult r = run_with({}, "2\n2\n");
    EXPECT_EQ(r.status, NOTHING_FOUND);
    // A name longer than its column pushes the date to the right and is not cut. Images show their
    // size after two spaces, boot files show it aligned to the right, and bix files and templates
    // show none.
    const std::string expected =
        "\n1. a.BIN                    Thu Jan 02 05:04:05 2020  10\n"
        "2. b.BIN                    Tue Feb 11 05:04:05 2020  65535\n"
        "\n"
        "Please select the binary file to download 1 to 2 : "
        "\n1. C1.bix                   Thu Jan 02 05:04:05 2020\n"
        "\n"
        "\n1. a_very_long_template_name.tpl Thu Jan 02 05:04:05 2020\n"
        "2. short.tpl                Tue Feb 11 05:04:05 2020\n"
        "\n"
        "\n1. boot1.fbl                Thu Jan 02 05:04:05 2020          5\n"
        "2. boot2.fbl                Tue Feb 11 05:04:05 2020     123456\n"
        "\n"
        "Please select the new boot file to download 1 to 2 : ";
    size_t start = r.out.find("\n1. a.BIN");
    ASSERT_NE(start, std::string::npos) << r.out;
    // What comes before the first list is left out of the comparison; from there to the end of the
    // output every byte has to match.
    EXPECT_EQ(r.out.substr(start), expected + NOT_FOUND);

    const RunState& rs = run_state();
    EXPECT_EQ(rs.image_path, "b.BIN");
    EXPECT_EQ(rs.image_bank_count, 1u);
    // The sizes are stored under the menu numbers, which start at 1.
    EXPECT_EQ(rs.image_sizes[1], 10u);
    EXPECT_EQ(rs.image_sizes[2], 65535u);
    EXPECT_TRUE(rs.image_selected);
    EXPECT_EQ(rs.new_boot_path, "boot2.fbl");
    // Choosing a boot file has to set all three flags together.
    EXPECT_TRUE(rs.new_boot_selected && rs.boot_download_needed && rs.loader_file_present);
    EXPECT_EQ(names(rs.bix_files), (std::vector<std::string>{"C1.bix"}));
    EXPECT_TRUE(rs.have_templates);
    EXPECT_EQ(rs.template_files.count(), 2u);
}

TEST_F(FileSelection, BankCountIsTheSizeOver65535WhereverTheImageComesFrom) {
    // The division by 65535 drops the remainder: 65534 gives 0, both 65535 and 65536 give 1, and
    // 131070 gives 2.
    const std::pair<size_t, uint32_t> cases[] = {{65534, 0}, {65535, 1}, {65536, 1}, {131070, 2}};
    for (const auto& [size, banks] : cases) {
        remove_all_files();
        write_file("x.BIN", std::string(size, 'x'));
        // A second image is needed for the menu to appear at all. It sorts before x.BIN, hence the
        // answer 2.
        write_file("other.BIN", "o");
        // From the menu, and named on the command line (which skips the menu).
        RunResult menu = run_with({}, "2\n");
        EXPECT_EQ(run_state().image_path, "x.BIN");
        EXPECT_EQ(run_state().image_bank_count, banks) << size;
        // The name on the command line must lead to the same count by the other path, with neither
        // a list nor a question.
        RunResult named = run_with({"x.BIN"});
        EXPECT_EQ(run_state().image_bank_count, banks) << size;
        EXPECT_EQ(named.out.find("Please select"), std::string::npos);
        EXPECT_EQ(named.out.find("1. x.BIN"), std::string::npos);
    }
}

TEST_F(FileSelection, TheFirstImagePatternThatMatchesIsTheOnlyOneListed) {
    struct Case {
        std::vector<std::string> files;
        std::string taken;
        bool igt, gds;
    };
    // Together the rows fix the order of the patterns: BIN before IGT, IGT before GDS, and GDS
    // before NFF. The flags for the two gaming types follow the file that is taken.
    const Case cases[] = {
        {{"x.BIN", "y.NFF", "z.IGT"}, "x.BIN", false, false},
        {{"y.NFF", "z.IGT", "w.GDS"}, "z.IGT", true, false},
        {{"y.NFF", "w.GDS"}, "w.GDS", false, true},
    };
    for (const Case& c : cases) {
        remove_all_files();
        for (const std::string& f : c.files) write_file(f, "data");
        RunResult r = run_with({});
        EXPECT_EQ(run_state().image_path, c.taken);
        EXPECT_EQ(run_state().image_is_igt, c.igt);
        EXPECT_EQ(run_state().image_is_gds, c.gds);
        // One line numbered 1 means that one list was printed, so the files of the later patterns
        // were not shown either.
        EXPECT_EQ(count_of(r.out, "\n1. "), 1u) << r.out;
        EXPECT_EQ(r.out.find("Unpacking"), std::string::npos);
    }
}

TEST_F(FileSelection, ALonePackageIsUnpackedAndItsTemporaryImageTaken) {
    Package p;
    // Twice 65535 bytes, which gives the bank count of 2 expected below.
    p.image = std::string(131070, 'i');
    p.loader = "LOADER";
    p.model = "KESTRAVO DSP";
    p.unlock_code = 0xBEEF;
    write_file("y.NFF", p.bytes());

    RunResult r = run_with({});
    EXPECT_EQ(r.status, NOTHING_FOUND);
    // The four positions prove the order: the package is listed, then unpacked, then its image is
    // listed as an ordinary file, and the boot file comes last.
    size_t listed = r.out.find("\n1. y.NFF ");
    size_t unpacking = r.out.find("Unpacking y.NFF...\n");
    size_t temp = r.out.find("\n1. temp.bin ");
    size_t boot = r.out.find("\n1. temp.fbl ");
    ASSERT_NE(listed, std::string::npos) << r.out;
    EXPECT_LT(listed, unpacking);
    EXPECT_LT(unpacking, temp);
    EXPECT_LT(temp, boot);
    EXPECT_NE(r.out.find(" 131070\n", temp), std::string::npos);

    const RunState& rs = run_state();
    EXPECT_EQ(rs.image_path, "temp.bin");
    EXPECT_TRUE(rs.image_selected);
    // Once its image has been taken the selection no longer counts as a package; otherwise it
    // would have to be unpacked again.
    EXPECT_FALSE(rs.image_is_package);
    EXPECT_EQ(rs.image_bank_count, 2u);
    EXPECT_EQ(rs.new_boot_path, "temp.fbl");
    EXPECT_TRUE(rs.loader_file_present && rs.new_boot_selected && rs.boot_download_needed);
    EXPECT_STREQ(rs.package.model_name, "KESTRAVO DSP");
    EXPECT_EQ(rs.package.unlock_code, 0xBEEF);
    // The temporary files are still there after the run, so their content can be compared with the
    // parts of the package.
    EXPECT_EQ(read("temp.bin"), p.image);
    EXPECT_EQ(read("temp.fbl"), p.loader);
}

// The package named on the command line is what the operator chose; other images in
// the directory do not replace its image, whatever its type.
TEST_F(FileSelection, APackageBesideOtherImagesKeepsItsOwnImage) {
    struct Case {
        uint8_t type;
        const char* temp;
        bool igt, gds;
    };
    // Types 1 and 2 select the two gaming extensions. Type 9 stands for an unknown value, which
    // falls back to temp.bin with neither flag set.
    for (const Case& c : {Case{0, "temp.bin", false, false}, Case{1, "temp.igt", true, false},
                          Case{2, "temp.gds", false, true}, Case{9, "temp.bin", false, false}}) {
        remove_all_files();
        write_file("other.BIN", "other");
        write_file("another.IGT", "another");
        Package p;
        p.image_type = c.type;
        write_file("y.NFF", p.bytes());
        RunResult r = run_with({"y.NFF"});
        EXPECT_EQ(r.status, NOTHING_FOUND);
        EXPECT_EQ(run_state().image_path, c.temp);
        EXPECT_EQ(run_state().image_is_igt, c.igt);
        EXPECT_EQ(run_state().image_is_gds, c.gds);
        EXPECT_EQ(r.out.find("other.BIN"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Please select"), std::string::npos);
        EXPECT_EQ(read(c.temp), "IMAGE");
    }
}

TEST_F(FileSelection, HeaderVersionsAndTheirFields) {
    struct Case {
        const char* what;
        Package package;
        const char* model;
        uint8_t image_type;
        uint16_t unlock_code;  // after a previous package left 0x5555
        const char* temp;
    };
    Package v0, v1, v1_long, v2, v3, v4;
    v0.version = 0;
    v1.version = 1;
    v1.model = "KR-80 PLUS";
    v1_long.version = 1;
    // Longer than the model field, so the name has to come out cut and with its end marked.
    v1_long.model = std::string(40, 'M');
    v2.version = 2;
    v2.image_type = 1;
    v3.image_type = 2;
    v3.model = std::string(30, 'N');  // fills the field: no zero byte after it
    v4.version = 4;
    // Versions 1 and 2 bring no unlock code and leave the one already there, while 0, 3 and 4
    // replace it. The image type is taken from version 2 on; version 1 gives 0. Version 4 is read
    // the same way as version 3.
    const Case cases[] = {
        {"version 0", v0, "KESTRAVO DSP", 0, 0x1234, "temp.bin"},
        {"version 1", v1, "KR-80 PLUS", 0, 0x5555, "temp.bin"},
        {"version 1, long model", v1_long, "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", 0, 0x5555, "temp.bin"},
        {"version 2", v2, "KESTRAVO DSP", 1, 0x5555, "temp.igt"},
        {"version 3", v3, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", 2, 0x1234, "temp.gds"},
        {"version 4", v4, "KESTRAVO DSP", 0, 0x1234, "temp.bin"},
    };
    for (const Case& c : cases) {
        remove_all_files();
        reset_run_state();
        // A value that no package here contains, set after the reset, shows whether a header wrote
        // the field or left it alone.
        run_state().package.unlock_code = 0x5555;
        write_file("y.NFF", c.package.bytes());
        EXPECT_EQ(unpack("y.NFF"), -1) << c.what;
        const RunState& rs = run_state();
        EXPECT_EQ(rs.package.version, c.package.version) << c.what;
        EXPECT_STREQ(rs.package.model_name, c.model) << c.what;
        EXPECT_EQ(rs.package.image_type, c.image_type) << c.what;
        EXPECT_EQ(rs.package.unlock_code, c.unlock_code) << c.what;
        EXPECT_EQ(rs.package.header_length, c.package.fixed_length()) << c.what;
        EXPECT_EQ(rs.image_path, c.temp) << c.what;
        EXPECT_EQ(read(c.temp), "IMAGE") << c.what;
        // Unpacking sets the path to the temporary image but does not select it; that is left to
        // the caller.
        EXPECT_FALSE(rs.image_selected || rs.image_is_package);
    }
}

TEST_F(FileSelection, TheImageIsReadAfterTheHeaderOrFromAFurtherImageOffset) {
    struct Case {
        const char* what;
        uint16_t header_length;
        std::string gap;
        std::optional<uint32_t> image_offset;
    };
    // The larger of the two positions counts. An offset of 10 with a header of 100 bytes reads
    // from 100, and the eight bytes of junk are skipped because the offset lies behind them.
    const Case cases[] = {
        {"offset equal to the header length", 100, "", std::nullopt},
        {"offset beyond the header length", 100, "JUNKJUNK", std::nullopt},
        {"offset before the header length", 100, "", 10},
        {"offset 0 with a header of 0 bytes", 0, "", 0},
    };
    for (const Case& c : cases) {
        remove_all_files();
        reset_run_state();
        Package p;
        p.header_length = c.header_length;
        p.gap = c.gap;
        p.image_offset = c.image_offset;
        p.image = "THE IMAGE";
        write_file("y.NFF", p.bytes());
        EXPECT_EQ(unpack("y.NFF"), -1) << c.what;
        // With header length and offset both 0 the image begins at the start of the file, so the
        // nine bytes written are the first nine of the package itself.
        EXPECT_EQ(read("temp.bin"), c.header_length ? "THE IMAGE" : p.bytes().substr(0, 9)) << c.what;
    }
}

TEST_F(FileSelection, BrokenPackagesAreRefusedAndNothingIsWritten) {
    Package v3, v2, v1, image_beyond, offset_beyond, loader_beyond, too_big;
    v2.version = 2;
    v1.version = 1;
    image_beyond.image_size = 1000;
    offset_beyond.image_offset = 100000;
    loader_beyond.loader = "L";
    loader_beyond.loader_offset = 100000;
    // One byte more than the 4194304 that the image buffer takes.
    too_big.image_size = 64 * 65536 + 1;
    struct Case {
        const char* what;
        std::string bytes;
        const char* detail;
    };
    // The header of version 3 is 95 bytes long, so 94 are one too few. With 97 bytes the header is
    // whole, but only two of the five image bytes are there.
    const Case cases[] = {
        {"empty file", "", "The header of y.NFF is cut short (0 bytes)"},
        {"version 3 header cut", v3.bytes().substr(0, 94), "The header of y.NFF is cut short (94 bytes)"},
        {"version 2 header cut", v2.bytes().substr(0, 92), "The header of y.NFF is cut short (92 bytes)"},
        {"version 1 header cut", v1.bytes().substr(0, 27), "The header of y.NFF is cut short (27 bytes)"},
        {"image part cut", v3.bytes().substr(0, 97), "The image part of y.NFF (5 bytes from offset 95) lies beyond"},
        {"image size beyond the file", image_beyond.bytes(), "(1000 bytes from offset 95) lies beyond the end"},
        {"image offset beyond the file", offset_beyond.bytes(), "from offset 100000) lies beyond the end"},
        {"loader beyond the file", loader_beyond.bytes(), "The loader part of y.NFF (1 bytes from offset 100000)"},
        {"part larger than the image buffer", too_big.bytes(), "is larger than the image buffer (4194304 bytes)"},
    };
    for (const Case& c : cases) {
        remove_all_files();
        write_file("y.NFF", c.bytes);
        RunResult r = run_with({"y.NFF"});
        EXPECT_EQ(r.status, 1) << c.what;
        // The error has to follow the unpacking line directly, and the detail is then searched for
        // from that place on.
        size_t error = r.out.find(std::string("Unpacking y.NFF...\n") + READ_ERROR);
        EXPECT_NE(error, std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.detail, error), std::string::npos) << c.what << "\n" << r.out;
        // This includes the row where only the loader is bad: its image is in order, yet temp.bin
        // must not appear. All parts therefore have to be checked before the first file is
        // created.
        for (const char* temp : {"temp.bin", "temp.fbl"}) EXPECT_FALSE(file_exists(temp)) << c.what;
    }
}

TEST_F(FileSelection, APackageThatCannotBeOpenedEndsTheRun) {
    RunResult r = run_with({"missing.NFF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(READ_ERROR), std::string::npos);
    // The unpacking line is printed only for a package that could be opened.
    EXPECT_EQ(r.out.find("Unpacking"), std::string::npos);
}

TEST_F(FileSelection, APackageWithoutImageIsUnpackedOnceAndTheRunGoesOnWithoutOne) {
    Package p;
    p.image = "";
    p.loader = "BOOT";
    write_file("y.NFF", p.bytes());
    RunResult r = run_with({});
    EXPECT_EQ(r.status, NOTHING_FOUND);
    // The package is still in the directory when the selection goes on without an image. A count
    // of one shows that it is not picked and unpacked a second time.
    EXPECT_EQ(count_of(r.out, "Unpacking y.NFF...\n"), 1u) << r.out;
    EXPECT_NE(r.out.find("y.NFF holds no image\n"), std::string::npos);
    EXPECT_EQ(r.err, NO_IMAGE);
    const RunState& rs = run_state();
    EXPECT_FALSE(rs.image_selected);
    EXPECT_TRUE(rs.image_path.empty());
    // Without an image there is nothing to save a check value for, so the option has to be off.
    EXPECT_FALSE(rs.options.save_crc);
    // The loader part is used even though the image part is empty.
    EXPECT_EQ(rs.new_boot_path, "temp.fbl");
    EXPECT_EQ(read("temp.fbl"), "BOOT");
}

TEST_F(FileSelection, TemporaryFilesThatCannotBeCreatedEndTheRun) {
    Package p;
    p.loader = "BOOT";
    // A directory that holds a file is in the way of each name and survives the deletions.
    for (const char* blocked : {"temp.bin", "temp.fbl"}) {
        remove_all_files();
        write_file("y.NFF", p.bytes());
        std::filesystem::create_directory(dir / blocked);
        // The file inside keeps the directory from being deleted as an empty one.
        write_file(std::string(blocked) + "/keep", "k");
        write_file("temp.gds", "left by an earlier run");
        RunResult r = run_with({"y.NFF"});
        EXPECT_EQ(r.status, 1) << blocked;
        EXPECT_NE(r.out.find(CREATE_ERROR), std::string::npos) << blocked;
        // The image is written before the loader, so it is already complete when the loader's file
        // fails.
        if (std::string(blocked) == "temp.fbl") {
            EXPECT_EQ(read("temp.bin"), "IMAGE") << "the image stays";
        }
    }
}

TEST_F(FileSelection, MenuAnswersAndTheirRepeats) {
    struct Case {
        const char* typed;
        std::vector<std::string> templates;  // what is left in the list
        size_t prompts;
    };
    const std::vector<std::string> all{"t1.tpl", "t2.tpl", "t3.tpl"};
    // A 0 leaves the whole list. A number outside the menu, a word, an empty line, a negative
    // number and 2x are each asked again, but blanks around a number are accepted. The row of
    // twenty nines is too large for a 64-bit integer and must count as unusable, not wrap to some
    // valid number.
    const Case cases[] = {
        {"0\n", all, 1},
        {"1\n", {"t1.tpl"}, 1},
        {"2\n", {"t2.tpl"}, 1},
        {"3\n", {"t3.tpl"}, 1},
        {"4\n3\n", {"t3.tpl"}, 2},
        {"two\n\n-1\n2x\n 2 \n", {"t2.tpl"}, 5},
        {"99999999999999999999\n1\n", {"t1.tpl"}, 2},
    };
    for (const std::string& t : all) write_file(t, "template");
    for (const Case& c : cases) {
        RunResult r = run_with({"-T"}, c.typed);
        EXPECT_EQ(r.status, NOTHING_FOUND) << c.typed;
        // A choice shortens the list itself to the one file, so later steps need not know that a
        // question was asked.
        EXPECT_EQ(names(run_state().template_files), c.templates) << c.typed;
        EXPECT_EQ(count_of(r.out, "Please select the template file to download 1 to 3 (or 0 for All): "), c.prompts)
            << c.typed;
    }
    // Without -T, or with one template, nothing is asked.
    RunResult r = run_with({});
    EXPECT_EQ(names(run_state().template_files), all);
    EXPECT_EQ(r.out.find("Please select"), std::string::npos);
    std::filesystem::remove(dir / "t2.tpl");
    std::filesystem::remove(dir / "t3.tpl");
    // With a single template there is nothing to choose, even though -T asks for the menu.
    r = run_with({"-T"});
    EXPECT_EQ(names(run_state().template_files), std::vector<std::string>{"t1.tpl"});
    EXPECT_EQ(r.out.find("Please select"), std::string::npos);
}

TEST_F(FileSelection, AskOptionsPickFromTheirLists) {
    // Two files of each kind, because a list with one entry would bring up no menu.
    for (const char* f : {"C1.bix", "C2.bix", "F1.fnt", "F2.fnt", "a.bmp", "b.bmp", "a.pcx", "b.pcx"})
        write_file(f, "r");
    // The answers are used in the order of the menus: 2 for the bix files, 1 for the fonts and 2
    // for the BMP files. There is no question for the PCX files, so both remain.
    RunResult r = run_with({"-B", "-F", "-G"}, "2\n1\n2\n");
    const RunState& rs = run_state();
    EXPECT_EQ(names(rs.bix_files), std::vector<std::string>{"C2.bix"});
    EXPECT_EQ(names(rs.font_files), std::vector<std::string>{"F1.fnt"});
    EXPECT_EQ(names(rs.bmp_files), std::vector<std::string>{"b.bmp"});
    EXPECT_EQ(names(rs.pcx_files), (std::vector<std::string>{"a.pcx", "b.pcx"}));
    EXPECT_TRUE(rs.image_selected) << "boot files alone are something to flash";
    EXPECT_TRUE(rs.have_bmp && rs.have_pcx);
    size_t bix = r.out.find(prompt("Please select the bix file to download 1 to %u (or 0 for All): ", 2));
    size_t font = r.out.find(prompt("Please select the font file to download 1 to %u (or 0 for All): ", 2));
    size_t bmp = r.out.find(prompt("Please select the BMP file to download 1 to %u (or 0 for All): ", 2));
    EXPECT_LT(bix, font);
    EXPECT_LT(font, bmp);
    // A text that is not found has the largest possible position. As the three positions rise and
    // the last one is a real one, all three questions were printed.
    EXPECT_NE(bmp, std::string::npos);
}

TEST_F(FileSelection, ImageMenuAnswerZeroOrAnEmptyImageDropsTheImage) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        const char* typed;
        bool bix;
    };
    // Dropping the image has two outcomes. With a bix file there is still something to flash, and
    // a warning goes to standard error; without one the message about 0 bytes goes to the console
    // and standard error stays empty.
    const Case cases[] = {
        {"answer 0", {"a.BIN", "b.BIN"}, "0\n", false},
        {"answer 0 with a bix file", {"a.BIN", "b.BIN", "C1.bix"}, "0\n", true},
        {"an empty image", {"empty.BIN"}, "", false},
        {"answer 0 in a menu of packages", {"a.NFF", "b.NFF"}, "0\n", false},
    };
    for (const Case& c : cases) {
        remove_all_files();
        // The packages in the last row hold no valid header. That does no harm, as the answer 0
        // means they are not opened.
        for (const std::string& f : c.files) write_file(f, f == "empty.BIN" ? "" : "data");
        RunResult r = run_with({}, c.typed);
        EXPECT_EQ(r.status, NOTHING_FOUND) << c.what;
        const RunState& rs = run_state();
        EXPECT_TRUE(rs.image_path.empty()) << c.what;
        EXPECT_FALSE(rs.options.save_crc) << c.what;
        EXPECT_EQ(rs.image_selected, c.bix) << c.what;
        EXPECT_FALSE(rs.image_is_package) << c.what;
        EXPECT_EQ(r.out.find("Unpacking"), std::string::npos) << c.what;
        EXPECT_EQ(r.out.find(ZERO_BYTES) != std::string::npos, !c.bix) << c.what;
        EXPECT_EQ(r.err, c.bix ? NO_IMAGE : "") << c.what;
    }
}

TEST_F(FileSelection, NoImageAtAllWarnsOnStandardError) {
    write_file("t.tpl", "template");
    RunResult r = run_with({});
    EXPECT_EQ(r.status, NOTHING_FOUND);
    EXPECT_EQ(r.err, NO_IMAGE);
    EXPECT_FALSE(run_state().image_selected);
    EXPECT_FALSE(run_state().options.save_crc);
    // The missing image is a warning and not an end: the search for the other kinds of file goes
    // on and finds the template.
    EXPECT_TRUE(run_state().have_templates);
}

TEST_F(FileSelection, TheEndOfInputDuringAMenuEndsTheRun) {
    // The input ends at once, after an unusable answer, and in the middle of one. The second and
    // third show that an unusable answer is followed by another question before the end is
    // noticed.
    for (const char* typed : {"", "x\n", "abc"}) {
        remove_all_files();
        write_file("a.BIN", "a");
        write_file("b.BIN", "b");
        // The archive is unpacked before the menu is shown, so the run has something to clear away
        // when it ends there.
        write_file("r.pkg", entry("u.dat", "unpacked"));
        RunResult r = run_with({}, typed);
        EXPECT_EQ(r.status, 1) << typed;
        EXPECT_NE(r.out.find(prompt(IMAGE_PROMPT, 2) + INPUT_ENDED), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists("u.dat")) << "what the pass unpacked goes with it";
    }
    // A last answer without its line end still counts.
    RunResult r = run_with({}, "2");
    EXPECT_EQ(r.status, NOTHING_FOUND);
    EXPECT_EQ(run_state().image_path, "b.BIN");
}

TEST_F(FileSelection, EndlessUnusableAnswersEndTheRunAfterTen) {
    struct Case {
        const char* what;
        std::string typed;
        bool ends;
    };
    // Ten answers of each kind, exactly as many as are accepted before the run gives up.
    std::string garbage, out_of_range;
    for (int i = 0; i < 10; ++i) {
        garbage += "x\n";
        out_of_range += "7\n";
    }
    // Cutting the first two characters removes one answer and leaves nine, so the 2 is the tenth
    // answer and still counts. In the other rows the 2 comes eleventh and is not read.
    const Case cases[] = {
        {"ten non-numbers", garbage + "2\n", true},
        {"ten numbers out of the menu", out_of_range + "2\n", true},
        {"nine, then an answer", garbage.substr(2) + "2\n", false},
    };
    for (const Case& c : cases) {
        remove_all_files();
        write_file("a.BIN", "a");
        write_file("b.BIN", "b");
        write_file("r.pkg", entry("u.dat", "unpacked"));
        RunResult r = run_with({}, c.typed);
        // Ten in all rows: the last permitted question is either answered or ends the run.
        EXPECT_EQ(count_of(r.out, prompt(IMAGE_PROMPT, 2)), 10u) << c.what;
        if (!c.ends) {
            EXPECT_EQ(run_state().image_path, "b.BIN") << c.what;
        } else {
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_NE(r.out.find("\nERROR!\a No usable answer was given, no file was chosen\n"), std::string::npos)
                << c.what;
            EXPECT_FALSE(file_exists("u.dat")) << c.what;
        }
    }
}

TEST_F(FileSelection, MoreThan63FilesKeepTheFirst63) {
    // Two files more than a list can hold, d63.dat and d64.dat.
    for (int i = 0; i < 65; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%02d.dat", i);
        write_file(name, "d");
    }
    // With the four characters of its extension this name is one longer than FILE_NAME_MAX allows.
    // It is reported by itself and not counted among the two files left out for lack of room.
    const std::string too_long(FILE_NAME_MAX - 3, 'l');
    write_file(too_long + ".dat", "name of 128 characters");
    RunResult r = run_with({});
    const FileList& dat = run_state().dat_files;
    ASSERT_EQ(dat.count(), 63u);
    EXPECT_EQ(dat[0], "d00.dat");
    // The list is counted from 0 and the menu from 1, so the last file has index 62 here and
    // number 63 in the output.
    EXPECT_EQ(dat[62], "d62.dat");
    EXPECT_NE(r.out.find("63. d62.dat"), std::string::npos);
    EXPECT_EQ(r.out.find("d63.dat"), std::string::npos);
    EXPECT_NE(r.out.find("2 more files matching *.dat are left out: a list holds 63\n"), std::string::npos);
    EXPECT_NE(r.out.find(too_long + ".dat is left out: its name is longer than 127 characters\n"), std::string::npos);
}

TEST_F(FileSelection, ArchiveEntriesAreUnpackedAndDeletedAtTheEndOfThePassUnlessKept) {
    write_file("r.pkg", entry("a.tpl", "abc") + entry("b.dat", "binary\r\n\0data"));
    // The option -E keeps what was unpacked, so the files can be read after the run.
    RunResult kept = run_with({"-E"});
    EXPECT_EQ(kept.status, NOTHING_FOUND);
    EXPECT_EQ(read("a.tpl"), "abc");
    EXPECT_EQ(read("b.dat"), "binary\r\n\0data");
    EXPECT_EQ(names(run_state().unpacked_files), (std::vector<std::string>{"a.tpl", "b.dat"}));
    EXPECT_FALSE(run_state().delete_unpacked);
    EXPECT_NE(kept.out.find("\n1. r.pkg "), std::string::npos);

    // A later run did not write them: they are the operator's now, stay whole and stay.
    RunResult again = run_with({});
    EXPECT_NE(again.out.find("r.pkg: the entry a.tpl is not unpacked, a.tpl is in the directory already and is kept\n"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(read("a.tpl"), "abc");
    EXPECT_TRUE(file_exists("b.dat"));
    // Cleared by the test so that the next run writes both files itself and has to delete them.
    std::filesystem::remove(dir / "a.tpl");
    std::filesystem::remove(dir / "b.dat");

    RunResult deleted = run_with({});
    EXPECT_EQ(deleted.status, NOTHING_FOUND);
    EXPECT_FALSE(file_exists("a.tpl"));
    EXPECT_FALSE(file_exists("b.dat"));
    EXPECT_TRUE(file_exists("r.pkg"));
    // They took part in the selection before they went.
    EXPECT_EQ(names(run_state().template_files), std::vector<std::string>{"a.tpl"});
    EXPECT_TRUE(run_state().have_templates && run_state().have_dat);
}

TEST_F(FileSelection, EveryArchiveOfThePassIsDeletedAtItsEnd) {
    write_file("one.pkg", entry("a.tpl", "a"));
    write_file("two.pkg", entry("b.tpl", "b"));
    RunResult r = run_with({});
    // Both archives have to be recorded in the same list of unpacked files; if the second replaced
    // the first, a.tpl would stay behind.
    EXPECT_EQ(names(run_state().template_files), (std::vector<std::string>{"a.tpl", "b.tpl"}));
    EXPECT_FALSE(file_exists("a.tpl"));
    EXPECT_FALSE(file_exists("b.tpl"));
}

TEST_F(FileSelection, UnsafeEntryNamesAreRefusedAndTheArchiveGoesOn) {
    // The run works in a directory of its own, so that anything written beside it shows.
    std::filesystem::create_directory(dir / "work");
    std::filesystem::current_path(dir / "work");
    const std::string absolute = (dir / "abs.dat").string();
    struct Case {
        std::string name;
        const char* reason;
    };
    // Backslashes and drive prefixes are refused on any platform. Windows still takes a device
    // name with an extension for the device, and drops a dot or a space at the end of a name, so
    // that "r.pkg." would mean the archive itself. R.PKG differs from the archive only in case.
    const Case cases[] = {
        {"../up.dat", "its name holds a path separator"},
        {"..\\up.dat", "its name holds a path separator"},
        {"sub/x.dat", "its name holds a path separator"},
        {absolute, "its name holds a path separator"},
        {"C:up.dat", "its name holds a drive or stream prefix"},
        {"x.dat:stream", "its name holds a drive or stream prefix"},
        {"..", "its name leads out of the current directory"},
        {"CON", "its name is that of a device"},
        {"nul.dat", "its name is that of a device"},
        {"com1.tpl", "its name is that of a device"},
        {"a\x1b[2Jb.dat", "its name holds a control character"},
        {"R.PKG", "its name is that of an archive being unpacked"},
        {"r.pkg.", "its name ends in a dot or a space"},
        {"r.pkg ", "its name ends in a dot or a space"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove("ok.dat");  // kept by the case before
        // The good entry behind the refused one shows that the archive is read on and that the
        // data of the refused entry is skipped by the right length.
        std::ofstream("r.pkg", std::ios::binary) << entry(c.name, "xy") << entry("ok.dat", "fine");
        SimPlatform fresh;
        set_platform(&fresh);
        std::vector<std::string> args{"Pressforge.exe", "-P0", "-K", "-E"};
        EXPECT_EQ(run_program(args), NOTHING_FOUND) << c.name;
        set_platform(&sim);
        const std::string& out = fresh.console.out();
        EXPECT_NE(out.find(std::string("the entry ")), std::string::npos) << c.name;
        EXPECT_NE(out.find(std::string("is not unpacked, ") + c.reason + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << "names reach the console without control characters";
        EXPECT_EQ(names(run_state().unpacked_files), std::vector<std::string>{"ok.dat"}) << c.name;
        std::ifstream archive("r.pkg", std::ios::binary);
        // Compared byte by byte, because several of the names could have led to writing over the
        // archive while it was being read.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(archive), {}),
                  entry(c.name, "xy") + entry("ok.dat", "fine"))
            << "the archive itself is untouched";
    }
    std::vector<std::string> beside;
    // The parent directory may hold nothing but work; a name that led upwards would have left a
    // file here.
    for (const auto& e : std::filesystem::directory_iterator(dir)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"work"});
    std::vector<std::string> inside;
    for (const auto& e : std::filesystem::directory_iterator(dir / "work"))
        inside.push_back(e.path().filename().string());
    // The directory is read in no fixed order, so the names are sorted before the comparison.
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{"ok.dat", "r.pkg"}));
}

TEST_F(FileSelection, BrokenArchivesStopWithAMessageAndKeepNoCutFile) {
    // With the extension the name has 125 characters, and its carriage return and line feed bring
    // the line to the permitted 127. The row with 126 characters makes 128 and is refused.
    const std::string name_125(121, 'n');
    struct Case {
        const char* what;
        std::string archive;
        const char* problem;  // null: the archive is read to its end
        std::vector<std::string> unpacked;
    };
    // Entries before the fault stay unpacked, and nothing after it is written. The length 123456
    // is refused for its line of 8 characters with the line end, one more than permitted. An empty
    // line where a name should be ends the archive without an error, and so does a missing line
    // end after the last data.
    const Case cases[] = {
        {"length not a number",
         entry("a.dat", "abc") + "b.dat\r\nx1\r\nzz\r\n",
         "a length line is not a number",
         {"a.dat"}},
        {"empty length", "b.dat\r\n\r\n", "a length line is not a number", {}},
        {"length line too long", "b.dat\r\n123456\r\n", "a length line is longer than 7 characters", {}},
        {"length line without carriage return", "b.dat\r\n3\nabc\r\n", "a length line is not a number", {}},
        {"name line too long",
         std::string(126, 'n') + "\r\n1\r\nx\r\n",
         "a name line is longer than 127 characters",
         {}},
        {"name line of 127 characters", entry(name_125 + ".dat", "x"), nullptr, {name_125 + ".dat"}},
        {"name line without carriage return",
         "b.dat\n3\r\nabc\r\n",
         "a name line does not end with a carriage return",
         {}},
        {"cut in the data",
         entry("a.dat", "abc") + "b.dat\r\n10\r\nxyz",
         "the archive ends inside the data of an entry",
         {"a.dat"}},
        {"cut before the length", "b.dat\r\n", "the archive ends before a length line", {}},
        {"cut in a name line", entry("a.dat", "abc") + "b.d", "the archive ends inside a name line", {"a.dat"}},
        {"no line end after the last data", "a.dat\r\n3\r\nabc", nullptr, {"a.dat"}},
        {"an empty line ends the archive", entry("a.dat", "abc") + "\r\n" + entry("b.dat", "x"), nullptr, {"a.dat"}},
        {"an empty entry", entry("e.dat", ""), nullptr, {"e.dat"}},
    };
    for (const Case& c : cases) {
        remove_all_files();
        write_file("r.pkg", c.archive);
        RunResult r = run_with({"-E"});
        EXPECT_EQ(r.status, NOTHING_FOUND) << c.what;
        if (c.problem) {
            EXPECT_NE(r.out.find(std::string("ERROR!\a r.pkg: ") + c.problem), std::string::npos) << c.what << r.out;
            EXPECT_NE(r.out.find("; the rest of the archive is not unpacked\n"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(r.out.find("ERROR!\a r.pkg"), std::string::npos) << c.what << r.out;
        }
        EXPECT_EQ(names(run_state().unpacked_files), c.unpacked) << c.what;
        // In the rows where b.dat is cut or its header is bad it must not be left behind, not even
        // in part; in the others it is not reached or not there.
        EXPECT_FALSE(file_exists("b.dat")) << c.what;
    }
}

TEST_F(FileSelection, ArchivesUnpackAtMost63Files) {
    std::string archive;
    // One entry more than the list holds, u0.dat to u63.dat, taken in the order of the archive.
    for (int i = 0; i < 64; ++i) archive += entry("u" + std::to_string(i) + ".dat", "u");
    write_file("r.pkg", archive);
    RunResult r = run_with({"-E"});
    EXPECT_EQ(run_state().unpacked_files.count(), 63u);
    EXPECT_TRUE(file_exists("u62.dat"));
    EXPECT_FALSE(file_exists("u63.dat"));
    EXPECT_NE(r.out.find("ERROR!\a r.pkg: at most 63 unpacked files are kept; u63.dat and the files after it are left "
                         "out\n"),
              std::string::npos);
}

// An archive may name anything; what it writes never replaces a file of the operator's,
// never goes through a link, and the end of the pass deletes only what it wrote.
TEST_F(FileSelection, ArchiveEntriesNeverReplaceWhatIsThereAndOnlyTheirOwnFilesGo) {
    // Lies beside the test's directory and carries its name, so that different directories give
    // different targets. The file does not exist, and a write through the link would create it.
    const std::filesystem::path outside = dir.parent_path() / (dir.filename().string() + "-outside.dat");
    std::filesystem::create_symlink(outside, dir / "link.dat");
    write_file("own.BIN", "the operator's image");
    // Four entries that must not be written, each for its own reason, and a last one that must.
    // Since own.BIN is there already, the image taken has to be the operator's.
    write_file("r.pkg", entry("link.dat", "through the link") + entry("own.BIN", "another image") +
                            entry("TEMP.BIN", "a temporary file") + entry("inner.pkg", entry("x.dat", "x")) +
                            entry("ok.dat", "fine"));

    RunResult r = run_with({});

    EXPECT_EQ(r.status, NOTHING_FOUND);
    for (const char* line : {"r.pkg: the entry link.dat is not unpacked, link.dat is in the directory already and is "
                             "kept\n",
                             "r.pkg: the entry own.BIN is not unpacked, own.BIN is in the directory already and is "
                             "kept\n",
                             "the entry TEMP.BIN is not unpacked, its name is that of a temporary file\n",
                             "the entry inner.pkg is not unpacked, it is an archive itself\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    // The link itself has to survive as well, both the unpacking and the deletions at the end.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.dat"));
    EXPECT_EQ(read("own.BIN"), "the operator's image");
    EXPECT_EQ(run_state().image_path, "own.BIN");
    EXPECT_FALSE(file_exists("TEMP.BIN") || file_exists("inner.pkg"));
    EXPECT_FALSE(file_exists("ok.dat")) << "what the run wrote goes at the end of the pass";
}

// A package's temporary image is never written through a link left in its place.
TEST_F(FileSelection, ATemporaryFileIsCreatedNewAndNeverThroughALink) {
    const std::filesystem::path outside = dir.parent_path() / (dir.filename().string() + "-outside.bin");
    // An empty directory could be deleted without an error, so this checks that the clearing of
    // temporary files leaves directories alone.
    std::filesystem::create_directory(dir / "temp.bin");  // not ours to remove
    write_file("p.NFF", Package{}.bytes());
    RunResult r = run_with({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(CREATE_ERROR), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "temp.bin"));

    std::filesystem::remove(dir / "temp.bin");
    // The target does not exist, so its appearance would show a write through the link. After the
    // run temp.bin has to be an ordinary file with the image in it.
    std::filesystem::create_symlink(outside, dir / "temp.bin");  // the pass removes the link, not its target
    r = run_with({});
    EXPECT_EQ(r.status, NOTHING_FOUND);
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "temp.bin"));
    EXPECT_EQ(read("temp.bin"), "IMAGE");
}

TEST_F(FileSelection, AnEntryThatCannotBeCreatedIsSkipped) {
    // A directory counts as a name already taken, the same as a file does.
    std::filesystem::create_directory(dir / "blocked.dat");
    write_file("r.pkg", entry("blocked.dat", "xy") + entry("ok.dat", "fine"));
    RunResult r = run_with({"-E"});
    EXPECT_NE(r.out.find("r.pkg: the entry blocked.dat is not unpacked, blocked.dat is in the directory already and "
                         "is kept\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(names(run_state().unpacked_files), std::vector<std::string>{"ok.dat"});
    EXPECT_EQ(read("ok.dat"), "fine");
}

TEST_F(FileSelection, TemporaryFilesAreDeletedInOrderAndMissingOnesAreNoError) {
    // Two of the temporary names exist and the others do not, and the call has to get past the
    // missing ones. The file keep.bin shows that names are matched whole and not by their
    // extension.
    write_file("temp.bin", "b");
    write_file("temp.igt", "i");
    write_file("keep.bin", "k");
    delete_temp_files();
    EXPECT_FALSE(file_exists("temp.bin") || file_exists("temp.igt"));
    EXPECT_TRUE(file_exists("keep.bin"));
}
}  // namespace
