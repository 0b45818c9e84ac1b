// The wire transcript a run writes when PRESSFORGE_TRACE names a file: it names
// what went to the unit in the order the unit saw it, ends with how the run
// ended, and never takes the place of a file that is there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "download/printer_commands.h"
#include "ezusb_chip.h"
#include "link/link.h"
#include "platform/trace.h"
#include "serial_flow.h"
#include "test_images.h"
#include "usb/usb_devices.h"
#include "usb/usb_driver_requests.h"
#include "usb_pipe_device.h"
#include "usb_printer_front.h"

namespace {
constexpr unsigned PORT = 1;  // COM1, the first port of -P2
constexpr int FAILED = 1;
// A bare name, so the transcript lands in the working directory. The tests read it back under dir,
// so the run has to work in that directory.
constexpr const char* TRACE_FILE = "trace.txt";

// Sets the variable for one scope. The destructor also runs when an ASSERT returns early, so no
// later test in this process starts with tracing on. It unsets the variable and does not restore
// an earlier value.
class TraceVariable {
public:
    explicit TraceVariable(const char* file) { setenv(TRACE_ENVIRONMENT_VARIABLE, file, 1); }
    ~TraceVariable() { unsetenv(TRACE_ENVIRONMENT_VARIABLE); }
};

// One row of the transcript. The text is the whole row; direction and meaning stay empty when the
// row has no arrow or no bar, as in the header rows that start with "# ".
struct TraceLine {
    std::string direction;
    std::string meaning;
    std::string text;
};

// "<ms> ms  <link>  <dir>  <bytes>  | <meaning>"
std::vector<TraceLine> read_trace(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector, not an error, so callers check for that
    // before they use back() or an index.
    std::ifstream in(path);
    std::vector<TraceLine> lines;
    for (std::string row; std::getline(in, row);) {
        TraceLine t;
        t.text = row;
        // The blanks around each mark are part of the search, and substr(1, 2) takes them off
        // again: " -> " is stored as "->". The loop does not stop at a match, so in a row with two
        // marks the later one in this list wins.
        for (const char* d : {" -> ", " <- ", " -- "}) {
            if (row.find(d) != std::string::npos) t.direction = std::string(d).substr(1, 2);
        }
        // The row is split at its first bar, and the rest is kept whole: "1D 0F  | checksum query"
        // gives "checksum query".
        size_t bar = row.find("| ");
        if (bar != std::string::npos) t.meaning = row.substr(bar + 2);
        lines.push_back(t);
    }
    return lines;
}

// The name the transcript gives a command the unit logged.
std::string meaning_of(const LoggedCommand& c) {
    // These strings have to match the transcript's wording, since the tests compare them as text.
    // A command without a case here keeps its logged name, and then counts as missing unless the
    // transcript uses that same name.
    if (c.name == "enter_download") return "enter download mode";
    if (c.name == "select_page") {
        char text[32];
        // The page number is the third byte of the command, so a page of 0xB0 gives "select page
        // 0xB0". With at(), a shorter command throws and does not read past its end.
        std::snprintf(text, sizeof text, "select page 0x%02X", c.bytes.at(2));
        return text;
    }
    if (c.name == "erase") return "erase";
    if (c.name == "query_checksum") return "checksum query";
    if (c.name == "write") return "write";
    if (c.name == "leave_download") return "leave download mode";
    return c.name;
}

// rfind with position 0 matches only at the start, so "write 0x2000, 2 bytes" is a command and a
// console line that mentions a write is not.
bool names_a_command(const std::string& meaning) {
    for (const char* name :
         {"enter download mode", "select page", "erase", "checksum query", "write", "leave download mode"}) {
        if (meaning.rfind(name, 0) == 0) return true;
    }
    return false;
}

// Writes go under several names (the boot, a bank's block, a record): the log knows only "write".
std::string command_kind(const std::string& meaning) {
    // "write 0x2000, 2 bytes" becomes "write", while "select page 0xB0" keeps its number, so pages
    // are still compared one by one.
    return meaning.rfind("write", 0) == 0 ? "write" : meaning;
}

using Transcript = SerialFlow;

TEST_F(Transcript, AWholeFxFlashNamesEveryCommandTheUnitReceivedInOrder) {
    write_file("IMAGE.BIN", text(fx_image(2)));
    auto unit = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
    sim.attach_serial(PORT, unit);
    TraceVariable trace(TRACE_FILE);

    EXPECT_EQ(run_checked({"-P2", "-K", "IMAGE.BIN"}), 0) << out();

    std::vector<std::string> sent;
    std::vector<TraceLine> lines = read_trace(dir / TRACE_FILE);
    for (const TraceLine& t : lines) {
        // Only rows sent to the unit that name a command are kept. Replies, notes and other sends
        // would have no partner in the unit's log.
        if (t.direction == "->" && names_a_command(t.meaning)) sent.push_back(command_kind(t.meaning));
    }
    std::vector<std::string> logged;
    for (const LoggedCommand& c : unit->log()) logged.push_back(meaning_of(c));
    // With an empty log the matching loop below would pass without checking anything.
    ASSERT_GT(logged.size(), 10u);
    // Each command the unit logged is named in the transcript, in order; bytes it could not
    // hear (the wrong rate, a restart) are there too, the others in between.
    std::string trace_text;
    for (const TraceLine& t : lines) trace_text += t.text + "\n";
    // This index only moves forward, so each logged command needs a row of its own after the one
    // before it. With sent {enter, enter, select} and logged {enter, select}, the first takes row
    // 0, the second skips row 1 and takes row 2.
    size_t at = 0;
    for (const std::string& name : logged) {
        while (at < sent.size() && sent[at] != name) ++at;
        ASSERT_LT(at, sent.size()) << name << " is not in the transcript\n" << trace_text;
        ++at;
    }
    // Once in download mode at its rate the unit hears every command.
    auto first_page = [](const std::vector<std::string>& v) {
        return std::find_if(v.begin(), v.end(), [](const std::string& m) { return m.rfind("select page", 0) == 0; });
    };
    // From the first page select on, the two lists must be equal, with no extra rows skipped. The
    // lambda takes a const vector and so returns a const iterator, which is why the end is cend().
    EXPECT_EQ(std::vector<std::string>(first_page(sent), sent.cend()),
              std::vector<std::string>(first_page(logged), logged.cend()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().meaning, "run ends with status 0");
    // Lines name their link and rate, and a whole block shows cut to its edges.
    EXPECT_NE(lines[lines.size() / 2].text.find("COM1 57600/N"), std::string::npos) << lines[lines.size() / 2].text;
    // Set once a single row shows both marks, the gap in the bytes and the closing byte count.
    // Finding them on two different rows does not count.
    bool cut_block = false;
    for (const TraceLine& t : lines)
        cut_block |= t.text.find(" .. ") != std::string::npos && t.text.find(" bytes)") != std::string::npos;
    EXPECT_TRUE(cut_block);
}

TEST_F(Transcript, AFailedRunEndsWithTheFailureAndItsRetries) {
    write_file("IMAGE.BIN", text(fx_image(1)));
    auto unit = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
    // The NAK is aimed at the write to page 0xA2 at 0x2000. That is the two-byte write looked for
    // below, and refusing it makes the whole run fail.
    unit->add_fault({"write", FaultKind::NAK, 0, 0xA2, 0x2000});
    sim.attach_serial(PORT, unit);
    TraceVariable trace(TRACE_FILE);

    EXPECT_EQ(run_checked({"-P2", "-K", "IMAGE.BIN"}), FAILED);

    std::vector<TraceLine> lines = read_trace(dir / TRACE_FILE);
    ASSERT_FALSE(lines.empty());
    // Only the start is compared, as the row may go on with details that this test does not fix.
    EXPECT_EQ(lines.back().meaning.rfind("run failed with status 1", 0), 0u) << lines.back().text;
    std::ostringstream all;
    for (const TraceLine& t : lines) all << t.text << "\n";
    // The leading bar ties each text to the start of a meaning, and the line break after the
    // console message shows that the row ends there.
    EXPECT_NE(all.str().find("| write 0x2000, 2 bytes"), std::string::npos) << all.str();
    EXPECT_NE(all.str().find("| console: Error clearing LRC\n"), std::string::npos) << all.str();
    EXPECT_NE(all.str().find("time-out after"), std::string::npos) << all.str();
}

TEST_F(Transcript, UsbTransfersAreTracedUnderTheDevicesIdentity) {
    // The vendor and product numbers in this record are what the rows must show, in lower case:
    // VID_0F0F&PID_6FFF becomes "USB 0f0f:6fff".
    auto device = std::make_shared<UsbPipeDevice>(sim.clock, UsbDeviceRecord{"USB\\VID_0F0F&PID_6FFF", "usb-1", 1, 1});
    sim.attach_usb(device);
    {
        // The variable is declared before the session, so it is set when the session starts and
        // still set when it ends, as destruction runs in reverse. The block closes before the file
        // is read back, so the transcript is complete by then.
        TraceVariable variable(TRACE_FILE);
        TraceSession trace;
        std::vector<UsbDeviceRecord> listed;
        ASSERT_EQ(platform().usb_list(UsbInterfaceClass::PRINTER, listed), UsbListStatus::LISTED);
        UsbOpenResult opened = platform().usb_open(UsbDriver::PRINTER_CLASS, "usb-1");
        ASSERT_TRUE(opened.handle);
        use_usb_link();
        // query_checksum takes no handle: it reaches the unit through the run state, so the opened
        // handle has to be moved there first.
        run_state().usb_unit = std::move(opened.handle);
        // The reply is due at 9000 ms. The first query gives up after 8000 ms, and the second,
        // sent then, receives it. After the ACK comes the low byte, so 0x34 0x12 reads as 0x1234.
        device->queue_in({ACK, 0x34, 0x12}, 9000);  // too late for the first of two queries

        EXPECT_EQ(query_checksum(), 0x1234);
        // Releasing the handle inside the block puts the close into the transcript while the
        // session is still open.
        run_state().usb_unit.reset();
    }
    std::vector<std::string> said;
    for (const TraceLine& t : read_trace(dir / TRACE_FILE)) {
        // Header rows are left out, and the time stamp is cut off up to and including " ms  ",
        // which is five characters, so the comparison does not depend on when a row was written.
        if (t.text.rfind("# ", 0) != 0) said.push_back(t.text.substr(t.text.find(" ms  ") + 5));
    }
    const std::vector<std::string> expected = {
        "USB 0f0f:6fff    --  | open through the printer class driver",
        "USB 0f0f:6fff    ->  1D 0F  | checksum query",
        "USB 0f0f:6fff    <-  | time-out after 8000 ms",
        "USB 0f0f:6fff    --  | retry: no valid checksum reply",
        "USB 0f0f:6fff    ->  1D 0F  | checksum query",
        "USB 0f0f:6fff    <-  06 34 12",
        "USB 0f0f:6fff    --  | close",
    };
    EXPECT_EQ(said, expected);
}

TEST_F(Transcript, ALoaderBringUpNamesEachDriverRequest) {
    sim.usb.plug(std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x1002));
    {
        TraceVariable variable(TRACE_FILE);
        TraceSession trace;
        UsbHandle* h = usb_open_device(0x0547, 0x1002, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(ezusb_load_firmware(h, false, LOADER_ASK_DEVICE), 0);
        // Closed before the session goes out of scope, so the handle does not outlive the trace.
        usb_close_device(h);
    }
    std::vector<std::string> meanings;
    for (const TraceLine& t : read_trace(dir / TRACE_FILE)) {
        // Notes marked "--" and rows of other links are dropped, which leaves the requests that
        // went over this device's link, in either direction.
        if (t.direction != "--" && t.text.find("USB 0547:1002") != std::string::npos) meanings.push_back(t.meaning);
    }
    // The order matters: the 8051 is held before the loader goes into memory and released only
    // afterwards. Hold and release both go to 0x7F92, so only their names tell them apart.
    const std::vector<std::string> expected = {
        "chip query: vendor request 0xA2 value 0x0007",   "chip prepare: vendor request 0xA2 value 0x2000",
        "8051 hold: vendor request 0xA0 value 0x7F92",    "loader download: memory download at 0x0000",
        "8051 release: vendor request 0xA0 value 0x7F92",
    };
    EXPECT_EQ(meanings, expected);
}

TEST_F(Transcript, ANameThatIsTakenGivesTheNextFreeOneAndANameElsewhereNone) {
    struct Case {
        const char* name;
        const char* variable;
        // Puts whatever takes the name in place before the run; it is given the path of trace.txt
        // in the test's directory.
        std::function<void(const std::filesystem::path&)> make;
        const char* said;     // on standard error
        const char* written;  // where the transcript went; null for none
    };
    // A name counts as taken whether a file, a link to nothing or a directory holds it, and the
    // numbering starts at 2. Names with a folder in them get no transcript at all, rather than one
    // in some other place.
    const Case cases[] = {
        {"a file", TRACE_FILE, [](const std::filesystem::path& p) { std::ofstream(p) << "kept"; },
         "Trace file trace.txt exists already: the transcript goes to trace-2.txt\n", "trace-2.txt"},
        {"a dangling link", TRACE_FILE,
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("elsewhere", p); },
         "Trace file trace.txt exists already: the transcript goes to trace-2.txt\n", "trace-2.txt"},
        {"a directory and the next name", TRACE_FILE,
         [](const std::filesystem::path& p) {
             std::filesystem::create_directory(p);
             std::ofstream(p.parent_path() / "trace-2.txt") << "kept";
         },
         "Trace file trace.txt exists already: the transcript goes to trace-3.txt\n", "trace-3.txt"},
        {"a folder's file", "sub/trace.txt", [](const std::filesystem::path&) {},
         "Trace file sub/trace.txt is not a file name of the working directory: no transcript is written\n", nullptr},
        {"an absolute path", "/tmp/trace.txt", [](const std::filesystem::path&) {},
         "Trace file /tmp/trace.txt is not a file name of the working directory: no transcript is written\n", nullptr},
    };
    write_file("IMAGE.BIN", text(fx_image(1)));
    std::filesystem::create_directory(dir / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path path = dir / TRACE_FILE;
        c.make(path);
        // A new platform for each case, so that its error output holds only what this run said.
        SimPlatform fresh;
        fresh.attach_serial(PORT, std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600));
        TraceVariable trace(c.variable);

        // The status is 0 in the last two cases too: a transcript that cannot be written does not
        // stop the flash.
        EXPECT_EQ(run_on(fresh, {"-P2", "-K", "IMAGE.BIN"}), 0);

        EXPECT_NE(fresh.console.err().find(c.said), std::string::npos) << fresh.console.err();
        // This file would appear if the run had written through the dangling link.
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
        EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "trace.txt"));
        for (const char* kept : {TRACE_FILE, "trace-2.txt"}) {
            // Skips names that are no regular file and the transcript itself; what is left was put
            // there by make and must still read "kept". In the first case trace.txt is checked and
            // trace-2.txt skipped. The null test comes first because a string cannot be compared
            // with a null pointer.
            if (!std::filesystem::is_regular_file(dir / kept) || (c.written && c.written == std::string(kept)))
                continue;
            std::ifstream in(dir / kept);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept") << kept;
        }
        if (c.written) {
            std::vector<TraceLine> lines = read_trace(dir / c.written);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().meaning, "run ends with status 0");
        }
        // remove_all also takes directories, does not mind a missing name, and removes a link
        // without following it, so the next case starts with all three names free.
        for (const char* made : {TRACE_FILE, "trace-2.txt", "trace-3.txt"}) std::filesystem::remove_all(dir / made);
    }
}

// What support reads first: the header, an ASCII column beside the bytes, and
// the empty reads of a drain or a poll folded into one line with their count.
TEST_F(Transcript, OpensWithAHeaderShowsTextAndFoldsEmptyReads) {
    write_file("IMAGE.BIN", text(fx_image(2)));
    // Resource files beside the image give the run more to send than the flash, so the check that
    // every send is named covers them too.
    write_file("logo.pcx", "not much of a picture");
    write_file("form.tpl", "^T|hello|^\n");
    sim.attach_serial(PORT, std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600));
    TraceVariable trace(TRACE_FILE);

    EXPECT_EQ(run_checked({"-P2", "-K", "IMAGE.BIN"}), 0) << out();

    std::vector<TraceLine> lines = read_trace(dir / TRACE_FILE);
    // Guards the fixed indexes 0 to 4 used for the header rows.
    ASSERT_GT(lines.size(), 5u);
    // Rows whose content changes between builds, days or machines are compared by their start
    // only; the arguments and the working directory are known here and compared in full.
    EXPECT_EQ(lines[0].text.rfind("# pressforge ", 0), 0u) << lines[0].text;
    EXPECT_EQ(lines[1].text, "# arguments: -P2 -K IMAGE.BIN");
    EXPECT_EQ(lines[2].text.rfind("# date: ", 0), 0u);
    EXPECT_EQ(lines[3].text.rfind("# platform: ", 0), 0u);
    EXPECT_EQ(lines[4].text, "# working directory: " + std::filesystem::current_path().string());
    std::string all;
    for (const TraceLine& t : lines) all += t.text + "\n";
    EXPECT_NE(all.find("| image IMAGE.BIN of "), std::string::npos) << all;
    EXPECT_NE(all.find("with a seed of 0x1234"), std::string::npos);
    // The identification query's tag text shows as text.
    EXPECT_NE(all.find("[.<NXV/>]"), std::string::npos) << all;
    EXPECT_NE(all.find("times in a row, the last at"), std::string::npos) << all;
    // Every send is named, those of the search and the resources too.
    for (const TraceLine& t : lines) {
        if (t.direction == "->") {
            EXPECT_FALSE(t.meaning.empty()) << t.text;
        }
    }
    // No two lines in a row are the same empty read.
    for (size_t i = 1; i < lines.size(); ++i) {
        // Cuts off the time stamp, since two repeats of the same empty read would differ in
        // nothing else.
        auto tail = [](const std::string& t) { return t.substr(t.find(" ms ") + 4); };
        // An empty read has its bar straight after the arrow and no bracketed text column.
        // Starting at row 1 makes sure that there is a row before it.
        if (lines[i].direction == "<-" && lines[i].text.find("  [") == std::string::npos &&
            lines[i].text.find("<-  |") != std::string::npos) {
            EXPECT_NE(tail(lines[i].text), tail(lines[i - 1].text)) << lines[i].text;
        }
    }
}
}  // namespace

namespace {
TEST_F(Transcript, EverySendOfAUsbFlashIsNamed) {
    constexpr uint16_t KESTRAVO_DSP = 0x1001;
    write_file("IMAGE.BIN", text(dsp_image(1)));
    write_file("logo.pcx", "not much of a picture");
    // Only a USB unit is attached and the arguments name no port, so the run has to find the unit
    // over USB.
    sim.attach_usb(usb_dsp_printer(sim.clock, KESTRAVO_DSP));
    TraceVariable trace(TRACE_FILE);

    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();

    std::vector<TraceLine> lines = read_trace(dir / TRACE_FILE);
    // Without this, a transcript with hardly any rows would pass the loop below.
    ASSERT_GT(lines.size(), 10u);
    for (const TraceLine& t : lines) {
        if (t.direction == "->") {
            EXPECT_FALSE(t.meaning.empty()) << t.text;
        }
    }
}
}  // namespace
