/*
 * Checks the fleet from its command line to its report. Arguments are parsed into ports and into
 * what each utility run is given, console text is fed in pieces to a reader that tracks phase,
 * bank and last error, and the results come out as table lines and JSON. The file tests work in a
 * temporary folder named after the process. Some of them change the current folder, which belongs
 * to the whole process, so they cannot run on several threads at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fleet/fleet_command_line.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_run.h"
#include "fleet/fleet_table.h"
#include "fleet/unit_progress.h"

namespace {
using Args = std::vector<std::string>;

// When error is set it is a fragment of the expected message, and ports and utility are not looked
// at. device_paths says whether a port may be given by its path, as on Linux.
struct LineCase {
    Args args;
    bool device_paths;
    const char* error;  // null: accepted
    Args ports;         // labels
    Args utility;       // what every unit's run is given
};

// In the first row 1,2,COM3 becomes three ports, and -K is put ahead of the arguments after the
// dashes. Both edges of the range are refused, 0 and 16, and a number too large for 32 bits gets
// the same message. Duplicates are found after mapping, so 2 and COM2 clash. The utility's port
// option is refused in either letter case and with either prefix, because the fleet picks the port
// for each run. An option before the dashes is read as the fleet's own, which is why -S9600 is
// unknown there.
const LineCase LINE_CASES[] = {
    {{"--serial", "1,2,COM3", "--", "-S57600", "fw.BIN"},
     true,
     nullptr,
     {"COM1", "COM2", "COM3"},
     {"-K", "-S57600", "fw.BIN"}},
    {{"--serial", "com4", "--serial", "/dev/ttyUSB0", "--usb"}, true, nullptr, {"COM4", "/dev/ttyUSB0"}, {"-K"}},
    // The one -K is the fleet's.
    {{"--usb", "--", "-K", "/K", "fw.BIN"}, false, nullptr, {}, {"-K", "fw.BIN"}},
    // An absolute image path on Linux is an image, not an option.
    {{"--serial", "2", "--", "/home/op/fw.BIN"}, true, nullptr, {"COM2"}, {"-K", "/home/op/fw.BIN"}},
    {{"--serial", "1", "--", "-P3", "fw.BIN"}, true, "leave -P3 out", {}, {}},
    {{"--serial", "1", "--", "/p3"}, false, "leave /p3 out", {}, {}},
    {{"--serial", "1", "--", "/P3"}, true, "leave /P3 out", {}, {}},
    {{"--serial", "16"}, true, "COM1 to COM15", {}, {}},
    {{"--serial", "0"}, true, "COM1 to COM15", {}, {}},
    {{"--serial", "99999999999"}, true, "COM1 to COM15", {}, {}},
    {{"--serial", "1,,2"}, true, "give a COM number", {}, {}},
    {{"--serial", "/dev/ttyUSB0"}, false, "give a COM number", {}, {}},
    {{"--serial", "2,COM2"}, true, "named twice", {}, {}},
    {{"--serial"}, true, "needs a value", {}, {}},
    {{"--", "fw.BIN"}, true, "nothing to flash", {}, {}},
    {{"--usb", "--json", "../out.json"}, true, "without a folder", {}, {}},
    {{"--usb", "-S9600"}, true, "unknown option -S9600", {}, {}},
};

TEST(FleetCommandLine, Cases) {
    for (const LineCase& c : LINE_CASES) {
        // The arguments are joined into the trace, so a failure shows which command line it came
        // from.
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        FleetParse r = parse_fleet_command_line(c.args, c.device_paths);
        if (c.error) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
            // A refused line has no options to compare.
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error;
        // Labels are compared in order, so the ports must come out as they were given on the line.
        Args labels;
        for (const FleetPort& p : r.options.serial) labels.push_back(p.label);
        EXPECT_EQ(labels, c.ports);
        EXPECT_EQ(r.options.utility_arguments, c.utility);
    }
}

// A COM number becomes the port number with an empty path. A device path is kept as it is and
// takes port number 1, so the path, not the number, tells such ports apart.
TEST(FleetCommandLine, PortsMapAsTheUtilityMapsThem) {
    FleetParse r = parse_fleet_command_line({"--serial", "3,/dev/ttyACM1", "--json", "r.json", "--", "x.BIN"}, true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.serial[0].port_number, 3u);
    EXPECT_TRUE(r.options.serial[0].device_path.empty());
    EXPECT_EQ(r.options.serial[1].device_path, "/dev/ttyACM1");
    EXPECT_EQ(r.options.serial[1].port_number, 1u);
    EXPECT_EQ(r.options.json_name, "r.json");
    // The image is picked out of the arguments that follow the dashes.
    EXPECT_EQ(r.options.image, "x.BIN");
}

// COM7 is mapped through the environment to one file, and a symbolic link leads to the same file.
// The names differ, so the match has to follow both the mapping and the link.
TEST(FleetCommandLine, TwoNamesOfOneDeviceAreFound) {
    namespace fs = std::filesystem;
    // The process number keeps test processes that run side by side out of each other's folder.
    // Clearing it first drops what an earlier run with the same number may have left.
    fs::path dir = fs::temp_directory_path() / ("pressforge-fleet-devices-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Empty plain files take the place of devices, so the test needs no hardware.
    std::ofstream(dir / "tty") << "";
    fs::create_symlink(dir / "tty", dir / "link");
    std::ofstream(dir / "other") << "";
    ::setenv("PRESSFORGE_COM7", (dir / "tty").c_str(), 1);
    // The list is returned by value, since the parse result it comes from is gone when the lambda
    // ends.
    auto ports = [&](const char* list) { return parse_fleet_command_line({"--serial", list}, true).options.serial; };
    // The answer joins the two labels with "and". An empty answer, as in the two checks below,
    // means that no device was named twice.
    EXPECT_EQ(same_device_twice(ports(("7," + (dir / "link").string()).c_str())),
              "COM7 and " + (dir / "link").string());
    EXPECT_EQ(same_device_twice(ports(("7," + (dir / "other").string()).c_str())), "");
    EXPECT_EQ(same_device_twice(ports("8,9")), "");
    ::unsetenv("PRESSFORGE_COM7");
    fs::remove_all(dir);
}

// What the utility shows of an FX flash that stops in its second bank, in
// pieces cut anywhere, progress lines ending in "\r".
TEST(FleetConsoleReader, FollowsARunThroughItsPhases) {
    // The text mixes lines that end in a carriage return, which the console would overwrite, with
    // lines that end in a newline. It also has a bell character inside the error line.
    const std::string run =
        "Binary Image Flash Utility V27.18 using USB DLL/LIB V101\n"
        "Looking in COM2 at Baud 9600...      \r"
        "Found ZMD-3.10X in COM2 at 9600 baud          \n"
        "Erasing, Please Wait... (Do NOT turn off device!)\r"
        "Downloading Boot....SUCCESS!\n"
        "Downloading Bank 0........SUCCESS!\n"
        "Downloading Bank 1...\n"
        "ERROR!\a The unit stopped answering\n"
        "Encounters errors, will remain in download mode...\n";
    // The values are copied out at each change, because the reader's progress moves on with the
    // next piece.
    struct Seen {
        UnitPhase phase;
        unsigned bank;
        bool boot;
    };
    std::vector<Seen> seen;
    ConsoleReader reader;
    // Seven characters at a time puts cuts inside words and numbers, so the reader has to hold
    // back an unfinished line. The last piece may be shorter.
    for (size_t at = 0; at < run.size(); at += 7) {
        if (reader.feed(run.substr(at, 7))) {
            const UnitProgress& p = reader.progress();
            seen.push_back({p.phase, p.bank, p.boot_area});
        }
    }
    // Repeats in a row are folded into one, since a new bank is also recorded while the phase
    // stays the same. A step back to an earlier phase would still show up as an extra entry.
    std::vector<UnitPhase> phases;
    for (const Seen& s : seen) {
        if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
    }
    // The error adds no phase: the run stays in DOWNLOADING, and the failure shows in last_error.
    EXPECT_EQ(phases, (std::vector<UnitPhase>{UnitPhase::SEARCHING, UnitPhase::FOUND, UnitPhase::ERASING,
                                              UnitPhase::DOWNLOADING}));
    const UnitProgress& p = reader.progress();
    EXPECT_EQ(p.model, "ZMD-3.10X");
    EXPECT_TRUE(p.fx);
    // Banks are counted from one here, so the console's Bank 1 is the second bank, the one in
    // which the run stopped.
    EXPECT_EQ(p.bank, 2u);
    EXPECT_FALSE(p.boot_area);
    // The bell is dropped from the kept text.
    EXPECT_EQ(p.last_error, "ERROR! The unit stopped answering");
    EXPECT_FALSE(p.downloaded);
}

// A line that tells no model leaves it empty. ZMA-1.00 is FX and ZMK-3.10X is not, so a trailing X
// does not decide it.
TEST(FleetConsoleReader, ModelsAndTheFlashFromRam) {
    struct Case {
        const char* line;
        const char* model;
        bool fx;
    };
    const Case cases[] = {
        {"Found ZMK-3.10X in COM1 at 57600 baud\n", "ZMK-3.10X", false},
        {"Found 1 KESTRAVO DSP\n", "KESTRAVO DSP", false},
        {"Found a Star Emulated printer in COM4 at 9600 baud\n", "Star Emulated printer", false},
        {"Found ZMA-1.00 in COM1 at 9600 baud\n", "ZMA-1.00", true},
        {"Found a unit in download mode in COM2\n", "", false},
        {"Found 3 DSP Unit(s) in Download Mode\n", "DSP", false},
        {"Found 2 Unit(s) in Download Mode\n", "", false},
    };
    for (const Case& c : cases) {
        ConsoleReader reader;
        reader.feed(c.line);
        EXPECT_EQ(reader.progress().model, c.model) << c.line;
        EXPECT_EQ(reader.progress().fx, c.fx) << c.line;
    }
    // The second line says just DSP. The fuller name found before it must stay.
    ConsoleReader usb;
    usb.feed("Found 1 KESTRAVO DSP\nFound 1 DSP Unit(s) in Download Mode\n");
    EXPECT_EQ(usb.progress().model, "KESTRAVO DSP");
    ConsoleReader dsp;
    // Bank 62 gives 63, counted from one. The end of the download sets downloaded, and the last
    // line then moves the phase on to FLASHING.
    dsp.feed("Downloading Bank 62....\nDone Downloading!\nWILL NOW FLASH IMAGE FROM RAM, PLEASE DO NOT POWER OFF\n");
    EXPECT_EQ(dsp.progress().phase, UnitPhase::FLASHING);
    EXPECT_EQ(dsp.progress().bank, 63u);
    EXPECT_TRUE(dsp.progress().downloaded);
}

// For an FX image 8192 bytes come off first and the rest is split into banks of 32768, with a part
// bank counted as whole. So 73728 bytes make 2 banks, one byte more makes 3, and 8192 alone makes
// none. Other images use banks of 65536 from the first byte.
TEST(FleetConsoleReader, BanksOfAnImage) {
    EXPECT_EQ(image_banks(8192 + 2 * 32768, true), 2u);
    EXPECT_EQ(image_banks(8192 + 2 * 32768 + 1, true), 3u);
    EXPECT_EQ(image_banks(8192, true), 0u);
    EXPECT_EQ(image_banks(63 * 65536, false), 63u);
    EXPECT_EQ(image_banks(1, false), 1u);
}

// The whole text has to be a single value, with white space allowed after it. A raw tab inside a
// string is refused, while an escaped newline is accepted.
TEST(FleetReport, JsonValues) {
    const std::pair<const char*, bool> cases[] = {
        {"{\"a\": [1, -2.5e3, true, null, \"x\\u00e9\\n\"]}\n", true},
        {"[]", true},
        {"{\"a\": 1} {", false},
        {"{\"a\": }", false},
        {"{\"a\": \"unended}", false},
        {"{\"a\": \"tab\tinside\"}", false},
        {"{\"a\" 1}", false},
        {"", false},
        {"[01x]", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(json_value(text), ok) << text;
    // The brackets balance, but 1000 levels are more than the check accepts.
    std::string deep(1000, '[');
    EXPECT_FALSE(json_value(deep + std::string(1000, ']')));
}

// Reports are matched to units by position. The broken one is left out, so that the merged text
// stays valid JSON, and the quote in the second label has to come out escaped. That unit has no
// status of success, so it is listed as failed and the fleet's status is 1.
TEST(FleetReport, MergesEachUnitsOwnResultWhenItIsWellFormed) {
    std::vector<FleetUnit> units(3);
    units[0].label = "COM1";
    units[0].status = 0;
    units[1].label = "COM\"2";
    units[2].label = "USB";
    units[2].usb = true;
    units[2].status = 0;
    std::string j = fleet_json(units, {"{\"units_flashed\": 1}", "{broken", ""}, 0);
    EXPECT_TRUE(json_value(j)) << j;
    EXPECT_NE(j.find("\"report\": {\"units_flashed\": 1}"), std::string::npos) << j;
    EXPECT_EQ(j.find("broken"), std::string::npos) << j;
    EXPECT_NE(j.find("\"failed\": [\"COM\\\"2\"]"), std::string::npos) << j;
    EXPECT_NE(j.find("\"status\": 1\n"), std::string::npos) << j;
}

TEST(FleetFiles, NamesNeverTakeAnEarlierRunsFiles) {
    namespace fs = std::filesystem;
    fs::path was = fs::current_path();
    fs::path dir = fs::temp_directory_path() / ("pressforge-fleet-names-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The names are relative, so they are tested against the current folder.
    fs::current_path(dir);
    UnitFileNames n;
    ASSERT_TRUE(unit_file_names("/dev/ttyUSB0", n));
    // Only the last part of a device path goes into the name, as its slashes would lead into other
    // folders.
    EXPECT_EQ(n.log, "pressforge-fleet-ttyUSB0.log");
    // Any one of the three taken moves all three on.
    std::ofstream("pressforge-fleet-COM1.trace.txt") << "x";
    // The link leads nowhere, so a test that follows it would call the name free. It must count as
    // taken.
    fs::create_symlink("nowhere", "pressforge-fleet-COM1-2.report.json");
    ASSERT_TRUE(unit_file_names("COM1", n));
    // The trace file blocks the plain name and the link blocks -2, so all three names move on to
    // -3.
    EXPECT_EQ(n.log, "pressforge-fleet-COM1-3.log");
    EXPECT_EQ(n.trace, "pressforge-fleet-COM1-3.trace.txt");
    EXPECT_EQ(file_name_part("a b:c"), "a_b_c");
    // The test leaves the folder before it is removed.
    fs::current_path(was);
    fs::remove_all(dir);
}

// All runs share the current folder, so two of them unpacking a package there would write the same
// files.
TEST(FleetFiles, RunsThatWouldUnpackIntoTheSameFilesAreRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* file;  // in the folder, besides fw.BIN
        const char* image;
        const char* conflict;  // null: none
    };
    // A .pkg file in the folder is a conflict even with an image named, whereas an .nff file is
    // one only when no image is named. As the image itself an .nff is refused, in either case of
    // letters for the folder file and the image alike.
    const Case cases[] = {
        {nullptr, "fw.BIN", nullptr},
        {nullptr, "", nullptr},
        {"r.pkg", "fw.BIN", "r.pkg would be unpacked by every run"},
        {nullptr, "fw.nff", "is a package"},
        {"p.NFF", "fw.BIN", nullptr},
        {"p.NFF", "", "name the image after --"},
        {nullptr, "Temp.Bin", "is a temporary file"},
    };
    fs::path was = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "-") + " " + c.image);
        fs::path dir = fs::temp_directory_path() / ("pressforge-fleet-folder-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        std::ofstream("fw.BIN") << "x";
        if (c.file) std::ofstream(c.file) << "x";
        FleetOptions o;
        o.image = c.image;
        std::string conflict = shared_folder_conflict(o);
        if (c.conflict) {
            EXPECT_NE(conflict.find(c.conflict), std::string::npos) << conflict;
        } else {
            EXPECT_EQ(conflict, "");
        }
        fs::current_path(was);
        fs::remove_all(dir);
    }
}

// Elapsed time drops the fraction of a second: 798999 ms is 798 whole seconds, thus 13:18.
TEST(FleetTable, ElapsedAndOutcome) {
    EXPECT_EQ(elapsed_text(0), "0:00");
    EXPECT_EQ(elapsed_text(798 * 1000 + 999), "13:18");
    FleetUnit u;
    u.label = "COM3";
    u.status = 1;
    // A unit with neither a child nor a failure text is told as not started. Once failure is set,
    // its text takes over.
    EXPECT_EQ(unit_outcome(u), "FAILED: not started");
    u.failure = "not started: no free name for its log file";
    // The row holds a pointer to the unit, so the unit has to outlive it.
    EXPECT_EQ(change_line(FleetRow{&u}, 0), "COM3: FAILED after 0:00: not started: no free name for its log file");
}
}  // namespace
