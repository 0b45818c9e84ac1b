// An interrupted run ends between two exchanges, says what the unit is left
// in and takes away what it unpacked.
#include <gtest/gtest.h>

#include <filesystem>

#include "dsp_printer.h"
#include "fx_printer.h"
#include "serial_flow.h"

namespace {
const char IN_DOWNLOAD_MODE[] = "ERROR!\a interrupted: the unit is in download mode, flash it again\n";
const char NONE_LEFT[] = "ERROR!\a interrupted: no unit was left in download mode\n";
const char FLASHING[] = "ERROR!\a interrupted while the unit flashes from RAM: it finishes on its own";

// Each entry is the name, the size in decimal and the data, each closed by CRLF: "u.dat", "8",
// "unpacked". The size counts the data alone, without its CRLF.
std::string pkg_entry(const std::string& name, const std::string& data) {
    return name + "\r\n" + std::to_string(data.size()) + "\r\n" + data + "\r\n";
}

class Interrupt : public SerialFlow {};

TEST_F(Interrupt, TheRunEndsAfterTheCurrentExchangeAndSaysWhatTheUnitIsLeftIn) {
    struct Case {
        const char* what;
        bool unit;                  // an FX unit at run time on COM1, else a dead line
        size_t interrupt_at_write;  // 0: after a second of searching
        std::vector<std::string> arguments;
        const char* message;
        bool unpacked_kept;
    };
    const Case cases[] = {
        {"mid-bank", true, 60, {"-P2", "-K", "IMAGE.BIN"}, IN_DOWNLOAD_MODE, false},
        {"mid-bank with -E", true, 60, {"-P2", "-K", "-E", "IMAGE.BIN"}, IN_DOWNLOAD_MODE, true},
        {"while searching", false, 0, {"-P2", "-K", "IMAGE.BIN"}, NONE_LEFT, false},
    };
    std::vector<uint8_t> image = fx_image(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
        write_file("IMAGE.BIN", text(image));
        write_file("r.pkg", pkg_entry("u.dat", "unpacked"));
        SimPlatform fresh;
        auto unit = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
        if (c.unit) {
            fresh.attach_serial(1, unit);
        } else {
            fresh.attach_serial(1, std::make_shared<DeadLine>());
        }
        size_t writes_then = 0;
        fresh.interrupt_when = [&] {
            if (c.interrupt_at_write == 0) return fresh.clock.now_ms() > 1000;
            writes_then = unit->commands("write").size();
            return writes_then >= c.interrupt_at_write;
        };

        EXPECT_EQ(run_on(fresh, c.arguments), 1);

        const std::string& o = fresh.console.out();
        EXPECT_EQ(count_in(o, c.message), 1u) << o;
        EXPECT_EQ(o.find("Done Downloading!"), std::string::npos) << o;
        EXPECT_EQ(file_exists("u.dat"), c.unpacked_kept);
        EXPECT_TRUE(file_exists("IMAGE.BIN"));
        if (c.unit) {
            // The block that was going out finished; nothing followed it.
            EXPECT_EQ(unit->commands("write").size(), writes_then);
            EXPECT_EQ(unit->log().back().name, "write");
            EXPECT_EQ(unit->log().back().reply, std::vector<uint8_t>{0x06});
            EXPECT_EQ(unit->mode(), PrinterMode::DOWNLOAD);
        }
    }
}
// A wait is no exchange: the run ends in it, and the next command never goes out.
TEST_F(Interrupt, AnInterruptionInAWaitEndsTheRunThere) {
    struct Case {
        const char* what;
        std::shared_ptr<SerialPrinter> unit;
        std::vector<uint8_t> image;
        const char* interrupt_after;  // the command after which the wait comes
        const char* message;
    };
    auto dsp = std::make_shared<DspPrinter>(PrinterMode::RUN_TIME);
    dsp->firmware().identity.prefix = "ZMK-";
    const Case cases[] = {
        {"the restart into download mode", std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600),
         fx_image(1), "enter_download", IN_DOWNLOAD_MODE},
        {"the flash from RAM", dsp, dsp_image(1), "leave_download", FLASHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("IMAGE.BIN", text(c.image));
        SimPlatform fresh;
        fresh.attach_serial(1, c.unit);
        size_t commands_then = 0;
        fresh.interrupt_when = [&] {
            if (c.unit->commands(c.interrupt_after).empty()) return false;
            commands_then = c.unit->log().size();
            return true;
        };

        EXPECT_EQ(run_on(fresh, {"-P2", "-K", "IMAGE.BIN"}), 1);

        EXPECT_EQ(count_in(fresh.console.out(), c.message), 1u) << fresh.console.out();
        EXPECT_EQ(c.unit->log().size(), commands_then);
    }
}
// Nothing is left to cut short: the run ends as it would have, and says it was interrupted.
TEST_F(Interrupt, AnInterruptionAfterTheLastStepIsToldAndTheRunStandsAsDone) {
    write_file("IMAGE.BIN", text(fx_image(1)));
    SimPlatform fresh;
    auto unit = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
    fresh.attach_serial(1, unit);
    fresh.interrupt_when = [&] { return !unit->commands("leave_download").empty(); };

    EXPECT_EQ(run_on(fresh, {"-P2", "-K", "IMAGE.BIN"}), 0);
    EXPECT_EQ(count_in(fresh.console.out(), "Interrupted after the last step: everything asked for was done\n"), 1u)
        << fresh.console.out();
    expect_fx_flash(*unit, fx_image(1));
}
}  // namespace
