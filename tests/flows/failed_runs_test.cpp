// Whole runs that did not flash what was asked: each ends with status 1 and a
// line that says why, and sends a unit nothing it should not get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "download/unlock_classes.h"
#include "dsp_printer.h"
#include "serial_flow.h"

namespace {
constexpr unsigned PORT = 1;  // COM1, the first port of -P2
constexpr uint8_t PAGE_A2 = 0xA2;
constexpr int FAILED = 1;

std::shared_ptr<FxPrinter> fx_unit() {
    return std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
}
std::shared_ptr<DspPrinter> dsp_unit() {
    auto unit = std::make_shared<DspPrinter>(PrinterMode::RUN_TIME);
    unit->firmware().identity.prefix = "ZMK-";
    return unit;
}

using FailedRun = SerialFlow;

// Each name gets a fresh simulator with a unit attached, so an empty list of open attempts proves
// that the image was checked before the serial port was opened, not that no port was there.
TEST_F(FailedRun, AnImageThatCannotBeReadIsRefusedBeforeAnyUnitIsTouched) {
    namespace fs = std::filesystem;
    fs::create_directory(dir / "dir.BIN");
    ASSERT_EQ(mkfifo((dir / "fifo.BIN").c_str(), 0600), 0);  // opened for reading, it would block for ever
    fs::create_symlink("nowhere.BIN", dir / "dangling.BIN");
    write_file("locked.BIN", text(fx_image(1)));
    fs::permissions(dir / "locked.BIN", fs::perms::none);
    // The package name takes the path that unpacks an NFF file, which has its own error text. That
    // is why the check below accepts either of two messages.
    std::vector<const char*> names = {"missing.BIN", "dir.BIN", "fifo.BIN", "dangling.BIN", "missing.NFF"};
    if (geteuid() != 0) names.push_back("locked.BIN");  // root reads it all the same
    for (const char* name : names) {
        SCOPED_TRACE(name);
        SimPlatform fresh;
        fresh.attach_serial(PORT, fx_unit());
        EXPECT_EQ(run_on(fresh, {"-P2", "-K", name}), FAILED);
        const std::string& o = fresh.console.out();
        bool named = o.find(std::string("The image ") + name + " can't be read") != std::string::npos ||
                     o.find("\aError reading NFF file...\n") != std::string::npos;
        EXPECT_TRUE(named) << o;
        EXPECT_TRUE(fresh.serial_open_attempts().empty());
    }
}

TEST_F(FailedRun, AnFxImageOfOnlyABootAreaIsRefusedAndTheUnitLeavesDownloadMode) {
    // With 0 banks the image holds a boot area alone.
    std::vector<uint8_t> image = fx_image(0);
    write_file("BOOT.BIN", text(image));
    auto unit = fx_unit();
    sim.attach_serial(PORT, unit);

    EXPECT_EQ(run_checked({"-P2", "-K", "BOOT.BIN"}), FAILED);

    EXPECT_TRUE(printed("ERROR, IMAGE FILE HOLDS ONLY A BOOT AREA OF AT MOST 8192 BYTES, NO BANK\n")) << out();
    EXPECT_TRUE(unit->commands("write").empty());
    // The unit has already entered download mode when the image turns out to have no bank, so it
    // must be told to leave once, or it would stay there without anything to flash.
    EXPECT_EQ(unit->commands("leave_download").size(), 1u);
    EXPECT_EQ(unit->mode(), PrinterMode::RUN_TIME);
}

TEST_F(FailedRun, AWriteTheUnitRefusedFailsTheRunAndKeepsTheUnitInDownloadMode) {
    struct Case {
        const char* name;
        bool dsp;
        const char* image;
        // Names the command to refuse and the EEPROM page and address it is aimed at, so that each
        // case hits one particular write and the writes before it succeed.
        Fault fault;
        const char* line;
        // Null where the test makes no claim about the last command.
        const char* last_command;  // the unit is told nothing after the refusal
    };
    const Case cases[] = {
        {"LRC", false, "IMAGE.BIN", {"write", FaultKind::NAK, 1, PAGE_A2, 0x2000}, "Error clearing LRC\n", nullptr},
        {"BIX chunk",
         false,
         "IMAGE.BIN",
         {"write", FaultKind::NAK, 1, PAGE_A2, 0x2100},
         "Error Programming BIX file\n",
         nullptr},
        {"FX CRC record",
         false,
         "IMAGE.BIN",
         {"write", FaultKind::NAK, 0, PAGE_A2, 0x2132},
         "ERROR SAVING CRC IN EEPROM\n",
         "write"},
        {"DSP CRC record",
         true,
         "IMAGE.BIN",
         {"write", FaultKind::NAK, 0, PAGE_A2, 0x2132},
         "ERROR SAVING CRC IN EEPROM\n",
         "write"},
        {"gaming fill",
         true,
         "IMAGE.GDS",
         {"write", FaultKind::NAK, 0, PAGE_A2, 0x2016},
         "ERROR CLEARING EEPROM at 0x2016 FOR GDS or IGT\n",
         "write"},
        {"GDS clear",
         true,
         "IMAGE.GDS",
         {"write", FaultKind::NAK, 0, PAGE_A2, 0x1200},
         "ERROR CLEARING EEPROM at 0x1200 FOR GDS\n",
         "write"},
    };
    // The bix file is what gives the FX unit the write that the BIX case refuses. It lies beside
    // the image for all FX cases.
    write_file("C2100.bix", text(pattern(300, 4)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.image, text(c.dsp ? dsp_image(1) : fx_image(1)));
        SimPlatform fresh;
        std::shared_ptr<SerialPrinter> unit;
        if (c.dsp) {
            unit = dsp_unit();
        } else {
            unit = fx_unit();
        }
        unit->add_fault(c.fault);
        fresh.attach_serial(PORT, unit);
        // The DSP variant would refuse a BIX file beside the image for its own reasons.
        if (c.dsp) std::filesystem::remove(dir / "C2100.bix");
        EXPECT_EQ(run_on(fresh, {"-P2", "-K", c.image}), FAILED);
        // Put back at once, so every round starts with the same directory, whatever the order of
        // the cases.
        if (c.dsp) write_file("C2100.bix", text(pattern(300, 4)));
        // The next case may use another extension, and an image left over from this one would lie
        // beside it.
        std::filesystem::remove(dir / c.image);
        const std::string& o = fresh.console.out();
        EXPECT_NE(o.find(c.line), std::string::npos) << o;
        // Neither way of ending a download may be used after a refused write. Both would end the
        // session as if it had succeeded, and the unit has to wait in download mode for another
        // try.
        EXPECT_TRUE(unit->commands("leave_download").empty());
        EXPECT_TRUE(unit->commands("finish").empty());
        if (c.last_command) {
            EXPECT_EQ(unit->log().back().name, c.last_command);
        }
        EXPECT_EQ(unit->mode(), PrinterMode::DOWNLOAD);
    }
}

TEST_F(FailedRun, AUnitThatRefusedTheImageGetsNoResourcesAfterwards) {
    auto unit = dsp_unit();
    unit->refuse_unlock(0x00, UNLOCK_CLASS_BIN);
    sim.attach_serial(PORT, unit);
    write_file("IMAGE.BIN", text(dsp_image(1)));
    // A template that would go out if the run went on to the resources after the refusal.
    write_file("a.tpl", "^R|$|DR|^template^z|$|^");

    // No image is named, so the run has to find the only one in the directory by itself.
    EXPECT_EQ(run_checked({"-P2", "-K"}), FAILED);

    EXPECT_TRUE(printed("\aBinary Image and Printer are not compatible (.BIN)\n")) << out();
    EXPECT_FALSE(printed("Didn't find any Corvanta Products!")) << "the unit was found";
    // Stops the test here if nothing was logged, because the next line reads the last entry.
    ASSERT_FALSE(unit->log().empty());
    // The query is the last thing the unit heard: no enter command, no bank and no template came
    // after it.
    EXPECT_EQ(unit->log().back().name, "unlock_query");
    EXPECT_EQ(unit->firmware().resources.templates, "");
    EXPECT_EQ(unit->mode(), PrinterMode::RUN_TIME);
}
}  // namespace
