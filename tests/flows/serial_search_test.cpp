#include "discovery/serial_search.h"

#include <gtest/gtest.h>

#include <array>

#include "a722_printer.h"
#include "discovery/identification.h"
#include "dsp_printer.h"
#include "modem.h"
#include "multidrop_bus.h"
#include "serial_flow.h"
#include "tarplen_printer.h"

namespace {
// No unit was found, so nothing was flashed: a failure for a script.
constexpr int NOTHING_FOUND = 1;
constexpr unsigned PORT = 1;  // COM1, the first port of -P2
constexpr uint8_t GS = 0x1D;
const std::vector<uint8_t> CARET_ESCAPE = {0x1B, 0x5B, 0x5E, 0x5D, 0x1B, 0x20};

// The unit talks at 19200 baud in run-time mode and its loader at 57600. The search therefore
// meets it at its second attempt, after 9600, or through the download-mode probe, which goes out
// at 57600.
std::shared_ptr<FxPrinter> fx_unit(PrinterMode mode = PrinterMode::RUN_TIME) {
    return std::make_shared<FxPrinter>(mode, 19200, 57600);
}
// A board of a multi-drop bus: its loader runs at the bus's 9600 baud too.
std::shared_ptr<FxPrinter> bus_board(PrinterMode mode = PrinterMode::RUN_TIME) {
    return std::make_shared<FxPrinter>(mode, 9600, 9600);
}

// Answers every ENQ with one byte.
class AnswersEnq final : public SerialPeer {
public:
    AnswersEnq(uint8_t answer, uint32_t baud) : answer_(answer), baud_(baud) {}
    void on_byte(const WireByte& byte, SerialLine& line) override {
        // Bytes at another rate get no answer, so the attempt at which the search hears this peer
        // is fixed by baud_.
        if (byte.value == ENQ && byte.baud_rate == baud_) line.reply({answer_}, 20, baud_);
    }

private:
    uint8_t answer_;
    uint32_t baud_;
};

// A DSP unit whose loader introduces itself when asked, as units in download mode do.
class DspLoaderAnsweringEnq final : public DspPrinter {
public:
    using DspPrinter::DspPrinter;

protected:
    void take_byte(const WireByte& byte, SerialLine& line) override {
        // An 0x05 that arrives while a command is being taken in belongs to that command and goes
        // to the base class, as does everything in run-time mode.
        if (mode() == PrinterMode::DOWNLOAD && byte.value == ENQ && !download_commands().busy()) {
            line.reply(firmware().identification(), identification_delay_ms, baud());
            return;
        }
        DspPrinter::take_byte(byte, line);
    }
};

// A DSP unit whose new boot, once flashed, starts in its loader, so that the
// image can follow at once as it does on a serial line.
class DspUnitTakingABoot final : public DspPrinter {
public:
    using DspPrinter::DspPrinter;
    // Set by a test when a boot is to be flashed ahead of the image; it works once and then clears
    // itself.
    bool boot_expected = false;

protected:
    void on_command(const ParsedCommand& command, PrinterChannel& line) override {
        // Has to be worked out before the base class handles the command, since that may already
        // change the mode.
        bool leaving = mode() == PrinterMode::DOWNLOAD && command.name == "leave_download";
        DspPrinter::on_command(command, line);
        if (leaving && boot_expected) {
            // Clearing the flag first limits the return to the loader to the boot. When the image
            // is done, the next leave_download ends as in the base class.
            boot_expected = false;
            restart_into(PrinterMode::DOWNLOAD, line, timing.restart_ms);
        }
    }
};

class SerialSearch : public SerialFlow {
protected:
    const SerialLine& line(unsigned port = PORT) const { return *sim.line(port); }
};

TEST_F(SerialSearch, WithoutAUnitEveryPortGetsSixAttemptsWithEveryProbe) {
    // A silent peer makes the port open and records what the host sends. The other ports tried
    // have nothing attached.
    sim.attach_serial(2, std::make_shared<DeadLine>());

    EXPECT_EQ(run_checked({"-K"}), NOTHING_FOUND);

    // Without -P the search tries ports 0 to 3.
    EXPECT_EQ(sim.serial_open_attempts(), (std::vector<unsigned>{0, 1, 2, 3}));
    std::vector<uint32_t> rates(BAUD_LIST.begin(), BAUD_LIST.end());
    const SerialLine& l = line(2);
    // Comparing the whole list proves one query per rate as well as the order of the rates.
    EXPECT_EQ(query_rates(l), rates);
    // The Tarplen poll (address with the ninth bit, then 0), the A722 status frame and,
    // at 57600, the checksum query of a unit in download mode.
    std::vector<uint32_t> polls, a722, probes;
    for (size_t i : find_all(l, {0x02, 0x00})) {
        // The same two byte values can stand elsewhere in the traffic; the mark parity of the
        // first one singles out the poll.
        if (l.received()[i].parity == SERIAL_PARITY_MARK) polls.push_back(l.received()[i].baud_rate);
    }
    for (size_t i : find_all(l, {0x02, 0x10, 0x04, 0x01, 0x03, 0x16})) a722.push_back(l.received()[i].baud_rate);
    for (size_t i : find_all(l, {GS, 0x0F})) probes.push_back(l.received()[i].baud_rate);
    EXPECT_EQ(polls, rates);
    EXPECT_EQ(a722, rates);
    // The probe goes out in each of the six attempts, but at 57600 and not at the rate of the
    // attempt.
    EXPECT_EQ(probes, std::vector<uint32_t>(6, 57600));
    for (uint32_t rate : BAUD_LIST) {
        // The line ends in a carriage return, so the next one overwrites it. The padding wipes
        // what a longer line leaves behind, as when 2400 follows a five-digit rate.
        EXPECT_EQ(count("Looking in COM2 at Baud " + std::to_string(rate) + "...      \r"), 1u) << rate;
    }
    EXPECT_TRUE(printed("Searching for Corvanta Products in Com Ports...\n"));
    // COM3 was tried after COM2, yet the error follows the last COM2 line directly: a port that
    // does not open prints no "Looking in" line.
    EXPECT_TRUE(printed("Looking in COM2 at Baud 2400...      \r\nERROR!\a Didn't find any Corvanta Products!\n"))
        << out();
}

TEST_F(SerialSearch, PortsTriedFollowDashPAndTheSearchStopsAtTheFirstUnit) {
    struct Case {
        std::vector<std::string> args;
        int unit_port;  // -1: none
        std::vector<unsigned> tried;
    };
    std::vector<unsigned> from_2;
    for (unsigned p = 2; p <= 15; ++p) from_2.push_back(p);
    // The first port is one below the number given with -P: -P3 starts at 2 and goes on to 15,
    // while -P17 would start at 16, past the last port, and tries none. With a unit on port 4,
    // ports 5 to 15 are left alone.
    const Case cases[] = {
        {{"-K"}, -1, {0, 1, 2, 3}},
        {{"-P3", "-K"}, -1, from_2},
        {{"-P17", "-K"}, -1, {}},
        {{"-P1", "-K"}, 4, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        SimPlatform fresh;
        if (c.unit_port >= 0) fresh.attach_serial(static_cast<unsigned>(c.unit_port), fx_unit());
        // This test writes no image, so finding a unit is enough for status 0.
        EXPECT_EQ(run_on(fresh, c.args), c.unit_port >= 0 ? 0 : NOTHING_FOUND);
        EXPECT_EQ(fresh.serial_open_attempts(), c.tried);
        // COM4 can be spelled out because the one case with a unit has it on port 4.
        bool found = fresh.console.out().find("Found ZMD-3.10X in COM4 at 19200 baud") != std::string::npos;
        EXPECT_EQ(found, c.unit_port >= 0) << fresh.console.out();
    }
}

TEST_F(SerialSearch, DashSFixesTheRateAndListedRatesGetOneAttemptPerPort) {
    struct Case {
        const char* rate;
        size_t attempts;
    };
    // 14400 keeps all six attempts, each at that same rate; the other four rates get a single
    // attempt per port.
    const Case cases[] = {{"2400", 1}, {"1200", 1}, {"9600", 1}, {"57600", 1}, {"14400", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SimPlatform fresh;
        // Two silent ports show that the number of attempts applies to each port and not to the
        // whole search.
        for (unsigned p : {1u, 2u}) fresh.attach_serial(p, std::make_shared<DeadLine>());
        EXPECT_EQ(run_on(fresh, {"-P2", "-K", std::string("-S") + c.rate}), NOTHING_FOUND);
        uint32_t rate = static_cast<uint32_t>(std::stoul(c.rate));
        for (unsigned p : {1u, 2u}) {
            EXPECT_EQ(query_rates(*fresh.line(p)), std::vector<uint32_t>(c.attempts, rate)) << "COM" << p;
            std::string looking = "Looking in COM" + std::to_string(p) + " at Baud " + c.rate + "...      \r";
            EXPECT_EQ(count_in(fresh.console.out(), looking), c.attempts);
        }
    }
}

TEST_F(SerialSearch, EveryReplyDialectIdentifiesTheUnitAndTheTagFormEntersWithTheTag) {
    const IdDialect dialects[] = {IdDialect::STX_ETX, IdDialect::STAR, IdDialect::CARET, IdDialect::TAG};
    std::vector<uint8_t> image = fx_image(1);
    write_file("IMAGE.BIN", text(image));
    for (IdDialect d : dialects) {
        SCOPED_TRACE(static_cast<int>(d));
        SimPlatform fresh;
        auto unit = fx_unit();
        unit->firmware().identity.dialect = d;
        fresh.attach_serial(PORT, unit);
        bool tag = d == IdDialect::TAG;
        EXPECT_EQ(run_on(fresh, {"-P2", "-K"}, [&](const RunState& r) { EXPECT_EQ(r.unit.tag_reply, tag); }), 0);
        const std::string& o = fresh.console.out();
        EXPECT_NE(o.find("Found ZMD-3.10X in COM1 at 19200 baud          \n"), std::string::npos) << o;
        expect_fx_flash(*unit, image);
        // A tag unit is sent "<DLM/>" instead of GS [ }.
        EXPECT_EQ(unit->commands("download_tag").empty(), !tag);
        EXPECT_EQ(unit->commands("enter_download").empty(), tag);
        EXPECT_EQ(find_all(*fresh.line(PORT), {GS, 0x5B, 0x7D}).empty(), tag);
    }
}

TEST_F(SerialSearch, BootVersionAbove286KeepsTheBootElseANewOneGoesFirst) {
    struct Case {
        const char* version;
        bool new_boot;
    };
    const Case cases[] = {{"2.86", true}, {"2.90", false}, {"3.00", false}, {"1.90", true}};
    std::vector<uint8_t> image = dsp_image(1);
    write_file("IMAGE.BIN", text(image));
    write_file("NEW.nbt", text(dsp_image(1, 7)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SimPlatform fresh;
        auto unit = std::make_shared<DspUnitTakingABoot>(PrinterMode::RUN_TIME);
        unit->firmware().identity.prefix = "ZMN-";
        unit->firmware().identity.version = c.version;
        unit->boot_expected = c.new_boot;
        fresh.attach_serial(PORT, unit);
        EXPECT_EQ(run_on(fresh, {"-P2", "-K"},
                         [](const RunState& r) {
                             EXPECT_TRUE(r.unit.dsp);
                             EXPECT_TRUE(r.unit.kestravo);
                             EXPECT_FALSE(r.download_failed);
                         }),
                  0);
        const std::string& o = fresh.console.out();
        std::string found = std::string("Found ZMN-") + c.version + "X in COM1 at 19200 baud          \n";
        std::string verify = std::string("Verify version for boot, it is V") + c.version + "\n";
        const char will_need[] = "Will need to download a new boot, to support downloading of 16 banks or more\n";
        const char sending[] = "*** SENDING NEW BOOT (found a boot image in current directory) ***\n";
        EXPECT_NE(o.find(found + verify), std::string::npos) << o;
        EXPECT_EQ(o.find(will_need) != std::string::npos, c.new_boot);
        EXPECT_EQ(o.find(sending) != std::string::npos, c.new_boot);
        EXPECT_EQ(unit->flashes(), c.new_boot ? 2u : 1u);
        EXPECT_EQ(unit->flash_bank(0), image);
    }
}

// What a unit says reaches the terminal as text only: no escape sequence, no bell.
TEST_F(SerialSearch, ControlBytesOfAnIdentificationAreShownAsQuestionMarks) {
    auto unit = fx_unit();
    // Version and tail replace the usual "3.10" and "X". The escape byte and 0x9b each turn into a
    // question mark, while the printable "]0;" stays, which gives "?]0;?" after the prefix.
    unit->firmware().identity.version = "\x1b]0;";
    unit->firmware().identity.tail = "\x9b";
    sim.attach_serial(PORT, unit);

    EXPECT_EQ(run_checked({"-P2", "-K"}), 0);

    EXPECT_TRUE(printed("Found ZMD-?]0;? in COM1 at 19200 baud")) << out();
    EXPECT_EQ(out().find('\x1b'), std::string::npos);
}

TEST_F(SerialSearch, FirstBytesWhoseBitsMarkAStarEmulation) {
    struct Case {
        uint8_t answer;
        bool star;
    };
    // 0x29 differs from 0x28 in its lowest bit alone and is turned down, and 0xFF shows that
    // having all bits set is not enough either.
    const Case cases[] = {{0x28, true}, {0x20, true}, {0xFF, false}, {0x29, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        SimPlatform fresh;
        fresh.attach_serial(PORT, std::make_shared<AnswersEnq>(c.answer, 19200));
        EXPECT_EQ(run_on(fresh, {"-P2", "-K"}), c.star ? 0 : NOTHING_FOUND);
        const std::string& o = fresh.console.out();
        EXPECT_EQ(o.find("Found a Star Emulated printer in COM1 at 19200 baud\n") != std::string::npos, c.star) << o;
        EXPECT_EQ(o.find("Didn't find any Corvanta Products!\n") == std::string::npos, c.star);
        // The peer listens at 19200, the second rate tried: a match ends the search after two
        // queries, a refused byte lets it use up all six attempts.
        EXPECT_EQ(query_rates(*fresh.line(PORT)).size(), c.star ? 2u : 6u);
    }
}

TEST_F(SerialSearch, StarEmulationIsFlashedAsAnFxUnit) {
    // The test above uses a peer that answers a single byte; this one is a full unit, so the
    // download that follows the detection can be checked too.
    auto unit = fx_unit();
    unit->firmware().identity.dialect = IdDialect::STAR_EMULATION;
    sim.attach_serial(PORT, unit);
    std::vector<uint8_t> image = fx_image(1);
    write_file("IMAGE.BIN", text(image));

    EXPECT_EQ(run_checked({"-P2", "-K"}), 0);

    EXPECT_TRUE(printed("Found a Star Emulated printer in COM1 at 19200 baud\n")) << out();
    expect_fx_flash(*unit, image);
}

TEST_F(SerialSearch, MovixEmulationIsAskedForItsResidentTagAndThenAnswersNatively) {
    auto unit = fx_unit();
    unit->firmware().identity.dialect = IdDialect::MOVIX;
    // The unit first replies as the emulation and gives this prefix once its resident tag is asked
    // for, which is why a second "Found" line with the native name is expected.
    unit->firmware().identity.resident_prefix = "ZMD-";
    sim.attach_serial(PORT, unit);
    std::vector<uint8_t> image = fx_image(1);
    write_file("IMAGE.BIN", text(image));

    EXPECT_EQ(run_checked({"-P2", "-K"}), 0);

    EXPECT_TRUE(
        printed("Found a Movix Emulation in COM1 at 19200 baud          \n"
                "Will now verify the Resident Tag\n"
                "Found ZMD-3.10X in COM1 at 19200 baud          \n"))
        << out();
    expect_fx_flash(*unit, image);
    // The escape three times with its space, two seconds apart, then the two tag commands.
    const auto& wire = line().received();
    std::vector<size_t> escapes = find_all(line(), CARET_ESCAPE);
    ASSERT_GE(escapes.size(), 3u);
    // Times are in microseconds and taken from first byte to first byte, so 2000000 is the
    // two-second gap.
    for (size_t i = 1; i < 3; ++i) EXPECT_GE(wire[escapes[i]].time_us - wire[escapes[i - 1]].time_us, 2000000u);
    std::vector<size_t> query = find_all(line(), {'^', 'z', '|', 'V', '|', 'S', '|', 'T', '|', '^'});
    std::vector<size_t> select = find_all(line(), {'^', 'S', 'e', '|', '^'});
    ASSERT_EQ(query.size(), 1u);
    ASSERT_EQ(select.size(), 1u);
    // The query starts right after the third escape, and the select command right after the query,
    // which is 10 bytes long. A byte slipped in between would shift these offsets.
    EXPECT_EQ(query[0], escapes[2] + CARET_ESCAPE.size());
    EXPECT_EQ(select[0], query[0] + 10);
}

TEST_F(SerialSearch, UnknownPrefixGetsTheResidentTagCheckTwicePerAttemptUnlessAVorneBoard) {
    struct Case {
        std::vector<std::string> args;
        size_t verifications;
        bool found;
    };
    // The unit answers at 19200 alone, so all the checks come from a single attempt. With -U the
    // unknown prefix is accepted as it stands and no check is made.
    const Case cases[] = {
        {{"-P2", "-K"}, static_cast<size_t>(RESIDENT_TAG_VERIFICATIONS_MAX), false},
        {{"-P2", "-K", "-U"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        SimPlatform fresh;
        auto unit = fx_unit();
        unit->firmware().identity.prefix = "XYZ-";
        fresh.attach_serial(PORT, unit);
        EXPECT_EQ(run_on(fresh, c.args), c.found ? 0 : NOTHING_FOUND);
        const std::string& o = fresh.console.out();
        EXPECT_EQ(count_in(o, "Will now verify the Resident Tag\n"), c.verifications) << o;
        // The unit is named once when it first answers and once more after each check, hence one
        // more than the number of checks.
        EXPECT_EQ(count_in(o, "Found XYZ-3.10X in COM1 at 19200 baud          \n"), c.verifications + 1);
        EXPECT_EQ(o.find("Didn't find any Corvanta Products!\n") == std::string::npos, c.found);
    }
}

TEST_F(SerialSearch, ModemIsDialledAtEveryAttemptAndTheOperatorConfirmsTheConnection) {
    auto modem = std::make_shared<Modem>(fx_unit());
    sim.attach_serial(PORT, modem);
    // Three keys: one for the connection at 9600, one for that at 19200, and one for the exit
    // prompt.
    sim.console.type("abc");

    EXPECT_EQ(run_checked({"-P2", "-M5551234"}), 0);

    EXPECT_EQ(count("Now Dialing 5551234\n"), 2u) << out();
    EXPECT_EQ(count("Press any key when connected..."), 2u);
    EXPECT_EQ(sim.console.keys_read(), 3);  // and the one at the end of the pass
    EXPECT_EQ(modem->dialled(), "5551234");
    EXPECT_TRUE(printed("Found ZMD-3.10X in COM1 at 19200 baud"));
    const auto& wire = line().received();
    std::vector<size_t> dials = find_all(line(), {'A', 'T', 'D', 'T', '5', '5', '5', '1', '2', '3', '4', '\r'});
    ASSERT_EQ(dials.size(), 2u);
    // The dial string is the first thing on the wire; no probe goes out before the modem is
    // connected.
    EXPECT_EQ(dials[0], 0u);
    EXPECT_EQ(wire[dials[0]].baud_rate, 9600u);
    EXPECT_EQ(wire[dials[1]].baud_rate, 19200u);
    // The query follows the three-second wait and the key.
    std::vector<size_t> queries = find_all(line(), {ENQ, '<', 'N', 'X', 'V', '/', '>'});
    ASSERT_EQ(queries.size(), 2u);
    // Offset 11 is the carriage return, the last of the 12 bytes dialled, so the wait is measured
    // from the end of the dial string.
    EXPECT_GE(wire[queries[0]].time_us - wire[dials[0] + 11].time_us, 3000000u);
}

TEST_F(SerialSearch, WithoutPromptsTheModemConnectionIsNotAwaitedWithAKey) {
    auto modem = std::make_shared<Modem>(fx_unit());
    sim.attach_serial(PORT, modem);
    // Keys are available but must stay unread, so the check on keys_read cannot pass merely for
    // lack of input.
    sim.console.type("ab");

    EXPECT_EQ(run_checked({"-P2", "-K", "-M5551234"}), 0);

    // -K drops the prompt, not the dialling, which still happens at both attempts.
    EXPECT_EQ(count("Now Dialing 5551234\n"), 2u) << out();
    EXPECT_EQ(count("Press any key"), 0u);
    EXPECT_EQ(sim.console.keys_read(), 0);
    EXPECT_TRUE(printed("Found ZMD-3.10X in COM1 at 19200 baud"));
}

TEST_F(SerialSearch, BusWalkAsksEveryAddressAndFlashesTheFirstBoardThatAnswers) {
    auto bus = std::make_shared<MultidropBus>(sim.clock);
    std::array<std::shared_ptr<FxPrinter>, 2> boards = {bus_board(), bus_board()};
    // The two boards differ in version, so the console shows which of them was named.
    for (auto& b : boards) b->firmware().identity.tail = "X-BUS";
    boards[1]->firmware().identity.version = "4.00";
    ASSERT_TRUE(bus->attach(12, boards[0]));
    ASSERT_TRUE(bus->attach(20, boards[1]));
    sim.attach_serial(PORT, bus);
    std::vector<uint8_t> image = fx_image(1);
    write_file("IMAGE.BIN", text(image));

    EXPECT_EQ(run_checked({"-P2", "-K", "-UM"}), 0);

    // One attempt: the walk goes on past the unit flashed, then the search ends.
    std::vector<unsigned> addresses;
    for (unsigned a = 1; a <= 32; ++a) addresses.push_back(a);
    // Each address appears exactly once: the walk neither stops at the board on 12 nor starts
    // again at another rate.
    EXPECT_EQ(bus_query_addresses(line()), addresses);
    // The bytes sent with mark parity include the addressing of the download, so this also shows
    // that nothing went to the broadcast address 0.
    for (uint8_t a : mark_bytes(line())) {
        EXPECT_GE(a, 1u);
        EXPECT_LE(a, 32u);
    }
    EXPECT_TRUE(printed("Looking in COM1 at Baud 9600... Address 1      \r"));
    EXPECT_TRUE(printed("Looking in COM1 at Baud 9600... Address 32      \r"));
    // On a bus the name is printed from the version on.
    EXPECT_EQ(count("Found 3.10X-BUS in COM1 at 9600 baud          \n"), 1u) << out();
    expect_fx_flash(*boards[0], image);
    // The board at 20 answered after the unit was done: it is neither named nor flashed.
    EXPECT_FALSE(printed("Found 4.00"));
    // No command to enter the loader reached the second board, so it was left as it was, not
    // merely left out of the console text.
    EXPECT_TRUE(boards[1]->commands("enter_download").empty());
}

TEST_F(SerialSearch, FixedBusAddressIsTheOnlyOneAsked) {
    sim.attach_serial(PORT, std::make_shared<DeadLine>());

    EXPECT_EQ(run_checked({"-P2", "-K", "-UM7"}), NOTHING_FOUND);

    // With the address fixed, each of the six attempts asks 7 once instead of walking from 1 to
    // 32.
    EXPECT_EQ(bus_query_addresses(line()), std::vector<unsigned>(6, 7));
    EXPECT_EQ(mark_bytes(line()), std::vector<uint8_t>(12, 7));  // the query and the download-mode probe
    // A bus unit in download mode listens at 9600, whatever the attempt's rate.
    std::vector<uint32_t> probes;
    for (size_t i : find_all(line(), {GS, 0x0F})) probes.push_back(line().received()[i].baud_rate);
    EXPECT_EQ(probes, std::vector<uint32_t>(6, 9600));
    // The console names the rate of the attempt, here the last one, even though the download-mode
    // probe above went out at 9600.
    EXPECT_TRUE(printed("Looking in COM1 at Baud 2400... Address 7      \r"));
}

TEST_F(SerialSearch, DashYParityIsTheAttemptsParityAlsoOnABus) {
    // Point to point the query goes at even parity.
    {
        SimPlatform fresh;
        fresh.attach_serial(PORT, std::make_shared<DeadLine>());
        // -S9600 cuts the search to one attempt, so exactly one query can be expected.
        EXPECT_EQ(run_on(fresh, {"-P2", "-K", "-Y2", "-S9600"}), NOTHING_FOUND);
        const SerialLine& l = *fresh.line(PORT);
        std::vector<size_t> queries = find_all(l, {ENQ, '<', 'N', 'X', 'V', '/', '>'});
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(l.received()[queries[0]].parity, SERIAL_PARITY_EVEN);
    }
    // On a bus the address and the command make their own ninth bit; what goes without
    // a prefix, here the modem's dial string, goes at the even parity of the attempt.
    SimPlatform fresh;
    fresh.attach_serial(PORT, std::make_shared<DeadLine>());
    EXPECT_EQ(run_on(fresh, {"-P2", "-K", "-Y2", "-S9600", "-UM7", "-M42"}), NOTHING_FOUND);
    const auto& wire = fresh.line(PORT)->received();
    // Seven bytes of dial string and the first address byte are indexed below.
    ASSERT_GE(wire.size(), 8u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(wire[i].parity, SERIAL_PARITY_EVEN) << i;  // ATDT42 CR
    EXPECT_EQ(wire[7].value, 7u);
    // The address byte keeps its mark parity in spite of -Y2; otherwise no board would recognise
    // it as an address.
    EXPECT_EQ(wire[7].parity, SERIAL_PARITY_MARK);
    EXPECT_EQ(bus_query_addresses(*fresh.line(PORT)), std::vector<unsigned>{7});
}

TEST_F(SerialSearch, BroadcastGoesOutOnTheFirstPortThatOpensAndEndsTheRun) {
    std::vector<uint8_t> image = fx_image(1);
    write_file("IMAGE.BIN", text(image));
    // Both spellings ask for a broadcast and must behave alike.
    for (const char* option : {"-UM0", "-UMA"}) {
        SCOPED_TRACE(option);
        // A .pkg archive's files are deleted at the end of a broadcast as at the end of a pass.
        write_file("r.pkg", "u.dat\r\n2\r\nxy\r\n");
        SimPlatform fresh;
        // The bus has to run on the clock of the platform it is attached to, not on that of the
        // fixture.
        auto bus = std::make_shared<MultidropBus>(fresh.clock);
        std::array<std::shared_ptr<FxPrinter>, 2> boards = {bus_board(), bus_board()};
        ASSERT_TRUE(bus->attach(3, boards[0]));
        ASSERT_TRUE(bus->attach(7, boards[1]));
        fresh.attach_serial(2, bus);
        // A second port that would open makes the check on the open attempts meaningful: the
        // broadcast must end the run before port 3 is tried.
        fresh.attach_serial(3, std::make_shared<DeadLine>());
        // -K is not given, so the exit prompt takes this one key.
        fresh.console.type("k");

        EXPECT_EQ(run_on(fresh, {option}), 0);

        const std::string& o = fresh.console.out();
        // Ports 0 and 1 have nothing attached, so port 2 is the first that opens.
        EXPECT_EQ(fresh.serial_open_attempts(), (std::vector<unsigned>{0, 1, 2}));
        EXPECT_NE(o.find("BROADCASTING in COM2 at Baud 9600\n"), std::string::npos) << o;
        EXPECT_EQ(o.find("Looking in"), std::string::npos);
        // A broadcast asks nobody for identification, as several boards would answer at once.
        EXPECT_TRUE(bus_query_addresses(*fresh.line(2)).empty());
        // Nobody answers a broadcast: every board's banks are written all the same (its boot is taken as there).
        for (auto& b : boards) expect_fx_flash(*b, image, false);
        EXPECT_EQ(o.find("Didn't find any Corvanta Products!\n"), std::string::npos);
        EXPECT_EQ(count_in(o, "Press any key to exit..............."), 1u);
        EXPECT_EQ(fresh.console.keys_read(), 1);
        // The unpacked file is sent first and deleted afterwards, so both must hold.
        EXPECT_NE(o.find("Sending DAT file u.dat"), std::string::npos);
        EXPECT_FALSE(file_exists("u.dat"));
    }
}

TEST_F(SerialSearch, UnitAlreadyInDownloadModeIsFoundByItsChecksumReply) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool bus;
    };
    // The loader of a bus board listens at 9600 and that of a single unit at 57600, so the two
    // cases need the probe at different rates.
    const Case cases[] = {{"point to point at 57600", {"-P2", "-K"}, false},
                          {"bus board at 9600", {"-P2", "-K", "-UM3"}, true}};
    std::vector<uint8_t> image = fx_image(1);
    write_file("IMAGE.BIN", text(image));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform fresh;
        auto unit = c.bus ? bus_board(PrinterMode::DOWNLOAD) : fx_unit(PrinterMode::DOWNLOAD);
        if (c.bus) {
            auto bus = std::make_shared<MultidropBus>(fresh.clock);
            ASSERT_TRUE(bus->attach(3, unit));
            fresh.attach_serial(PORT, bus);
        } else {
            fresh.attach_serial(PORT, unit);
        }
        EXPECT_EQ(run_on(fresh, c.args), 0);
        const std::string& o = fresh.console.out();
        // Counting one line shows that the search ended with this unit and did not find it again
        // at a later attempt.
        EXPECT_EQ(count_in(o, "Found a unit in download mode in COM1\n"), 1u) << o;
        expect_fx_flash(*unit, image);
        // Flashing has to end by taking the unit out of its loader, where it was when the run
        // began.
        EXPECT_EQ(unit->mode(), PrinterMode::RUN_TIME);
    }
}

TEST_F(SerialSearch, DspUnitInDownloadModeNamedByItsLoaderIsFlashedAsDsp) {
    // The checksum reply reveals a unit in download mode but not its kind. This loader also
    // answers the query with its name, and the prefix then leads to the DSP download.
    auto unit = std::make_shared<DspLoaderAnsweringEnq>(PrinterMode::DOWNLOAD);
    unit->firmware().identity.prefix = "ZMK-";
    sim.attach_serial(PORT, unit);
    std::vector<uint8_t> image = dsp_image(1);
    write_file("IMAGE.BIN", text(image));

    EXPECT_EQ(run_checked({"-P2", "-K"}), 0);

    EXPECT_TRUE(printed("Found a unit in download mode in COM1\nFound ZMK-3.10X in COM1 at 9600 baud\n")) << out();
    EXPECT_TRUE(printed("Verifying Unlock (.BIN)\n"));
    // One flash means the image alone: version 3.10 is above 2.86, so no boot goes first.
    EXPECT_EQ(unit->flashes(), 1u);
    EXPECT_EQ(unit->flash_bank(0), image);
}

TEST_F(SerialSearch, TarplenAndA722PrintersAreSentToTheirLoaderByTheirOwnFrames) {
    struct Case {
        const char* name;
        std::shared_ptr<FxPrinter> unit;
        const char* found;  // null: not taken for a printer at all
        const char* check;  // what proves the download afterwards
    };
    auto quiet_a722 = std::make_shared<A722Printer>();
    // The status byte has 4 instead of 5 in its upper half, so the reply is well formed but must
    // not be taken for a printer.
    quiet_a722->status = 0x40;
    const Case cases[] = {
        {"Tarplen", std::make_shared<TarplenPrinter>(), "Found a Tarplen Printer in COM1 at 19200 baud\n",
         "\n*** CRC Matching, Download Successful ***\n\n"},
        {"A722", std::make_shared<A722Printer>(), "Found a A722 Printer in COM1 at 19200 baud\n", "SUCCESS!\n"},
        {"A722 status not 0x5X", quiet_a722, nullptr, nullptr},
    };
    std::vector<uint8_t> image = fx_image(1);
    write_file("IMAGE.BIN", text(image));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform fresh;
        fresh.attach_serial(PORT, c.unit);
        EXPECT_EQ(run_on(fresh, {"-P2", "-K"}), c.found ? 0 : NOTHING_FOUND);
        const std::string& o = fresh.console.out();
        // The units record malformed frames under these names. Both lists must be empty for every
        // unit, including the one that is turned down.
        EXPECT_TRUE(c.unit->commands("tarplen_bad_frame").empty());
        EXPECT_TRUE(c.unit->commands("a722_bad_frame").empty());
        if (!c.found) {
            EXPECT_NE(o.find("Didn't find any Corvanta Products!\n"), std::string::npos) << o;
            // The unit was asked for its status and answered, but was never told to enter its
            // loader: the status value made the difference, not silence.
            EXPECT_FALSE(c.unit->commands("a722_status").empty());
            EXPECT_TRUE(c.unit->commands("a722_enter_download").empty());
            // The rest needs a finished download, and the found and check texts are null in this
            // case.
            continue;
        }
        EXPECT_EQ(count_in(o, c.found), 1u) << o;
        EXPECT_NE(o.find(c.check), std::string::npos);
        expect_fx_flash(*c.unit, image);
    }
}
}  // namespace
