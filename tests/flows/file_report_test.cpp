// pressforge-info against a flash of the same files: the check values it shows
// are the lines the flash prints, and a file the utility refuses it refuses
// with the utility's own words.
#include "info/file_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "dsp_printer.h"
#include "serial_flow.h"
#include "test_packages.h"

namespace {
constexpr unsigned PORT = 1;  // COM1, the first port of -P2
constexpr int FAILED = 1;

// Either kind starts in run-time mode, and a new one is built for each flash, so no case meets a
// unit changed by the case before.
std::shared_ptr<SerialPrinter> unit_for(bool dsp) {
    if (!dsp) return std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
    auto unit = std::make_shared<DspPrinter>(PrinterMode::RUN_TIME);
    unit->firmware().identity.prefix = "ZMK-";
    return unit;
}

// A line end at the close of the text adds no empty last line, so back() of the result is the last
// line printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
// The lines keep their order and any repeats.
std::vector<std::string> check_value_lines(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("CRC", 0) == 0 || line.rfind("Sha-1", 0) == 0) found.push_back(line);
    }
    return found;
}

class FileReport : public SerialFlow {
protected:
    struct Report {
        int status;
        std::string out;
    };
    // The report runs on a simulator of its own, so its output holds nothing of a flash. The text
    // is copied into the result before that simulator goes.
    static Report report(const std::vector<std::string>& names) {
        SimPlatform fresh;
        Platform* previous = &::platform();
        set_platform(&fresh);
        int status = report_files(names);
        set_platform(previous);
        // The run state is global; without the reset a flash or a report that follows would start
        // from what this one left.
        reset_run_state();
        return {status, fresh.console.out()};
    }
    // Runs the whole program on the named file against a new unit on COM1 and hands back the
    // console text, with the exit status through the reference.
    static std::string flash(const std::string& name, bool dsp, int& status) {
        SimPlatform fresh;
        fresh.attach_serial(PORT, unit_for(dsp));
        status = run_on(fresh, {"-P2", "-K", name});
        return fresh.console.out();
    }
};

TEST_F(FileReport, ShowsTheCheckValueLinesAFlashOfTheFilePrints) {
    Package igt_package;
    igt_package.image_type = PACKAGE_IMAGE_IGT;
    igt_package.image = text(dsp_image(7, 5));
    Package plain_package;
    plain_package.image = text(dsp_image(2, 6));
    struct Case {
        const char* name;
        std::string bytes;
        bool dsp;
        size_t added;  // lines the flash does not print: a gaming image's plain CRC-16s, a GDS image's SHA-1
    };
    // SHORT.BIN ends 100 bytes after the boot part, so a bank that is not full has to give the
    // same check values in both programs. The two packages show that the values are taken from the
    // image inside.
    const Case cases[] = {
        {"IMAGE.BIN", text(fx_image(2)), false, 0},
        {"SHORT.BIN", text(fx_image(1)).substr(0, FX_BOOT + 100), false, 0},
        {"DSP.BIN", text(dsp_image(2)), true, 0},
        {"IMAGE.IGT", text(dsp_image(7, 3)), true, 2},
        {"IMAGE.GDS", text(dsp_image(8, 4)), true, 3},
        {"PLAIN.NFF", plain_package.bytes(), true, 0},
        {"GAMING.NFF", igt_package.bytes(), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.name, c.bytes);
        Report info = report({c.name});
        EXPECT_EQ(info.status, 0) << info.out;
        int flash_status = -1;
        std::string flashed = flash(c.name, c.dsp, flash_status);
        EXPECT_EQ(flash_status, 0) << flashed;

        std::vector<std::string> shown = check_value_lines(info.out);
        std::vector<std::string> printed = check_value_lines(flashed);
        // Without a printed line the loop below would compare nothing and pass.
        ASSERT_FALSE(printed.empty()) << flashed;
        size_t at = 0;
        // The position only moves forward, so the flash's lines must appear in the report in the
        // same order. Lines that only the report shows are stepped over here and counted below: a
        // gaming image has two, a GDS image three.
        for (const std::string& line : printed) {
            while (at < shown.size() && shown[at] != line) ++at;
            ASSERT_LT(at, shown.size()) << line << "\n" << info.out;
        }
        EXPECT_EQ(shown.size(), printed.size() + c.added) << info.out;
        // Removed so that the next case's flash does not find it in the directory.
        std::filesystem::remove(dir / c.name);
    }
}

TEST_F(FileReport, RefusesWhatTheUtilityRefusesInItsWords) {
    Package beyond;
    // The header claims a million bytes of image, far more than the file holds.
    beyond.image_size = 1000000;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The length 3 is given for CUT.NFF because its last byte is zero and would end a plain
    // literal early. In cut.pkg the second entry announces 50 bytes and two follow.
    const Case cases[] = {
        {"CUT.NFF", std::string("\x03\x5F\x00", 3)},
        {"BEYOND.NFF", beyond.bytes()},
        {"missing.NFF", ""},
        {"number.pkg", "a.dat\r\nlots\r\n"},
        {"cut.pkg", entry("a.dat", "abc") + "b.dat\r\n50\r\nxy"},
        {"EMPTY.BIN", ""},
        {"BOOT.BIN", text(fx_image(0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "missing.NFF") write_file(c.name, c.bytes);
        Report info = report({c.name});
        EXPECT_EQ(info.status, FAILED) << info.out;
        ASSERT_FALSE(info.out.empty());

        int flash_status = -1;
        std::string name = c.name;
        bool archive = name.find(".pkg") != std::string::npos;
        // An archive is unpacked on the way to the image; the flash goes on with none.
        std::string flashed = flash(archive ? "NONE.BIN" : name, false, flash_status);
        EXPECT_EQ(flash_status, FAILED) << flashed;
        std::vector<std::string> said = lines_of(info.out);
        // The last line carries the reason for the refusal. The line end added to the search keeps
        // it from matching the beginning of a longer line.
        std::string last = said.back();
        EXPECT_NE(flashed.find(last + "\n"), std::string::npos) << last << "\n---\n" << flashed;
        // For missing.NFF there is nothing to delete, which remove reports by its result and not
        // by an exception.
        std::filesystem::remove(dir / c.name);
    }
}

TEST_F(FileReport, ListsAnArchivesEntriesAndWhyEachIsRefused) {
    // An entry is its name, its length and its data, with a carriage return and line feed after
    // each. That makes 20, 17, 16 and 17 bytes here, the 70 of the expected first line.
    write_file("a.pkg",
               entry("logo.pcx", "12345") + entry("../up.dat", "x") + entry("temp.bin", "y") + entry("inner.pkg", "z"));
    Report info = report({"a.pkg"});
    // Refused entries do not make the report fail, as the archive itself can be read to its end.
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out,
              "a.pkg: archive of 70 bytes\n"
              "Entry logo.pcx, 5 bytes: accepted\n"
              "Entry ../up.dat, 1 bytes: refused, its name holds a path separator\n"
              "Entry temp.bin, 1 bytes: refused, its name is that of a temporary file\n"
              "Entry inner.pkg, 1 bytes: refused, it is an archive itself\n");
    // Even the accepted entry is only listed, not written.
    EXPECT_EQ(std::filesystem::exists(dir / "logo.pcx"), false);
}
}  // namespace

namespace {
// An entry whose name the folder holds already: the flash keeps that file and
// sends it, and the inspector says so instead of "accepted".
TEST_F(FileReport, AnEntryWhoseNameIsTakenIsKeptAsTheFlashWouldKeepIt) {
    write_file("a.pkg", entry("logo.pcx", "12345") + entry("new.dat", "x"));
    write_file("logo.pcx", "the operator's");
    Report info = report({"a.pkg"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(
        info.out,
        "a.pkg: archive of 35 bytes\n"
        "Entry logo.pcx, 5 bytes: kept, not unpacked: the name is in the directory already and that file is kept\n"
        "Entry new.dat, 1 bytes: accepted\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.dat"));

    int status = 0;
    // The flash is given an image of its own; a.pkg is unpacked on the way because it lies in the
    // same directory.
    write_file("IMAGE.BIN", text(fx_image(1)));
    std::string flashed = flash("IMAGE.BIN", false, status);
    EXPECT_NE(flashed.find("the entry logo.pcx is not unpacked, logo.pcx is in the directory already and is kept"),
              std::string::npos)
        << flashed;
}

TEST_F(FileReport, OptionsAndImplausibleImagesAreAnsweredAndWarned) {
    struct Case {
        const char* what;
        std::string bytes;
        bool size_warning;
        bool text_warning;
    };
    // The sizes decide the first warning: 2 * 65536 bytes are whole banks, while 65536 and 100
    // more leave a part of one. The web page gets both warnings, as it is too short and begins
    // with text.
    const Case cases[] = {
        {"whole DSP banks", std::string(1, '\x01') + std::string(2 * 65536 - 1, '\0'), false, false},
        {"an FX boot and banks", text(fx_image(2)), false, false},
        {"a short web page", "<!DOCTYPE html><html><body>not an image</body></html>\n", true, true},
        {"a DSP image cut short", std::string(1, '\x01') + std::string(65536 + 99, '\0'), true, false},
        {"an FX image cut short", std::string(1, '\xB6') + std::string(8192 + 1000, '\0'), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("x.BIN", c.bytes);
        Report info = report({"x.BIN"});
        // Both words are required, so that the warning about text does not count as the one about
        // size.
        EXPECT_EQ(info.out.find("Warning: ") != std::string::npos && info.out.find("whole") != std::string::npos,
                  c.size_warning)
            << info.out;
        EXPECT_EQ(info.out.find("begins with text") != std::string::npos, c.text_warning) << info.out;
    }
    // An option must be answered and not opened as a file, which would give the message that it
    // can't be read.
    for (const char* option : {"--help", "--version"}) {
        Report info = report({option});
        EXPECT_EQ(info.status, 0) << option;
        EXPECT_EQ(info.out.find("CAN'T BE READ"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("pressforge-info"), std::string::npos) << info.out;
    }
}
}  // namespace
