/*
 * Sends graphics, templates, bitmaps and data files to simulated printers and compares the bytes
 * on the line with what the printer stored. ResourceRun drives whole runs from a command line,
 * ResourceSenders starts from a connected serial line, and UsbResources works over USB pipes. The
 * last two fill the file lists in the shared run state rs() and then call one sender or
 * download_resources. A test that goes through download_resources also sets the have_ flag of each
 * kind it wants sent.
 */
#include "resources/resource_download.h"

#include <gtest/gtest.h>

#include "download_flow.h"
#include "resources/caret_commands.h"
#include "resources/resource_senders.h"
#include "serial_flow.h"
#include "usb/usb_devices.h"
#include "usb_pipe_device.h"
#include "usb_printer_front.h"

namespace {
// This is the serial form. USB carries only the first five bytes, without the closing space, so
// the USB tests compare with slice(ESCAPE, 0, 5).
const std::vector<uint8_t> ESCAPE = {0x1B, 0x5B, 0x5E, 0x5D, 0x1B, 0x20};
constexpr uint32_t SEARCH_BAUD = 19200;

std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}
// The left operand is taken by value, so it is the copy that grows and the caller's vector stays
// as it was. This lets the tests write an expected byte stream as a sum of its parts.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint8_t> times(const std::vector<uint8_t>& bytes, int n) {
    std::vector<uint8_t> all;
    for (int i = 0; i < n; ++i) all = all + bytes;
    return all;
}

// Whole runs: the resources follow the unit the search found.
using ResourceRun = SerialFlow;

// One file or more of each kind lies beside the image, and the command line names none of them.
// The run has to find them, flash first, and then send graphics, templates, bitmaps and data in
// that order.
TEST_F(ResourceRun, ResourcesFollowTheImageKindByKindAtTheSearchRate) {
    auto unit = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, SEARCH_BAUD, 57600);
    sim.attach_serial(1, unit);
    std::vector<uint8_t> image = fx_image(1);
    write_file("IMAGE.BIN", text(image));
    std::vector<uint8_t> a = pattern(100, 3), b = pattern(50, 4), c = pattern(20, 5);
    write_file("a.pcx", text(a));
    write_file("b_x.pcx", text(b));
    write_file("c.pcx", text(c));
    write_file("T.tpl", "one\r\ntwo\r\n");
    // The explicit length 3 is needed because the literal begins with a zero byte, which would
    // otherwise end the string at once. After the 62 header bytes, 00 F0 FF must be stored
    // inverted as FF 0F 00.
    write_file("P.bmp", std::string(62, 'h') + std::string("\x00\xF0\xFF", 3));
    // The zero, 0x1A and 0x0A bytes would be lost or changed if a data file were handled as text,
    // as templates are.
    const std::vector<uint8_t> dat = {0x1B, '@', 0x1D, 'V', 0x00, 0x02, 0x03, 0x1A, 0x0A};
    write_file("D.dat", text(dat));

    EXPECT_EQ(run_checked({"-P2", "-K"}), 0);

    expect_fx_flash(*unit, image);
    const StoredResources& r = unit->firmware().resources;
    EXPECT_EQ(r.graphics_erased, 1);
    // Only b_x.pcx names its own id. a.pcx takes the first free one, D, and c.pcx gets c because
    // counting goes on from b, not because of its file name.
    EXPECT_EQ(r.graphic_order, (std::vector<std::string>{"l|A|F|D|100|", "l|A|F|b|50|", "l|A|F|c|20|"}));
    EXPECT_EQ(r.graphics.at('D'), a);
    EXPECT_EQ(r.graphics.at('b'), b);
    EXPECT_EQ(r.graphics.at('c'), c);
    EXPECT_EQ(r.templates, "one\ntwo\n");
    EXPECT_EQ(r.bitmaps, (std::vector<std::vector<uint8_t>>{{0xFF, 0x0F, 0x00}}));
    EXPECT_EQ(r.bitmaps_saved, 1);
    // This is an ASSERT because the next line takes element 0, which must exist.
    ASSERT_EQ(find_all(*sim.line(1), dat).size(), 1u);
    EXPECT_EQ(sim.line(1)->received()[find_all(*sim.line(1), dat)[0]].baud_rate, SEARCH_BAUD);
    EXPECT_EQ(unit->mode(), PrinterMode::RUN_TIME);

    // In this order, after the image.
    const char* steps[] = {"Done Downloading!\n",
                           "First erase all existing graphics, please wait...\n",
                           "Sending PCX file a.pcx....Done\n",
                           "Sending PCX file b_x.pcx....Done\n",
                           "Sending PCX file c.pcx....Done\n",
                           "Sending Template file T.tpl\none\ntwo\n",
                           "Sending BMP file P.bmp....Done, Now Saving in Flash\n",
                           "Sending DAT file D.dat....Done\n"};
    // Each search starts where the previous step was found, so a step printed too early is missed
    // and the test fails. Searching from the start each time would prove presence but not order.
    size_t at = 0;
    for (const char* step : steps) {
        size_t next = out().find(step, at);
        ASSERT_NE(next, std::string::npos) << step << "\n" << out();
        at = next;
    }
}

// Without an image the run must still search for the unit, because the templates need one to go
// to. It warns, leaves the unit in run time, and ends with status 0.
TEST_F(ResourceRun, TemplatesAloneGoToAUnitThatIsNotFlashed) {
    auto unit = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, SEARCH_BAUD, 57600);
    sim.attach_serial(1, unit);
    write_file("T.tpl", "^X|1|^\r\n");

    EXPECT_EQ(run_checked({"-P2", "-K"}), 0);

    EXPECT_EQ(sim.console.err(), "Warning... No binary image to download!\n");
    EXPECT_TRUE(printed("Found ZMD-3.10X in COM1 at 19200 baud          \n")) << out();
    EXPECT_TRUE(unit->commands("enter_download").empty());
    EXPECT_EQ(unit->firmware().resources.templates, "^X|1|^\n");
    EXPECT_EQ(unit->firmware().resources.template_sessions, 1);
    EXPECT_FALSE(printed("Didn't find any Corvanta Products!\n"));
}

// The senders on their own, over a line that only records.
class ResourceSenders : public DownloadFlow {
protected:
    // The base class must set up the simulator before connect can use it. The search rate is set
    // by hand because no search runs here, and the senders go back to that rate.
    void SetUp() override {
        DownloadFlow::SetUp();
        connect(unit, SEARCH_BAUD);
        rs().search_baud = SEARCH_BAUD;
    }
    const SerialLine& line() const { return *sim.line(PRINTER_PORT); }
    std::vector<size_t> find_all_in(const std::vector<uint8_t>& bytes) const { return find_all(line(), bytes); }
    // Positions from find_all_in index the same received bytes, so a test can step back from a
    // match and look at what went before it.
    std::vector<uint8_t> values_at(size_t at, size_t n) const { return slice(wire_values(line()), at, n); }
    // Member initialisers run when the fixture is constructed, before SetUp, so the printer
    // already exists when SetUp connects it.
    std::shared_ptr<FxPrinter> unit = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, SEARCH_BAUD, 57600);
};

// The order in which the files are added decides the ids. logo.pcx gets D, k_x.pcx names k itself,
// and pic.pcx counts on from there to l.
TEST_F(ResourceSenders, GraphicIdsCountOnFromDOrComeFromTheNameAndAFileIsCutAt64000) {
    std::vector<uint8_t> logo = pattern(10, 1), big = pattern(70000, 2), pic = pattern(5, 3);
    write_file("logo.pcx", text(logo));
    write_file("k_x.pcx", text(big));
    write_file("pic.pcx", text(pic));
    for (const char* name : {"logo.pcx", "k_x.pcx", "pic.pcx"}) rs().pcx_files.add(name);

    send_pcx_files(0, 0);

    const StoredResources& r = unit->firmware().resources;
    EXPECT_EQ(r.graphic_order, (std::vector<std::string>{"l|A|F|D|10|", "l|A|F|k|64000|", "l|A|F|l|5|"}));
    // Of the 70000 bytes only the first 64000 are stored, and the length in the header says 64000
    // too. The printer would otherwise wait for bytes that never come.
    EXPECT_EQ(r.graphics.at('k'), slice(big, 0, 64000));
    EXPECT_EQ(r.graphics.at('l'), pic);
    // A dot before every 1000 bytes.
    EXPECT_TRUE(printed("Sending PCX file k_x.pcx" + std::string(64, '.') + "...Done\n")) << out();
    // Erased first, each graphic behind its own escape.
    const std::vector<uint8_t> erase = bytes_of("^l|D|F|$|^");
    std::vector<size_t> erases = find_all_in(erase);
    ASSERT_EQ(erases.size(), 1u);
    // The escape must stand directly before the command, so the bytes are read from exactly six
    // places back.
    EXPECT_EQ(values_at(erases[0] - ESCAPE.size(), ESCAPE.size()), ESCAPE);
    std::vector<size_t> stores = find_all_in(bytes_of("^l|A|F|"));
    ASSERT_EQ(stores.size(), 3u);
    EXPECT_LT(erases[0], stores[0]);
    for (size_t s : stores) EXPECT_EQ(values_at(s - ESCAPE.size(), ESCAPE.size()), ESCAPE);
}

// The command is 1D 1D 34, then the length in four bytes with the lowest first, then the data with
// every bit inverted. For dots.bmp, 65 bytes less the 62 of the header leave 3, so the length is 3
// 0 0 0 and 00 FF 0F goes out as FF 00 F0.
TEST_F(ResourceSenders, BitmapsGoInvertedAfterTheir62HeaderBytesThenTheSaveCommand) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<uint8_t> command;
        const char* message;
    };
    const std::vector<uint8_t> save = {0x1D, 0x1D, 0x69};
    const Case cases[] = {
        {"only.bmp", std::string(62, 'h'), std::vector<uint8_t>{0x1D, 0x1D, 0x34, 0, 0, 0, 0} + save,
         "Sending BMP file only.bmp...Done, Now Saving in Flash\n"},
        {"short.bmp", std::string(10, 'h'), std::vector<uint8_t>{0x1D, 0x1D, 0x34, 0, 0, 0, 0} + save,
         "Sending BMP file short.bmp...Done, Now Saving in Flash\n"},
        {"dots.bmp", std::string(62, 'h') + std::string("\x00\xFF\x0F", 3),
         std::vector<uint8_t>{0x1D, 0x1D, 0x34, 3, 0, 0, 0, 0xFF, 0x00, 0xF0} + save,
         "Sending BMP file dots.bmp....Done, Now Saving in Flash\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, SEARCH_BAUD, 57600);
        FreshSim fresh(p, SEARCH_BAUD);
        write_file(c.name, c.file);
        rs().bmp_files.add(c.name);

        send_bmp_files(0, 0);

        // The whole line is compared, so the sender may add nothing before or after, not even a
        // caret escape. A file left in the list by an earlier case would show up here as well.
        EXPECT_EQ(wire_values(*fresh.sim.line(PRINTER_PORT)), c.command);
        EXPECT_TRUE(fresh.printed(c.message)) << fresh.out();
        EXPECT_EQ(p->firmware().resources.bitmaps.size(), 1u);
        EXPECT_EQ(p->firmware().resources.bitmaps_saved, 1);
    }
}

TEST_F(ResourceSenders, TemplatesAreTextBetweenTheirCaretCommandsWithTheWaitsOfTheGeneration) {
    struct Case {
        bool dsp_unit;
        uint64_t begin_wait_us;
        uint64_t end_wait_us;
    };
    // After the opening command the ordinary unit is given 12 s and the DSP unit 2 s. At the end
    // the ordinary unit is given 12 s again and the DSP unit nothing.
    const Case cases[] = {{false, 12000000, 12000000}, {true, 2000000, 0}};
    // Three rules of reading are covered: CR LF becomes LF, a CR on its own stays, and 0x1A ends
    // the text. So "A\nB\rC\n" is sent and " tail" is not.
    write_file("t.tpl", "A\r\nB\rC\r\n\x1A tail\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.dsp_unit));
        auto p = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, SEARCH_BAUD, 57600);
        // The line starts at 57600, as after a flash, while the search rate is 19200. Only a
        // sender that switches back itself passes the rate check below.
        FreshSim fresh(p, 57600);
        rs().template_files.add("t.tpl");
        rs().have_templates = true;
        rs().search_baud = SEARCH_BAUD;
        rs().unit.dsp = c.dsp_unit;

        download_resources(0);
        // The time is taken as soon as the download returns. Letting the line finish first could
        // move the clock and spoil the measure of the closing wait.
        uint64_t end_us = fresh.sim.clock.now_us();
        fresh.sim.finish_transmitting();

        const SerialLine& l = *fresh.sim.line(PRINTER_PORT);
        std::vector<uint8_t> begin = bytes_of("^R|$|DR|^"), text = bytes_of("A\nB\rC\n"), end = bytes_of("^z|$|^");
        // Three escapes stand before the opening command and three more before the text. The
        // closing command follows the text directly, without an escape of its own.
        EXPECT_EQ(wire_values(l), times(ESCAPE, 3) + begin + times(ESCAPE, 3) + text + end);
        EXPECT_EQ(p->firmware().resources.templates, "A\nB\rC\n");
        EXPECT_TRUE(fresh.printed("Sending Template file t.tpl\nA\nB\rC\n")) << fresh.out();
        // Back at the search rate, four seconds before the first escape.
        const auto& wire = l.received();
        EXPECT_EQ(wire.front().baud_rate, SEARCH_BAUD);
        EXPECT_GE(wire.front().time_us, 4000000u);
        // Three escapes of 6 bytes and a command of 9 make 27, so byte 26 ends the opening command
        // and byte 27 starts the next escape. The wait lies between these two.
        size_t after_begin = 3 * ESCAPE.size() + begin.size();
        uint64_t gap = wire[after_begin].time_us - wire[after_begin - 1].time_us;
        EXPECT_GE(gap, c.begin_wait_us);
        // The 10 ms of slack leave room for the time a byte itself takes on the line, about half a
        // millisecond at 19200 baud.
        EXPECT_LT(gap, c.begin_wait_us + 10000);
        // The closing wait runs from when the last byte was handed over, while it is still on the wire.
        uint64_t handed_over_us = wire.back().time_us - l.byte_time_us(wire.back().baud_rate);
        EXPECT_GE(end_us - handed_over_us, c.end_wait_us);
        EXPECT_LT(end_us - handed_over_us, c.end_wait_us + 10000);
    }
}

// Three escapes on the serial line must take at least 6 s, which is three times the 2 s that the
// single USB escape takes for a unit that is not DSP.
TEST_F(ResourceSenders, CaretEscapeIsSentThreeTimesWithItsSpaceOnSerialAndOnceWithoutOnUsb) {
    uint64_t start = sim.clock.now_us();
    enter_caret_mode();
    EXPECT_EQ(wire_values(line()), times(ESCAPE, 3));
    EXPECT_GE(sim.clock.now_us() - start, 6000000u);
    EXPECT_EQ(unit->firmware().resources.caret_escapes, 3);

    auto device = std::make_shared<UsbPipeDevice>(sim.clock, UsbDeviceRecord{"USB\\VID_0F0F&PID_1000", "usb-1", 1, 1});
    // The handle is put into the run state directly, so enter_caret_mode is tested without any
    // search for or opening of a unit.
    rs().usb_unit = std::make_unique<VirtualUsbHandle>(device);
    use_usb_link();
    for (bool dsp : {false, true}) {
        rs().unit.dsp = dsp;
        start = sim.clock.now_us();
        enter_caret_mode();
        // The wait is left out for DSP units.
        EXPECT_GE(sim.clock.now_us() - start, dsp ? 0u : 2000000u);
        EXPECT_LT(sim.clock.now_us() - start, dsp ? 1000u : 2001000u);
    }
    rs().usb_unit.reset();
    // One request for each of the two calls: on USB the escape is not repeated.
    ASSERT_EQ(device->out_requests().size(), 2u);
    for (const auto& r : device->out_requests()) EXPECT_EQ(r.data, slice(ESCAPE, 0, 5));
}

TEST_F(ResourceSenders, OnABusOnlyTheCaretCommandsGoBehindTheAddressPrefix) {
    Options& o = rs().options;
    // All three settings together put the unit on a bus at a fixed address, so there is no need to
    // ask for one.
    o.vorne_board = o.multidrop = o.multidrop_address_fixed = true;
    o.multidrop_address = 7;
    write_file("t.tpl", "T");
    write_file("g.pcx", "G");
    rs().template_files.add("t.tpl");
    rs().pcx_files.add("g.pcx");
    rs().have_templates = rs().have_pcx = true;

    download_resources(0);

    const auto& wire = line().received();
    // A prefix is two bytes: the address sent with mark parity, then the length of what follows
    // sent with space parity. The result is that length, or -1 where no such prefix stands.
    // Checking at < 2 first keeps the index from wrapping below zero.
    auto prefix_before = [&](size_t at) -> int {
        if (at < 2 || wire[at - 2].parity != SERIAL_PARITY_MARK || wire[at - 2].value != 7) return -1;
        return wire[at - 1].parity == SERIAL_PARITY_SPACE ? wire[at - 1].value : -1;
    };
    std::vector<size_t> begin = find_all_in(bytes_of("^R|$|DR|^"));
    std::vector<size_t> end = find_all_in(bytes_of("^z|$|^"));
    std::vector<size_t> erase = find_all_in(bytes_of("^l|D|F|$|^"));
    std::vector<size_t> escapes = find_all_in(ESCAPE);
    ASSERT_EQ(begin.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    ASSERT_EQ(erase.size(), 1u);
    // The values are the lengths of the commands: "^R|$|DR|^" has 9 characters, and "^z|$|^" has
    // 6.
    EXPECT_EQ(prefix_before(begin[0]), 9);
    EXPECT_EQ(prefix_before(end[0]), 6);
    // The erase command belongs to the graphics and goes without a prefix, as does everything else
    // but the caret mode commands. It therefore touches the last byte of the escape before it.
    EXPECT_EQ(prefix_before(erase[0]), -1);
    EXPECT_EQ(erase[0], escapes[5] + ESCAPE.size());  // straight after the sixth escape
    // Graphics enter caret mode twice before the erase and once before the single store, templates
    // twice, each time with three escapes: 6 + 3 + 6 = 15.
    EXPECT_EQ(escapes.size(), 6u + 1 * 3 + 6u);       // PCX block and store, templates
    for (size_t e : escapes) EXPECT_EQ(prefix_before(e), 6);
}

TEST_F(ResourceSenders, DataFilesGoAsTheyAre) {
    std::vector<uint8_t> data = pattern(12000, 9);
    write_file("d.dat", text(data));
    rs().dat_files.add("d.dat");

    send_dat_files(0, 0);

    // Data files get no escape, no header and no inversion, so the line must hold the file and
    // nothing more. 12000 bytes is also enough to show that the sender goes past its 5000-byte
    // steps.
    EXPECT_EQ(wire_values(line()), data);
    EXPECT_TRUE(printed("Sending DAT file d.dat......Done\n")) << out();  // dots before 0, 5000, 10000
}

// Resources that were asked for and could not go fail the run.
TEST_F(ResourceSenders, ALineThatWentAwaySendsNothingAndFailsTheRun) {
    write_file("d.dat", "data");
    rs().dat_files.add("d.dat");
    rs().have_dat = true;
    // The line is dropped after SetUp has connected it, as when a cable is pulled between the
    // flash and the resources.
    sim.line(PRINTER_PORT)->hang_up();

    download_resources(0);

    EXPECT_TRUE(printed("ERROR!\a The unit did not answer: its line went away, no resources were sent\n")) << out();
    EXPECT_TRUE(wire_values(line()).empty());
    // This flag is what makes the run end with a failure status, so printing the error alone would
    // not be enough.
    EXPECT_TRUE(rs().download_failed);
}

// Over USB the resources go to every unit of the one printer type present.
class UsbResources : public DownloadFlow {
protected:
    void SetUp() override {
        DownloadFlow::SetUp();
        use_usb_link();
    }
    // Braced initialisers are evaluated from left to right, so the name takes the count before the
    // increment and the last field the count after it. The first unit is usb-0 with 1, the second
    // usb-1 with 2.
    std::shared_ptr<UsbPipeDevice> add_unit(uint16_t product) {
        char id[64];
        std::snprintf(id, sizeof id, "USB\\VID_0F0F&PID_%04X", product);
        auto d = std::make_shared<UsbPipeDevice>(sim.clock,
                                                 UsbDeviceRecord{id, "usb-" + std::to_string(units_++), 1, units_});
        sim.attach_usb(d);
        return d;
    }
    // 70 bytes is more than the 62 of a bitmap header, so the bitmap still has 8 bytes of data to
    // send.
    void all_kinds() {
        for (const char* name : {"g.pcx", "t.tpl", "b.bmp", "d.dat"}) write_file(name, std::string(70, 'x'));
        rs().pcx_files.add("g.pcx");
        rs().template_files.add("t.tpl");
        rs().bmp_files.add("b.bmp");
        rs().dat_files.add("d.dat");
        rs().have_pcx = rs().have_templates = rs().have_bmp = rs().have_dat = true;
    }
    int units_ = 0;
};

// With no unit, each of the four kinds reports its own error. With two types the choice is unclear
// for all of them, so one message ends the whole download and neither unit receives a byte.
TEST_F(UsbResources, MoreThanOnePrinterTypeStopsEveryKindAndNoUnitStopsEachKind) {
    all_kinds();
    download_resources(0);
    EXPECT_EQ(out(),
              "\nERROR!\a Downloading PCX\n\nERROR!\a Downloading Templates\n"
              "\nERROR!\a Downloading BMPs\n\nERROR!\a Sending DAT Files\n");

    auto kestravo = add_unit(0x1000);
    auto marvolin = add_unit(0x2000);
    size_t before = out().size();
    download_resources(0);
    EXPECT_EQ(out().substr(before),
              "Found 1 KESTRAVO\nFound 1 MARVOLIN\n"
              "\nFound more than 1 type of Corvanta Printers connected to the USB Ports\n"
              "Please disconnect all the other units and restart\n");
    EXPECT_TRUE(kestravo->out_requests().empty());
    EXPECT_TRUE(marvolin->out_requests().empty());
}

TEST_F(UsbResources, EveryUnitOfTheTypeOrTheOneChosenGetsTheGraphic) {
    std::vector<uint8_t> graphic = pattern(130, 4);
    write_file("g.pcx", text(graphic));
    rs().pcx_files.add("g.pcx");
    rs().have_pcx = true;
    std::vector<std::shared_ptr<UsbPipeDevice>> units = {add_unit(0x1000), add_unit(0x1000)};

    download_resources(0);

    EXPECT_TRUE(printed("Found 2 KESTRAVO\n")) << out();
    // The header "^l|A|F|D|130|" is 13 bytes long. The graphic is sent in pieces of at most 64, so
    // 130 bytes go as 64, 64 and 2, and the closing "|^" is a request of its own.
    std::vector<size_t> expected_sizes = {5, 10, 5, 13, 64, 64, 2, 2};  // escape, erase, escape, header, data, "|^"
    for (auto& u : units) {
        std::vector<size_t> sizes;
        for (const auto& r : u->out_requests()) sizes.push_back(r.data.size());
        EXPECT_EQ(sizes, expected_sizes);
        EXPECT_EQ(u->out_data(), slice(ESCAPE, 0, 5) + bytes_of("^l|D|F|$|^") + slice(ESCAPE, 0, 5) +
                                     bytes_of("^l|A|F|D|130|") + graphic + bytes_of("|^"));
    }

    // -D2: only the second unit, named on the console.
    rs().options.usb_device_number = 2;
    size_t first_sent = units[0]->out_requests().size();
    download_resources(0x1000);
    EXPECT_TRUE(printed("MyDevice=2\n"));
    EXPECT_EQ(units[0]->out_requests().size(), first_sent);
    EXPECT_EQ(units[1]->out_requests().size(), 2 * expected_sizes.size());
}

// An open device from an earlier step must not be used in place of the chosen one. If it were, the
// graphic meant for unit 3 would silently go to unit 1.
TEST_F(UsbResources, AChosenUnitThatDoesNotOpenGetsNothingAndNoStaleDeviceIsLeft) {
    write_file("g.pcx", "G");
    rs().pcx_files.add("g.pcx");
    rs().have_pcx = true;
    auto unit = add_unit(0x1000);
    usb_open_device(PRINTER_VENDOR_ID, 0x1000, 0);  // as a download leaves it
    rs().options.usb_device_number = 3;             // there is no third unit

    write_file("t.tpl", "T");
    rs().template_files.add("t.tpl");
    rs().have_templates = true;
    download_resources(0x1000);

    EXPECT_TRUE(unit->out_requests().empty());
    // Neither kind is reported sent.
    EXPECT_EQ(out(),
              "MyDevice=3\nFirst erase all existing graphics, please wait...\nError Openning USB Handle\n"
              "Error Openning USB Handle\n");
    // The same call with a number that exists goes through, so it was the number that stopped the
    // first one.
    rs().options.usb_device_number = 1;
    download_resources(0x1000);
    EXPECT_FALSE(unit->out_requests().empty());
    // Opening the unit closed the one open before, so the Link keeps no device.
    EXPECT_EQ(rs().usb_unit, nullptr);
}
TEST_F(UsbResources, EveryKindReachesTheRunningPrinterWalkedToOrChosen) {
    std::vector<uint8_t> logo = pattern(130, 4), mark = pattern(64, 5);
    write_file("logo.pcx", text(logo));
    write_file("k_x.pcx", text(mark));
    write_file("t.tpl", "line 1\r\nline 2\x1Anot read");
    write_file("b.bmp", std::string(62, 'h') + std::string("\x0F\xF0\x00", 3));
    write_file("d.dat", "data as is");
    rs().pcx_files.add("logo.pcx");
    rs().pcx_files.add("k_x.pcx");
    rs().template_files.add("t.tpl");
    rs().bmp_files.add("b.bmp");
    rs().dat_files.add("d.dat");
    rs().have_pcx = rs().have_templates = rs().have_bmp = rs().have_dat = true;
    rs().unit.dsp = true;
    auto unit = usb_dsp_printer(sim.clock, 0x1001);
    sim.attach_usb(unit);
    // This is a reference into the printer, so it shows the new contents after each round of the
    // loop.
    const StoredResources& stored = unit->printer().firmware().resources;

    for (int device : {0, 1}) {  // every unit of the type, then the one chosen with -D1
        SCOPED_TRACE(device);
        rs().options.usb_device_number = device;
        download_resources(device ? 0x1001 : 0);

        // The same printer serves both rounds, so its counters read 1 and then 2. Templates and
        // data pile up, which is why the second round expects their text twice, while a graphic
        // with the same id is replaced.
        int n = device + 1;
        EXPECT_EQ(stored.graphics_erased, n);
        EXPECT_EQ(stored.graphics.at('D'), logo);
        EXPECT_EQ(stored.graphics.at('k'), mark);
        EXPECT_EQ(stored.graphic_order.back(), "l|A|F|k|64|");
        EXPECT_EQ(stored.template_sessions, n);
        EXPECT_EQ(stored.templates, device ? "line 1\nline 2line 1\nline 2" : "line 1\nline 2");
        ASSERT_EQ(stored.bitmaps.size(), static_cast<size_t>(n));
        // The bitmap data 0F F0 00 arrives inverted.
        EXPECT_EQ(stored.bitmaps.back(), (std::vector<uint8_t>{0xF0, 0x0F, 0xFF}));
        EXPECT_EQ(stored.bitmaps_saved, n);
        EXPECT_EQ(std::string(stored.data.begin(), stored.data.end()), device ? "data as isdata as is" : "data as is");
        EXPECT_EQ(unit->printer().stray_bytes(), 0u);
    }
    EXPECT_TRUE(printed("Found 1 KESTRAVO DSP\n")) << out();
    EXPECT_TRUE(printed("MyDevice=1\n"));
    EXPECT_EQ(rs().usb_unit, nullptr);
}
}  // namespace

namespace {
// The run-time firmware of USB printers stores what the resource download sends.
TEST_F(UsbResources, RunTimePrintersOnUsbStoreTheGraphicAndTheTemplates) {
    std::vector<uint8_t> graphic = pattern(130, 4);
    write_file("g.pcx", text(graphic));
    write_file("t.tpl", "LAYOUT 1");
    rs().pcx_files.add("g.pcx");
    rs().template_files.add("t.tpl");
    rs().have_pcx = rs().have_templates = true;
    std::vector<std::shared_ptr<UsbPrinterFront>> units = {usb_fx_printer(sim.clock, 0x1000),
                                                           usb_fx_printer(sim.clock, 0x1000)};
    for (auto& u : units) sim.usb.plug(u);

    download_resources(0);

    for (auto& u : units) {
        const StoredResources& stored = u->printer().firmware().resources;
        EXPECT_EQ(stored.graphics.at('D'), graphic) << out();
        EXPECT_NE(stored.templates.find("LAYOUT 1"), std::string::npos) << stored.templates;
        // The download has to close each unit it opened.
        EXPECT_EQ(u->open_handles(), 0);
    }
}
}  // namespace
