// Units and ports that fail the way real ones do: replies at the edge of each
// wait, a unit that goes quiet for good, a line that goes away, a port that
// refuses a rate, and images whose last bank is short.
#include <gtest/gtest.h>

#include <functional>

#include "download/bank_download.h"
#include "download/download_mode.h"
#include "download/unlock_classes.h"
#include "download_flow.h"
#include "dsp_printer.h"
#include "fx_printer.h"
#include "printer_check_values.h"
#include "serial_flow.h"

namespace {
constexpr uint8_t PAGE_A2 = 0xA2;
// Offset in page 0xA2 of the two-byte checksum that the unit keeps of its flash, low byte first.
constexpr uint32_t CRC_RECORD = 0x2132;
// Start value of that checksum; computing it from another seed would give a different result for
// the same banks.
constexpr uint16_t STORED_CRC_SEED = 0x1234;
const char STOPPED[] = "ERROR!\a The unit stopped answering: 3 blocks in a row got no reply, the download ends here\n";
const char NO_CHECKSUM[] = "ERROR!\a The unit did not answer the checksum query: the download ends here\n";
const char REMAINS[] = "Encounters errors, will remain in download mode...\n";

enum class Generation { FX, DSP };

// The printer is held by its base type. Tests that need the banks cast it back, and the Generation
// they asked for tells them which type it is.
struct Unit {
    std::shared_ptr<SerialPrinter> printer;
    std::vector<uint8_t> image;
};

// A unit in download mode whose banks hold another image (so each is erased), and its image.
Unit unit_in_download_mode(Generation g, unsigned banks) {
    if (g == Generation::FX) {
        auto p = std::make_shared<FxPrinter>();
        // Each bank gets a pattern of its own, from 20 + i, so the banks also differ from one
        // another.
        for (unsigned i = 0; i < banks; ++i) p->set_bank(i, pattern(FX_BANK, 20 + i));
        return {p, fx_image(banks)};
    }
    return {std::make_shared<DspPrinter>(), dsp_image(banks)};
}

// Takes its input from rs().image_path, which the caller sets first, and leaves its result in
// rs().download_failed.
void download(Generation g) {
    if (g == Generation::FX) {
        download_fx_image();
    } else {
        download_dsp_image();
    }
}

// Joins the two bytes low byte first: 0x34 followed by 0x12 gives 0x1234.
uint16_t stored_crc(SerialPrinter& p) {
    const std::vector<uint8_t>& eeprom = p.page(PAGE_A2);
    return static_cast<uint16_t>(eeprom[CRC_RECORD] | eeprom[CRC_RECORD + 1] << 8);
}

class UnitFaults : public DownloadFlow {};

TEST_F(UnitFaults, RepliesJustInsideEachWaitAreTakenAndJustOutsideFailTheDownload) {
    struct Case {
        const char* what;
        Generation generation;
        std::function<void(SerialPrinter::Timing&)> timing;
        // Decides the failure flag, the REMAINS message and the mode the unit ends in, all three
        // together.
        bool fails;
        const char* message;
    };
    // The delays lie half a second on either side of each limit: 5 s for an ACK or a checksum, 10
    // s for an erase or a DSP bank. Each case changes only the delays it names.
    const Case cases[] = {
        {"ACK after 4.5 s", Generation::FX, [](auto& t) { t.ack_ms = t.query_ms = 4500; }, false, "SUCCESS!\n"},
        // Late ACKs answer later attempts: where it ends depends on them, that it ends does not.
        {"ACK after 5.5 s", Generation::FX, [](auto& t) { t.ack_ms = 5500; }, true, "the download ends here\n"},
        {"checksum after 5.5 s", Generation::FX, [](auto& t) { t.query_ms = 5500; }, true, NO_CHECKSUM},
        {"erase after 9.5 s", Generation::FX, [](auto& t) { t.erase_ms = 9500; }, false, "SUCCESS!\n"},
        {"erase after 10.5 s", Generation::FX, [](auto& t) { t.erase_ms = 10500; }, true,
         "ERROR!\a Timeout on erase !"},
        {"bank after 9.5 s", Generation::DSP, [](auto& t) { t.bank_ack_ms = 9500; }, false, "SUCCESS!\n"},
        {"bank after 10.5 s", Generation::DSP, [](auto& t) { t.bank_ack_ms = 10500; }, true, "ERROR!\a CS "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unit u = unit_in_download_mode(c.generation, 2);
        c.timing(u.printer->timing);
        FreshSim fresh(u.printer, 57600);
        write_file("IMAGE.BIN", text(u.image));
        rs().image_path = "IMAGE.BIN";

        download(c.generation);
        // The unit's mode is checked below, so what is still on its way to the unit has to be sent
        // first.
        fresh.sim.finish_transmitting();

        EXPECT_EQ(rs().download_failed, c.fails) << fresh.out();
        EXPECT_TRUE(fresh.printed(c.message)) << fresh.out();
        EXPECT_EQ(fresh.printed(REMAINS), c.fails);
        // A download that succeeds leaves the unit back in run time, and one that fails leaves it
        // in download mode, as the REMAINS message says.
        EXPECT_EQ(u.printer->mode(), c.fails ? PrinterMode::DOWNLOAD : PrinterMode::RUN_TIME);
    }
}

TEST_F(UnitFaults, UnlockRefusalCountsWithinItsWaitOnly) {
    // One reply on each side of the 5 s wait. The unit refuses the unlock both times, so only the
    // delay differs.
    for (uint32_t reply_ms : {4500u, 5500u}) {
        SCOPED_TRACE(reply_ms);
        auto unit = std::make_shared<DspPrinter>(PrinterMode::RUN_TIME);
        unit->refuse_unlock(0x00, UNLOCK_CLASS_UNIVERSAL);
        unit->timing.query_ms = reply_ms;
        FreshSim fresh(unit, DspPrinter::RUN_TIME_BAUD);
        rs().unit.dsp = true;
        rs().image_path = "IMAGE.IGT";

        bool entered = enter_download_mode();

        // A unit that does not answer in time is one that does not know the query.
        bool refused = reply_ms < 5000;
        // At 4500 ms the refusal counts: the mode is not entered, the message appears and no
        // enter_download reaches the unit. At 5500 ms all three turn round.
        EXPECT_EQ(entered, !refused);
        EXPECT_EQ(fresh.printed("\aNot allowed to unlock\n"), refused);
        EXPECT_EQ(unit->commands("enter_download").empty(), refused);
    }
}

TEST_F(UnitFaults, AUnitThatGoesQuietMidBankEndsTheDownloadSoon) {
    struct Case {
        const char* what;
        Generation generation;
        Fault death;
        const char* message;
    };
    // The number after the kind says which write the unit dies at, and the page after it, where
    // given, limits the count to that page. The DSP case names no page: its second write is bank
    // 1.
    const Case cases[] = {
        {"FX, at the 40th block of bank 0", Generation::FX, {"write", FaultKind::DIES, 40, 0xB0}, STOPPED},
        {"DSP, at bank 1", Generation::DSP, {"write", FaultKind::DIES, 2}, "but the unit did not answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Four banks, so that some are left after the one the unit dies in and a download that
        // carried on would select their pages.
        Unit u = unit_in_download_mode(c.generation, 4);
        u.printer->add_fault(c.death);
        FreshSim fresh(u.printer, 57600);
        write_file("IMAGE.BIN", text(u.image));
        rs().image_path = "IMAGE.BIN";

        download(c.generation);

        EXPECT_TRUE(rs().download_failed);
        EXPECT_TRUE(fresh.printed(c.message)) << fresh.out();
        EXPECT_TRUE(fresh.printed(REMAINS));
        // Nothing goes to the banks after the one it died in, and the run goes on within minutes.
        uint8_t last_page = pages_selected(*u.printer).back();
        // Bank 0 is page 0xB0 and bank 1 is page 0xB1, the banks in which the two units stop.
        EXPECT_EQ(last_page, c.generation == Generation::FX ? 0xB0 : 0xB1);
        // The simulated clock counts microseconds, so the bound is 300 s of the unit's time and
        // not of the test's own.
        EXPECT_LT(fresh.sim.clock.now_us(), 5 * 60 * 1000000ull);
    }
}

TEST_F(UnitFaults, AUnitThatStopsReadingFailsTheWritesWithinTheirBoundAndTheDownloadEnds) {
    for (Generation g : {Generation::FX, Generation::DSP}) {
        SCOPED_TRACE(g == Generation::FX ? "FX" : "DSP");
        Unit u = unit_in_download_mode(g, 4);
        FreshSim fresh(u.printer, 57600);
        write_file("IMAGE.BIN", text(u.image));
        rs().image_path = "IMAGE.BIN";
        // Mid-way through the second bank (FX: bank 0 after the boot; DSP: bank 1).
        u.printer->stop_reading_after(g == Generation::FX ? FX_BOOT + FX_BANK / 2 : DSP_BANK + DSP_BANK / 2);

        download(g);

        // A write without a time limit would never return once the unit stops reading; this shows
        // that none was left waiting like that.
        EXPECT_FALSE(fresh.sim.line(PRINTER_PORT)->write_blocked_for_ever());
        EXPECT_TRUE(rs().download_failed);
        // Only the end of the message is compared, since both generations share this test and the
        // text before it is left open.
        EXPECT_TRUE(fresh.printed("the download ends here\n")) << fresh.out();
        EXPECT_TRUE(fresh.printed(REMAINS));
        EXPECT_LT(fresh.sim.clock.now_us(), 10 * 60 * 1000000ull);
    }
}

TEST_F(UnitFaults, AShortLastBankIsFilledWithZerosTheUnitsOwnChecksumsAgree) {
    // A longer image first: what it left in the buffer must not reach the unit.
    for (Generation g : {Generation::FX, Generation::DSP}) {
        SCOPED_TRACE(g == Generation::FX ? "FX" : "DSP");
        Unit longer = unit_in_download_mode(g, 2);
        std::vector<uint8_t> image = longer.image;
        size_t bank = g == Generation::FX ? FX_BANK : DSP_BANK;
        // Cuts the last bank down to its first 1000 bytes; the boot, if there is one, and the bank
        // before it stay whole.
        image.resize(image.size() - bank + 1000);
        // A last byte other than zero marks where the data ends. Were it zero, losing it could not
        // be told from the fill.
        image[image.size() - 1] = 0x5A;
        FreshSim fresh(longer.printer, 57600);
        write_file("LONG.BIN", text(longer.image));
        write_file("SHORT.BIN", text(image));
        if (g == Generation::FX) {
            // Loading the long image first fills the buffer with data past the short image's end,
            // which would show up in the last bank if it were not cleared.
            load_fx_image("LONG.BIN");
        } else {
            load_dsp_image("LONG.BIN");
        }
        rs().image_path = "SHORT.BIN";
        download(g);

        EXPECT_FALSE(rs().download_failed) << fresh.out();
        std::vector<uint8_t> padded = image;
        // Brings the length back to that of the long image, with zeros after the 1000 bytes kept.
        padded.resize(image.size() - 1000 + bank, 0x00);
        std::vector<uint8_t> held;
        if (g == Generation::FX) {
            auto& fx = static_cast<FxPrinter&>(*longer.printer);
            // An FX image starts with the boot and the banks follow, so the flash is put together
            // in that order. A DSP image consists of banks only.
            held = fx.boot();
            for (unsigned i = 0; i < 2; ++i) {
                std::vector<uint8_t> b = fx.bank(i);
                held.insert(held.end(), b.begin(), b.end());
            }
        } else {
            auto& dsp = static_cast<DspPrinter&>(*longer.printer);
            for (unsigned i = 0; i < 2; ++i) {
                std::vector<uint8_t> b = dsp.flash_bank(i);
                held.insert(held.end(), b.begin(), b.end());
            }
        }
        EXPECT_TRUE(held == padded);
        EXPECT_FALSE(fresh.printed("ERROR")) << fresh.out();
        // The checksum runs over everything held, the zeros included, so the unit's stored value
        // matches only if the fill was counted as well.
        EXPECT_EQ(stored_crc(*longer.printer), printer_crc16(STORED_CRC_SEED, held.data(), held.size()));
    }
}

// Goes through whole runs with their arguments and exit status, where UnitFaults calls the
// download functions directly.
class PortFaults : public SerialFlow {};

TEST_F(PortFaults, RefusedRatesAndALostLineAreReportedAndNothingIsCountedAsFlashed) {
    struct Case {
        const char* what;
        // A function and not a unit, so that each case builds its own inside the loop and no state
        // carries over.
        std::function<std::shared_ptr<SerialPrinter>()> unit;
        // The rate the port refuses; 0 means that it refuses none.
        uint32_t refused;
        const char* message;
        bool flashed;
        size_t times;  // the probe for a unit in download mode tries the rate too
    };
    // In the first case the refused 9600 is only one of the rates tried, and the unit at 19200 is
    // still found. The 57600 cases need the refused rate for the download itself, so nothing is
    // written.
    const Case cases[] = {
        {"search rate refused: the next attempt finds the unit",
         [] { return std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600); }, 9600,
         "SetCommState Error on COM1 at 9600 baud\n", true, 1},
        {"download rate refused for an FX unit",
         [] { return std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600); }, 57600,
         "ERROR!\a Failed changing baud rate to 57600 on PC!\n", false, 2},
        {"download rate refused for a DSP unit",
         [] {
             auto p = std::make_shared<DspPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
             p->firmware().identity.prefix = "ZMK-";
             return p;
         },
         57600, "ERROR!\a Failed changing baud rate to 57600 on PC!\n", false, 2},
        {"a unit that does not come back from its restart",
         [] {
             auto p = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
             p->set_dies_at_restart(true);
             return p;
         },
         0, "ERROR!\a The unit did not answer: its line went away before changing baud rate to 57600\n", false, 1},
    };
    std::vector<uint8_t> image = fx_image(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimPlatform fresh;
        std::shared_ptr<SerialPrinter> unit = c.unit();
        fresh.attach_serial(1, unit);
        if (c.refused) fresh.refuse_baud(1, c.refused);
        std::vector<uint8_t> bytes = image;
        // The cast gives null for an FX unit, which leaves its image as it is. The change is made
        // to this case's copy, so the shared image stays the same for the others.
        if (dynamic_cast<DspPrinter*>(unit.get())) bytes[0] = 0x3C;
        write_file("IMAGE.BIN", text(bytes));
        write_file("u.dat", "data");

        int status = run_on(fresh, {"-P2", "-K", "IMAGE.BIN"});

        const std::string& o = fresh.console.out();
        EXPECT_EQ(count_in(o, c.message), c.times) << o;
        EXPECT_EQ(status, c.flashed ? 0 : 1) << o;
        EXPECT_EQ(unit->commands("write").empty(), !c.flashed);
        // When the port took every rate, a message blaming the PC would put the unit's silence
        // down to the wrong side.
        if (!c.refused) {
            EXPECT_EQ(count_in(o, "on PC!"), 0u) << o;
        }
        // The line is expected once, in the restart case, where no rate was refused and yet
        // nothing was flashed. The other cases must not print it.
        EXPECT_EQ(count_in(o, "no resources were sent\n"), c.refused || c.flashed ? 0u : 1u) << o;
    }
}
}  // namespace
