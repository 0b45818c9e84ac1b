// The waits of a second or more say what they wait for, on standard error and
// only when it is a terminal; standard output is the same either way.
#include <gtest/gtest.h>

#include <algorithm>

#include "serial_flow.h"

namespace {
class VisibleWaits : public SerialFlow {};

TEST_F(VisibleWaits, CountDownOnATerminalsStandardErrorAndLeaveStandardOutputAlone) {
    write_file("IMAGE.BIN", text(fx_image(1)));
    std::string out[2], err[2];
    for (bool terminal : {false, true}) {
        SimPlatform fresh;
        fresh.stderr_terminal = terminal;
        fresh.stdout_terminal = terminal;
        fresh.attach_serial(1, std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600));
        EXPECT_EQ(run_on(fresh, {"-P2", "-K", "IMAGE.BIN"}), 0);
        out[terminal] = fresh.console.out();
        err[terminal] = fresh.console.err();
    }
    EXPECT_EQ(out[true], out[false]);
    EXPECT_EQ(err[false], "");

    const std::string& shown = err[true];
    for (int s = 12; s >= 1; --s) {
        std::string line = "\rwaiting " + std::to_string(s) + " s for the printer to restart into download mode";
        EXPECT_NE(shown.find(line), std::string::npos) << s << "\n" << shown;
    }
    EXPECT_NE(shown.find("\rwaiting 1 s for the printer to get ready"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("waiting 0 s"), std::string::npos) << shown;
    // Each countdown's line is blanked and the cursor left at its start.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '\r');
    size_t last = shown.rfind('\r', shown.size() - 2);
    EXPECT_EQ(shown.substr(last + 1, shown.size() - last - 2).find_first_not_of(' '), std::string::npos) << shown;
}
// A unit that refuses the blocks of its first bank: each "E" and each dot is on
// the terminal as soon as it is printed, not when the next line comes.
TEST_F(VisibleWaits, EveryProgressMarkIsFlushedAsItIsPrinted) {
    write_file("IMAGE.BIN", text(fx_image(1)));
    SimPlatform fresh;
    auto unit = std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
    unit->add_fault({"write", FaultKind::NAK, 0, 0xB0});
    fresh.attach_serial(1, unit);
    run_on(fresh, {"-P2", "-K", "IMAGE.BIN"});

    const std::string& o = fresh.console.out();
    size_t bank = o.find("Downloading Bank 0");
    ASSERT_NE(bank, std::string::npos) << o;
    size_t end = std::min(o.find('\n', bank), o.find("ERROR", bank));
    ASSERT_NE(o.find('E', bank), std::string::npos) << o;
    for (size_t at = bank + sizeof "Downloading Bank 0" - 1; at < end; ++at) {
        if (o[at] != 'E' && o[at] != '.') continue;
        EXPECT_NE(std::find(fresh.flushes.begin(), fresh.flushes.end(), at + 1), fresh.flushes.end())
            << "the mark at " << at - bank << " of " << o.substr(bank, end - bank);
    }
}
}  // namespace
