/*
 * Runs the program from its command line to its exit status against a simulated console and checks
 * the messages, the key waits and the closing question. ask_flash_another does not return: it
 * throws RunEnd with the exit status or PassRestart for another pass. ClosingQuestion catches
 * these itself, while TwoPasses lets run_program handle them and passes usb_unit_flashed in place
 * of the USB search. Tests that make their own SimPlatform must set the fixture's one back before
 * going on.
 */
#include "run/run_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/closing_question.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "sim_fixture.h"

namespace {
// No unit was found, so nothing was flashed: a failure for a script.
constexpr int NOTHING_FOUND = 1;
const char BANNER[] = "Binary Image Flash Utility V27.18 using USB DLL/LIB V101\n";
const char NOT_FOUND[] = "ERROR!\a Didn't find any Corvanta Products!\n";
const char EXIT_PROMPT[] = "Press any key to exit...............";
const char USAGE_FIRST[] = "Syntax: Pressforge.exe [-Px] [-Sx] [-Yx] [-B] [-T] [-F] [-G] [-R] [-K] [-Z]...\n";
const char USAGE_LAST[] = "       filename for the binary file to download\n";
const char SIXTY_FOUR[] = "Detected a 64 bit OS...\n";

using RunLoop = SimRun;

TEST_F(RunLoop, BannerFirstAndSixtyFourBitNoteOnlyWhenTheCheckSaysSo) {
    for (bool is_64bit : {false, true}) {
        // A new platform for each round starts with an empty console, so the banner can be looked
        // for at position 0.
        SimPlatform fresh;
        set_platform(&fresh);
        fresh.reports_64bit = is_64bit;
        std::vector<std::string> args{"Pressforge.exe", "-P0", "-K"};
        EXPECT_EQ(run_program(args), NOTHING_FOUND);
        const std::string& out = fresh.console.out();
        EXPECT_EQ(out.rfind(BANNER, 0), 0u) << out;
        EXPECT_EQ(out.find(SIXTY_FOUR) != std::string::npos, is_64bit) << out;
    }
    // The platform is set by pointer and the last local one has just been destroyed. Without this
    // line, later code would reach through a dangling pointer.
    set_platform(&sim);
}

TEST_F(RunLoop, NoSerialSearchReportsNothingFoundAndWaitsForOneKey) {
    sim.console.type("x");
    EXPECT_EQ(run({"-P0"}), NOTHING_FOUND);
    std::string tail = std::string(NOT_FOUND) + EXIT_PROMPT;
    ASSERT_GE(out().size(), tail.size());
    // Comparing the end of the output shows that nothing is printed after the prompt.
    EXPECT_EQ(out().substr(out().size() - tail.size()), tail);
    EXPECT_EQ(sim.console.keys_read(), 1);
    EXPECT_EQ(sim.console.input_left(), 0u);
    EXPECT_EQ(out().find("Looking For Corvanta Products in USB"), std::string::npos);
    // -P0 must keep the program from opening a serial port at all, not just from finding a unit
    // there.
    EXPECT_TRUE(sim.serial_open_attempts().empty());
}

TEST_F(RunLoop, PromptsOffSkipsTheKeyWait) {
    EXPECT_EQ(run({"-P0", "-K"}), NOTHING_FOUND);
    EXPECT_EQ(out().find(EXIT_PROMPT), std::string::npos);
    EXPECT_EQ(sim.console.keys_read(), 0);
    EXPECT_NE(out().find(NOT_FOUND), std::string::npos);
}

// Nothing is typed, so the wait meets the end of input at once. One read is all that is allowed: a
// loop waiting for a key would never end in a script.
TEST_F(RunLoop, KeyWaitAtEndOfInputEndsTheRun) {
    EXPECT_EQ(run({"-P0"}), NOTHING_FOUND);
    EXPECT_EQ(sim.console.reads_at_end(), 1);
}

TEST_F(RunLoop, WithoutPortTheUsbPhaseRunsThenTheDefaultPorts) {
    EXPECT_EQ(run({"-K"}), NOTHING_FOUND);
    const std::string& o = out();
    size_t usb = o.find("First, Looking For Corvanta Products in USB ports...\n");
    size_t none = o.find("Didn't find any Corvanta Products in USB ports\n");
    size_t serial = o.find("Searching for Corvanta Products in Com Ports...\n");
    ASSERT_NE(usb, std::string::npos);
    ASSERT_NE(none, std::string::npos);
    ASSERT_NE(serial, std::string::npos);
    // Finding the texts is not enough: USB has to be searched and reported empty before the serial
    // search begins.
    EXPECT_LT(usb, none);
    EXPECT_LT(none, serial);
}

TEST_F(RunLoop, UnrecognisedOptionsPrintTheUsageWaitForALineAndFail) {
    struct Case {
        const char* option;
        int status;  // only asking for help is a normal end
    };
    // A lone dash or slash and a digit after a slash are refused like an unknown letter. The
    // program prints the same usage text for all of them, and only the status differs.
    const Case cases[] = {{"-X", 1}, {"-", 1}, {"/1", 1}, {"/", 1}, {"-a", 1}, {"-?", 0}, {"/?", 0}};
    for (const auto& [option, status] : cases) {
        SimPlatform fresh;
        set_platform(&fresh);
        // The usage text waits for a line even though -K comes first and turns the other prompts
        // off. The check for input left over shows that this line was read.
        fresh.console.type("\n");
        std::vector<std::string> args{"Pressforge.exe", "-K", option, "-P0"};
        EXPECT_EQ(run_program(args), status) << option;
        const std::string& o = fresh.console.out();
        size_t first = o.find(USAGE_FIRST);
        EXPECT_NE(first, std::string::npos) << option;
        EXPECT_EQ(o.substr(o.size() - std::string(USAGE_LAST).size()), USAGE_LAST) << option;
        EXPECT_EQ(fresh.console.input_left(), 0u) << option;
        EXPECT_EQ(o.find(NOT_FOUND), std::string::npos) << "arguments after the option are not looked at";
    }
    set_platform(&sim);
}

TEST_F(RunLoop, UsageTextByteForByte) {
    sim.console.type("\n");
    EXPECT_EQ(run({"-?"}), 0);
    // The banner comes first and is cut off here. If the usage text were missing, substr would
    // throw and the test would fail.
    std::string usage = out().substr(out().find(USAGE_FIRST));
    EXPECT_EQ(usage,
              "Syntax: Pressforge.exe [-Px] [-Sx] [-Yx] [-B] [-T] [-F] [-G] [-R] [-K] [-Z]...\n"
              "\t\t[-Mx] [-U[M[A]]] [-I] [-Dx] [-E] [filename]\n\n"
              "where: -Px x is the com port 1 to XX (0 will skip serial)\n"
              "       -Sx x is the baud rate, ie 9600\n"
              "       -Yx x is the parity, 0-4=no,odd,even,mark,space\n"
              "       -B to ask which Bix file to download\n"
              "       -T to ask which Template file to download\n"
              "       -F to ask which Font file to download\n"
              "       -G to ask which BMP file to download\n"
              "       -R Don't save CRC value in Flash\n"
              "       -K Don't prompt for press any key\n"
              "       -Z Don't prompt for different detected printer model\n"
              "       -Mx x is the phone number to dial\n"
              "       -U This unit is an Vorne Board\n"
              "       -UM This unit is an Vorne Board, in a Multi Drop configuration\n"
              "       -UMx This unit is an Vorne Board, Specify Address 1 to 32\n"
              "             (x=0 to broadcast)\n"
              "       -Ix To a specific Printer ID number\n"
              "       -Dx Specify the USB Device address # 0 to 32, when multiple USB devices\n"
              "       -E Don't delete the files after unpacking\n"
              "       filename for the binary file to download\n");
}

TEST_F(RunLoop, TextValuesThatDoNotFitAreRefused) {
    struct Case {
        std::string argument;
        const char* message_part;
    };
    // Each value is one character over its limit: 128 for 127, 10 for 9 and 64 for 63. The letters
    // of the option itself do not count.
    const Case cases[] = {
        {std::string(128, 'a'), "The image file name is longer than 127 characters"},
        {"-I" + std::string(10, '1'), "The printer ID (-I) is longer than 9 characters"},
        {"-M" + std::string(64, '5'), "The phone number (-M) is longer than 63 characters"},
    };
    for (const Case& c : cases) {
        SimPlatform fresh;
        set_platform(&fresh);
        std::vector<std::string> args{"Pressforge.exe", "-P0", c.argument};
        EXPECT_EQ(run_program(args), 1) << c.argument;
        EXPECT_NE(fresh.console.out().find(c.message_part), std::string::npos) << fresh.console.out();
    }
    set_platform(&sim);
}

// The closing question after a USB flash.
class ClosingQuestion : public SimRun {
protected:
    // These tests call ask_flash_another directly rather than through run_program, so the run
    // state has to be reset here. The four files stand for what unpacking leaves behind.
    void SetUp() override {
        SimRun::SetUp();
        reset_run_state();
        for (const char* name : {"temp.bin", "temp.fbl", "temp.gds", "temp.igt"}) write_file(name, "x");
    }
    // True only while all four files exist; a single missing one gives false.
    bool temp_files_left() const {
        for (const char* name : {"temp.bin", "temp.fbl", "temp.gds", "temp.igt"}) {
            if (!file_exists(name)) return false;
        }
        return true;
    }
    // The status the run ended with, or -1 when the operator asked for another pass.
    int answer(const std::string& typed) {
        sim.console.type(typed);
        try {
            ask_flash_another();
        } catch (const RunEnd& end) {
            return end.status;
        } catch (const PassRestart&) {
            return -1;
        }
        ADD_FAILURE() << "ask_flash_another returned";
        return -2;
    }
};

struct ClosingAnswer {
    const char* typed;
    int result;  // exit status, or -1 for another pass
    bool temp_files_stay;
};

// GoogleTest finds this function through the type's namespace and uses it to show the parameter.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ClosingAnswer& c, std::ostream* os) {
    *os << '"' << ::testing::PrintToString(std::string(c.typed)) << '"';
}

// Joins the prepared run state and files with the table of answers, so each row starts from a new
// set of files.
class ClosingAnswers : public ClosingQuestion, public ::testing::WithParamInterface<ClosingAnswer> {};

TEST_P(ClosingAnswers, DecideBetweenEndingAndAnotherPass) {
    const ClosingAnswer& c = GetParam();
    EXPECT_EQ(answer(c.typed), c.result);
    EXPECT_EQ(temp_files_left(), c.temp_files_stay);
    EXPECT_NE(out().find("Pressforge DONE!\nDo you want to Flash another Unit? (Y)es or (N)o -> "), std::string::npos);
    EXPECT_EQ(sim.console.input_left(), 0u) << "the rest of the line is read";
}

// The first letter decides, in either case: "nope" counts as no and "Yes please" as yes. An empty
// line also ends the run, but unlike a no it leaves the temporary files in place.
INSTANTIATE_TEST_SUITE_P(Table, ClosingAnswers,
                         ::testing::Values(ClosingAnswer{"\n", 0, true},
                                           ClosingAnswer{"", 0, true},  // end of input: nothing deleted
                                           ClosingAnswer{"N\n", 0, false}, ClosingAnswer{"nope\n", 0, false},
                                           ClosingAnswer{"y\n", -1, true}, ClosingAnswer{"Yes please\n", -1, true}));

// With prompts off, the run ends as if the answer had been no: status 0 and the files deleted.
TEST_F(ClosingQuestion, PromptsOffDeletesTemporaryFilesWithoutAsking) {
    run_state().options.prompts_enabled = false;
    EXPECT_EQ(answer(""), 0);
    EXPECT_FALSE(file_exists("temp.bin"));
    EXPECT_EQ(out().find("Do you want"), std::string::npos);
}

}  // namespace

namespace {
TEST_F(ClosingQuestion, AFailedDownloadOfAnEarlierPassStillFailsTheRun) {
    // reset_pass_fields must leave this flag alone. It belongs to the whole run, so one failed
    // unit gives status 1 even when a later unit goes well.
    run_state().download_failed = true;
    reset_pass_fields(run_state());  // the operator asked for another unit, which went well
    EXPECT_EQ(answer("\n"), 1);
}
}  // namespace

namespace {
// Until the USB road is built, this stands in for its search: it "flashes" a unit,
// notes what the pass looked like, leaves stale state behind for the next pass to
// reset, and asks the closing question as the search does after its last unit.
struct PassSeen {
    std::string image_path, temp_bin;
    bool template_there = false;
    uint32_t baud_rate = 0;
    int units_flashed = 0;
    bool unit_done = false, tag_reply_unit = false, image_is_igt = false;
};
// Kept outside the fixture because usb_unit_flashed is handed over as a plain function and has no
// object to write to. TwoPasses::SetUp empties it.
std::vector<PassSeen> passes_seen;

// The search goes on one character after each match, so overlapping matches would be counted too.
size_t count_in(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A file that does not exist reads as an empty string, which then fails the comparison with the
// expected contents.
std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The notes are taken before the fields are spoiled, so they show what the pass itself prepared.
// The question comes last, since it leaves by an exception and nothing after it would run.
void usb_unit_flashed() {
    RunState& rs = run_state();
    passes_seen.push_back({rs.image_path, read_file("temp.bin"), std::ifstream("a.tpl").good(), rs.options.baud_rate,
                           rs.units_flashed, rs.unit_done, rs.unit.tag_reply, rs.image_is_igt});
    rs.units_flashed = 5;
    rs.unit_done = rs.unit.tag_reply = rs.image_is_igt = true;
    rs.options.baud_rate = 1234;
    // With "STALE" in the file, a second pass can see "IMAGE" only if it really unpacked the
    // package again.
    std::ofstream("temp.bin", std::ios::binary) << "STALE";
    ask_flash_another();
}

// A version 3 package holding the image "IMAGE" and no loader.
std::string package_holding_image() {
    constexpr size_t HEADER = 95;
    std::string p(HEADER, '\0');
    p[0] = 3;
    p[1] = static_cast<char>(HEADER);
    p[13] = static_cast<char>(HEADER);
    p[17] = 5;
    return p + "IMAGE";
}

// An entry is the name, the length in decimal and the data, each closed by CR LF. For a.tpl with
// "abc" that is "a.tpl\r\n3\r\nabc\r\n", where the length leaves out the last CR LF.
std::string archive_entry(const std::string& name, const std::string& data) {
    return name + "\r\n" + std::to_string(data.size()) + "\r\n" + data + "\r\n";
}

class TwoPasses : public SimRun {
protected:
    void SetUp() override {
        SimRun::SetUp();
        passes_seen.clear();
        write_file("p.NFF", package_holding_image());
        // No command line here names this archive; the program has to find it in the working
        // directory by itself.
        write_file("r.pkg", archive_entry("a.tpl", "abc"));
    }
};

TEST_F(TwoPasses, AYesStartsAPassThatReadsTheCommandLineAgainAndUnpacksAgain) {
    // The first line answers the question of pass one and the second that of pass two, so exactly
    // two passes are expected.
    sim.console.type("y\nn\n");
    EXPECT_EQ(run_program({"Pressforge.exe", "-S9600", "p.NFF"}, usb_unit_flashed), 0);

    ASSERT_EQ(passes_seen.size(), 2u);
    for (const PassSeen& p : passes_seen) {
        EXPECT_EQ(p.image_path, "temp.bin");
        EXPECT_EQ(p.temp_bin, "IMAGE") << "the package is unpacked anew in every pass";
        EXPECT_TRUE(p.template_there) << "and so is the archive";
        // usb_unit_flashed left 1234 behind, so 9600 can only come from reading -S9600 again.
        EXPECT_EQ(p.baud_rate, 9600u) << "the command line is read again";
        EXPECT_EQ(p.units_flashed, 0);
        EXPECT_FALSE(p.unit_done || p.tag_reply_unit || p.image_is_igt) << "the per-pass fields start afresh";
    }
    EXPECT_EQ(count_in(out(), "Unpacking p.NFF...\n"), 2u);
    EXPECT_EQ(count_in(out(), "Do you want to Flash another Unit? (Y)es or (N)o -> "), 2u);
    EXPECT_FALSE(file_exists("temp.bin")) << "N deletes the temporary files";
    EXPECT_FALSE(file_exists("a.tpl")) << "each closing question deletes what the archive wrote";
    EXPECT_TRUE(file_exists("p.NFF") && file_exists("r.pkg"));
}

// Two rules act separately: -E keeps what the archive wrote, while the answer decides about
// temp.bin. Hence the last case keeps a.tpl and still loses temp.bin.
TEST_F(TwoPasses, TheClosingQuestionDeletesTheUnpackedFilesUnlessKept) {
    struct Case {
        const char* typed;
        bool keep;  // -E
        bool template_stays, temp_stays;
    };
    const Case cases[] = {
        {"n\n", false, false, false},
        {"\n", false, false, true},  // an empty answer leaves the temporary files
        {"n\n", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typed << c.keep);
        SimPlatform fresh;
        set_platform(&fresh);
        fresh.console.type(c.typed);
        std::vector<std::string> args{"Pressforge.exe", "p.NFF"};
        if (c.keep) args.push_back("-E");
        EXPECT_EQ(run_program(args, usb_unit_flashed), 0);
        // Set back inside the loop, while the local platform still exists, because it is destroyed
        // at the end of the round.
        set_platform(&sim);
        EXPECT_EQ(file_exists("a.tpl"), c.template_stays);
        EXPECT_EQ(file_exists("temp.bin"), c.temp_stays);
        std::error_code ec;
        // The next case must not find files from this one. The error code form of remove does not
        // throw, and a file that is already gone is fine here.
        std::filesystem::remove(dir / "a.tpl", ec);
        std::filesystem::remove(dir / "temp.bin", ec);
    }
}
}  // namespace
