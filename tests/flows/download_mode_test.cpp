/*
 * Checks how a unit is brought into download mode and how the waits on USB see it leave or return,
 * on a simulated clock. The command tests build a new simulator for a case, set the run state,
 * call the code under test, then compare the console text with the bytes and commands the unit
 * received. The wait tests attach units whose presence depends on the clock, so elapsed time is
 * itself a result. Run state and current platform are global: both have to be set up before a call
 * and put back after it.
 */
#include "download/download_mode.h"

#include <gtest/gtest.h>

#include "base/run_end.h"
#include "download/bank_download.h"
#include "download/unlock_classes.h"
#include "download_flow.h"
#include "dsp_printer.h"
#include "virtual_usb.h"

namespace {
constexpr uint8_t GS = 0x1D;
constexpr uint64_t SECOND_US = 1000000;

// A row whose query is empty cannot be refused either, so both of its rounds must enter download
// mode.
struct UnlockCase {
    const char* image_path;
    bool selected;
    uint8_t package_version;
    const char* message;  // "" when no query goes out
    std::vector<uint8_t> query;
    const char* refusal;
};

// The unit at run time takes the query and, unless it refuses, the enter command.
TEST(DownloadModeCommands, UnlockQueryClassesAndRefusals) {
    // The rows separate what picks the class. The same IMAGE.BIN asks for the .BIN class when
    // selected and the universal one when not, and a selected .IGT also gets the universal one.
    // With package version 3 the package's own code goes out, high byte first, so 0x1234 becomes
    // 0x12, 0x34. Version 2 sends no query and still enters.
    const UnlockCase cases[] = {
        {"new_fw_u.bin",
         true,
         0,
         "Verifying Unlock (_U.BIN)\n",
         {GS, GS, 0xFD, 0x00, UNLOCK_CLASS_U},
         "\aBinary Image and Printer are not compatible (_U.BIN)\n"},
        {"IMAGE.BIN",
         true,
         0,
         "Verifying Unlock (.BIN)\n",
         {GS, GS, 0xFD, 0x00, UNLOCK_CLASS_BIN},
         "\aBinary Image and Printer are not compatible (.BIN)\n"},
        {"IMAGE.BIN",
         false,
         0,
         "Verifying Unlock (Universal Unlock key)\n",
         {GS, GS, 0xFD, 0x00, UNLOCK_CLASS_UNIVERSAL},
         "\aNot allowed to unlock\n"},
        {"IMAGE.IGT",
         true,
         0,
         "Verifying Unlock (Universal Unlock key)\n",
         {GS, GS, 0xFD, 0x00, UNLOCK_CLASS_UNIVERSAL},
         "\aNot allowed to unlock\n"},
        {"temp.bin",
         true,
         3,
         "Verifying Unlock (.NFF)\n",
         {GS, GS, 0xFD, 0x12, 0x34},
         "\aBinary Image and Printer are not compatible (.NFF)\n"},
        {"temp.bin", true, 2, "", {}, ""},
    };
    for (const UnlockCase& c : cases) {
        for (bool refuse : {false, true}) {
            SCOPED_TRACE(std::string(c.image_path) + (refuse ? " refused" : " accepted") + " v" +
                         std::to_string(c.package_version));
            auto unit = std::make_shared<DspPrinter>(PrinterMode::RUN_TIME);
            // The refusal has to be armed before the call. The test for an empty query comes first
            // because bytes 3 and 4 exist only in a row that has a query.
            if (!c.query.empty() && refuse) unit->refuse_unlock(c.query[3], c.query[4]);
            FreshSim fresh(unit, DspPrinter::RUN_TIME_BAUD);
            RunState& rs = run_state();
            // These fields are set after FreshSim is built, since its constructor resets the run
            // state.
            rs.unit.dsp = true;
            rs.image_path = c.image_path;
            rs.image_selected = c.selected;
            rs.package.version = c.package_version;
            // The code is present in all rows, so those with version 0 also show that it is not
            // sent unasked.
            rs.package.unlock_code = 0x1234;
            uint64_t start = fresh.sim.clock.now_us();

            bool entered = enter_download_mode();

            bool refused = refuse && !c.query.empty();
            uint64_t took = fresh.sim.clock.now_us() - start;
            auto queries = unit->commands("unlock_query");
            if (c.query.empty()) {
                EXPECT_TRUE(fresh.printed("NFF V2\n")) << fresh.out();
                EXPECT_TRUE(queries.empty());
            } else {
                EXPECT_TRUE(fresh.printed(c.message)) << fresh.out();
                ASSERT_EQ(queries.size(), 1u);
                EXPECT_EQ(queries[0].bytes, c.query);
            }
            // An empty refusal would be found in any output, so its first character is tested
            // before the search.
            EXPECT_EQ(*c.refusal && fresh.printed(c.refusal), refused);
            EXPECT_EQ(entered, !refused);
            EXPECT_EQ(rs.download_failed, refused);
            // Twice on the wire; the unit restarts on the first and misses the second.
            std::vector<uint8_t> enter_twice = {GS, 0x5B, 0x7D, GS, 0x5B, 0x7D};
            const auto& wire = fresh.sim.line(PRINTER_PORT)->received();
            std::vector<uint8_t> tail;
            // With fewer than six bytes on the wire the loop starts at 0, because the unsigned
            // subtraction would wrap. A refused unit has received just the five bytes of the
            // query, which cannot equal the six of the doubled command.
            for (size_t i = wire.size() >= 6 ? wire.size() - 6 : 0; i < wire.size(); ++i) tail.push_back(wire[i].value);
            EXPECT_EQ(tail == enter_twice, !refused);
            EXPECT_EQ(unit->commands("enter_download").size(), refused ? 0u : 1u);
            // Three bytes is the length of one enter command, the second copy.
            EXPECT_EQ(unit->garbage_bytes(), refused ? 0u : 3u);
            // The twelve seconds are only waited for a unit that restarts.
            if (refused) {
                EXPECT_LT(took, 6 * SECOND_US);
                EXPECT_EQ(unit->mode(), PrinterMode::RUN_TIME);
            } else {
                EXPECT_GE(took, 12 * SECOND_US);
                EXPECT_EQ(unit->mode(), PrinterMode::DOWNLOAD);
            }
        }
    }
}

// The first round leaves the dsp flag unset, the second sets it together with the tag flag;
// neither may produce a query.
TEST(DownloadModeCommands, NoQueryBeforeADspUnitWasMetAndTheTagForTagUnits) {
    for (bool tag : {false, true}) {
        SCOPED_TRACE(tag);
        auto unit = std::make_shared<DspPrinter>(PrinterMode::RUN_TIME);
        FreshSim fresh(unit, DspPrinter::RUN_TIME_BAUD);
        RunState& rs = run_state();
        rs.image_path = "IMAGE.BIN";
        rs.unit.tag_reply = tag;
        if (tag) rs.unit.dsp = true;  // no query for tag units even then

        EXPECT_TRUE(enter_download_mode());

        EXPECT_TRUE(unit->commands("unlock_query").empty());
        EXPECT_EQ(unit->commands("download_tag").size(), tag ? 1u : 0u);
        EXPECT_EQ(unit->commands("enter_download").size(), tag ? 0u : 1u);
        // A query would add five bytes and make this eleven.
        EXPECT_EQ(fresh.sim.line(PRINTER_PORT)->received().size(), 6u);
        EXPECT_GE(fresh.sim.clock.now_us(), 12 * SECOND_US);
        EXPECT_EQ(unit->mode(), PrinterMode::DOWNLOAD);
        EXPECT_EQ(fresh.out(), "");
    }
}

TEST(DownloadModeCommands, FxDriverSendsNothingMoreAfterARefusal) {
    auto unit = std::make_shared<DspPrinter>(PrinterMode::RUN_TIME);
    // No image is selected here, so the universal class is the one that has to be refused.
    unit->refuse_unlock(0x00, UNLOCK_CLASS_UNIVERSAL);
    FreshSim fresh(unit, DspPrinter::RUN_TIME_BAUD);
    RunState& rs = run_state();
    rs.unit.dsp = true;
    rs.bix_files.add("C2100.bix");  // something to send, though no image

    download_fx_image();

    EXPECT_TRUE(rs.download_failed);
    EXPECT_TRUE(fresh.printed("\aNot allowed to unlock\n"));
    EXPECT_FALSE(fresh.printed("Done Downloading!"));
    const auto& wire = fresh.sim.line(PRINTER_PORT)->received();
    EXPECT_EQ(wire.size(), 5u);  // the one query
    EXPECT_EQ(unit->log().size(), 1u);
}

// A unit on USB that is there, then gone from a time on, and back from another.
class TimedUsbUnit final : public UsbPeer {
public:
    TimedUsbUnit(VirtualClock& clock, const char* hardware_id, uint64_t gone_us, uint64_t back_us)
        : clock_(clock), hardware_id_(hardware_id), gone_us_(gone_us), back_us_(back_us) {}
    // The IDs with VID_0F0F appear as printers and the others as plain devices, which is how the
    // core mode test gets a unit of the other class.
    UsbInterfaceClass interface_class() const override {
        return hardware_id_.find("VID_0F0F") != std::string::npos ? UsbInterfaceClass::PRINTER
                                                                  : UsbInterfaceClass::DEVICE;
    }
    UsbDeviceRecord record() const override { return {hardware_id_, "usb-path-" + hardware_id_, 0, 1}; }
    // The unit is absent from gone_us_ up to but not including back_us_, both absolute clock
    // values. Gone at 17 s and back at 20 s means it is present again at exactly 20 s.
    bool present() const override { return clock_.now_us() < gone_us_ || clock_.now_us() >= back_us_; }

private:
    VirtualClock& clock_;
    std::string hardware_id_;
    uint64_t gone_us_, back_us_;
};

// As a leaving time it keeps the unit present, as a return time it keeps it away, since the clock
// stays below it.
constexpr uint64_t NEVER = ~uint64_t{0};
constexpr const char* DSP_DOWNLOAD_ID = "USB\\VID_0F0F&PID_6FFF&REV_0100";

class UsbWaits : public ::testing::Test {
protected:
    // The simulator becomes current before the state is reset and the delays are calibrated. The
    // start time is read last, so that setup does not count as waiting.
    void SetUp() override {
        set_platform(&sim);
        reset_run_state();
        delay_calibrate();
        start_us = sim.clock.now_us();
    }
    void TearDown() override {
        reset_run_state();
        set_platform(nullptr);
    }
    // Rounds down to whole seconds: 17 s and 59 polls of 100 ms make 22.9 s and read as 22.
    uint64_t elapsed_s() const { return (sim.clock.now_us() - start_us) / SECOND_US; }
    size_t times(const std::string& what) const {
        size_t n = 0;
        for (size_t at = sim.console.out().find(what); at != std::string::npos;
             at = sim.console.out().find(what, at + 1))
            ++n;
        return n;
    }
    SimPlatform sim;
    uint64_t start_us = 0;
};

TEST_F(UsbWaits, DownloadExitWaitsForTheUnitToLeaveAndGivesUpAfterTwoMinutes) {
    sim.attach_usb(std::make_shared<TimedUsbUnit>(sim.clock, DSP_DOWNLOAD_ID, start_us + 10 * SECOND_US, NEVER));
    wait_download_exit();
    EXPECT_EQ(times("More Time is required, please hold...\n"), 1u);
    EXPECT_EQ(elapsed_s(), 10u);
    EXPECT_FALSE(run_state().download_failed);

    sim.attach_usb(std::make_shared<TimedUsbUnit>(sim.clock, DSP_DOWNLOAD_ID, NEVER, NEVER));
    // The clock runs on from the first wait, so the start is moved to measure the second one
    // alone. The first unit is gone for good by now and cannot prolong it.
    start_us = sim.clock.now_us();
    wait_download_exit();
    EXPECT_EQ(elapsed_s(), DOWNLOAD_EXIT_WAIT_MAX_S);
    EXPECT_EQ(times("ERROR!\a A unit did not leave download mode within 120 seconds, please check it\n"), 1u);
    EXPECT_TRUE(run_state().download_failed);
}

// The unit goes off the bus when it has flashed its boot and is back a few seconds later.
TEST_F(UsbWaits, BootRestartWaitsForTheUnitToComeBack) {
    sim.attach_usb(std::make_shared<TimedUsbUnit>(sim.clock, DSP_DOWNLOAD_ID, start_us + 17 * SECOND_US,
                                                  start_us + 20 * SECOND_US));
    // The wait must last past the 19 given here, until the unit is present again at 20 s.
    wait_boot_restart(19);
    EXPECT_EQ(elapsed_s(), 20u);
    EXPECT_EQ(sim.console.out(), "");
}

TEST_F(UsbWaits, BootRestartReportsAUnitThatDoesNotComeBack) {
    sim.attach_usb(std::make_shared<TimedUsbUnit>(sim.clock, DSP_DOWNLOAD_ID, start_us + 17 * SECOND_US, NEVER));
    wait_boot_restart(19);
    EXPECT_EQ(sim.console.out(), "ERROR No more response from UNIT(s)\n");
    EXPECT_EQ(elapsed_s(), 22u);  // 17 s, then 49 and 10 polls of 100 ms
}

TEST_F(UsbWaits, BootRestartEndsTheRunWhenADspCameBackInCoreMode) {
    // This unit stays present throughout, so it is its ID and not an absence that ends the run.
    sim.attach_usb(std::make_shared<TimedUsbUnit>(sim.clock, "USB\\VID_0451&PID_9001", NEVER, NEVER));
    try {
        wait_boot_restart(19);
        // Reached only if the wait returns normally; the run has to end by the exception.
        FAIL() << "the run goes on";
    } catch (const RunEnd& end) {
        EXPECT_EQ(end.status, EXIT_STATUS_FAILED);
    }
    EXPECT_EQ(sim.console.out(),
              "\n\aPlease make sure the DIP Switches does NOT\nremain set in CORE MODE when running Pressforge\n");
}
}  // namespace
