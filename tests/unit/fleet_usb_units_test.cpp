/*
 * Checks how the output of a single USB run, which may cover several units, is split into a table
 * row for each unit. Lines that name a unit open its row or settle its outcome, and the lines
 * between them go to that unit's own reader as well as to the run's reader. Rows are then built
 * from the runs, and name, outcome and elapsed time are read from them. The outcome rests on both
 * the console text and the run's exit status, so the tests feed the text first and set the status
 * after it. The run's JSON result is divided among the same rows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fleet/fleet_report.h"
#include "fleet/fleet_table.h"
#include "fleet/usb_unit_rows.h"

namespace {
using Names = std::vector<std::string>;

// A run that has ended, as the fleet sees it.
class EndedChild : public ChildProcess {
public:
    // Reports an exit at once, so no process is started and nothing is waited for.
    bool ended(int& status) override {
        status = 1;
        return true;
    }
    std::string new_output() override { return {}; }
    void interrupt() override {}
    void stop() override {}
};

// The child marks the run as started. Without one a failed unit would be told as not started, as
// fleet_test.cpp shows.
FleetUnit usb_run() {
    FleetUnit u;
    u.label = "USB";
    u.usb = true;
    u.child = std::make_unique<EndedChild>();
    return u;
}

// The key leaves the serial out, so that lines with and without it lead to the same unit. The
// place is bus and port as in 1:3, and it is empty when the line gives neither. The tail is filled
// for LOST, where it holds the reason to show.
TEST(FleetUsbUnits, LinesThatNameAUnit) {
    using Kind = UnitLine::Kind;
    struct Case {
        const char* line;
        Kind kind;
        const char* key;
        const char* place;
        const char* tail;
    };
    // A serial may hold brackets itself, as A (7) does, so the first closing bracket is not taken
    // for its end. A unit number that is no number, a bus without a port or an unclosed serial
    // makes the line one of the run.
    const Case cases[] = {
        {"Flashing Unit #2 on USB bus 1 port 3", Kind::FLASHING, "Unit #2 on USB bus 1 port 3", "1:3", ""},
        {"Flashing Unit #2 on USB bus 1 port 3 (serial A (7))", Kind::FLASHING, "Unit #2 on USB bus 1 port 3", "1:3",
         ""},
        {"Waiting for Unit #4 on USB bus 0 port 4 to flash its image from RAM", Kind::WAITING,
         "Unit #4 on USB bus 0 port 4", "0:4", ""},
        {"Unit #12 on USB bus 0 port 1 flashed", Kind::FLASHED, "Unit #12 on USB bus 0 port 1", "0:1", ""},
        {"Unit #1 flashed", Kind::FLASHED, "Unit #1", "", ""},
        {"ERROR! Unit #1 on USB bus 0 port 1 (serial 9) was not flashed", Kind::NOT_FLASHED,
         "Unit #1 on USB bus 0 port 1", "0:1", ""},
        {"ERROR! Unit #3 on USB bus 2 port 4 was sent into download mode and did not come back", Kind::LOST,
         "Unit #3 on USB bus 2 port 4", "2:4", "was sent into download mode and did not come back"},
        {"ERROR! Unit #3 on USB bus 2 port 4 (serial X) took its loader and did not come back", Kind::LOST,
         "Unit #3 on USB bus 2 port 4", "2:4", "took its loader and did not come back"},
        {"ERROR! Unit #1 on USB bus 0 port 1 did not come back at run time: no resources were sent to it", Kind::LOST,
         "Unit #1 on USB bus 0 port 1", "0:1", "did not come back at run time: no resources were sent to it"},
        // Lines of the run, not of one unit.
        {"ERROR! 2 unit(s) sent into download mode did not come back on USB", Kind::NONE, "", "", ""},
        {"Flashing from RAM", Kind::NONE, "", "", ""},
        {"Flashing Unit #x on USB bus 0 port 1", Kind::NONE, "", "", ""},
        {"Unit #1 on USB bus 0 flashed", Kind::NONE, "", "", ""},
        {"Unit #1 on USB bus 0 port 1 (serial 4 flashed", Kind::NONE, "", "", ""},
        {"Downloading Bank 3....SUCCESS! flashed", Kind::NONE, "", "", ""},
    };
    for (const Case& c : cases) {
        UnitLine l = unit_line(c.line);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        EXPECT_EQ(l.key, c.key) << c.line;
        EXPECT_EQ(l.place, c.place) << c.line;
        EXPECT_EQ(l.tail, c.tail) << c.line;
    }
    // The name keeps the serial for display, and the label is cut down to the unit's number.
    EXPECT_EQ(unit_line("Flashing Unit #2 on USB bus 1 port 3 (serial S)").name,
              "Unit #2 on USB bus 1 port 3 (serial S)");
    EXPECT_EQ(unit_line("Unit #2 flashed").label, "Unit #2");
}

// Three DSP units flashed overlapped: each downloaded in turn (the second
// fails in its first bank), the outcomes told at the end.
const char* const OVERLAPPED =
    "First, Looking For Corvanta Products in USB ports...\n"
    "Found 3 KESTRAVO DSP\n"
    "Verifying Unlock (.BIN)\n"
    "Found 3 DSP Unit(s) in Download Mode\n"
    "Flashing Unit #3 on USB bus 0 port 3 (serial A3)\n"
    "Current boot supports 63 banks\n"
    "Downloading Bank 0....SUCCESS!\n"
    "Downloading Bank 1....SUCCESS!\n"
    "Done Downloading!\n"
    "WILL NOW FLASH IMAGE FROM RAM, PLEASE DO NOT POWER OFF PRINTER\n"
    "Flashing Unit #2 on USB bus 0 port 2\n"
    "Downloading Bank 0....\n"
    "ERROR!\a The unit stopped answering\n"
    "Flashing Unit #1 on USB bus 0 port 1\n"
    "Downloading Bank 0....SUCCESS!\n"
    "Downloading Bank 1...";
// This goes on in the middle of the line where the text above stops, so the bank line of Unit #1
// is complete only when both parts have been fed.
const char* const OVERLAPPED_END =
    ".SUCCESS!\n"
    "Done Downloading!\n"
    "WILL NOW FLASH IMAGE FROM RAM, PLEASE DO NOT POWER OFF PRINTER\n"
    "Unit #3 on USB bus 0 port 3 (serial A3) flashed\n"
    "ERROR!\a Unit #2 on USB bus 0 port 2 was not flashed\n"
    "Unit #1 on USB bus 0 port 1 flashed\n";

// Here failed means no more than not flashed so far, so a row of a run that is still going reads
// failed too.
Names row_names(const std::vector<FleetUnit>& runs) {
    Names names;
    for (const FleetRow& r : fleet_rows(runs)) names.push_back(row_name(r) + (row_flashed(r) ? " ok" : " failed"));
    return names;
}

TEST(FleetUsbUnits, OverlappedUnitsEachHaveTheirLines) {
    std::vector<FleetUnit> runs;
    runs.push_back(usb_run());
    FleetUnit& u = runs[0];
    // While the run is going, a row without an outcome stays open instead of being judged by the
    // exit status.
    u.running = true;
    std::string text = OVERLAPPED;
    // In pieces cut anywhere, a line that names a unit among them.
    for (size_t at = 0; at < text.size(); at += 5) u.usb_units.feed(text.substr(at, 5), 1000, u.reader);
    const std::vector<UsbUnitRow>& rows = u.usb_units.rows();
    // Rows stand in the order in which the units are first named: #3, #2, #1.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Unit #3 on USB bus 0 port 3 (serial A3)");
    // Banks are counted from one, so the console's Bank 1 gives 2.
    EXPECT_EQ(rows[0].reader.progress().bank, 2u);
    EXPECT_EQ(rows[0].reader.progress().phase, UnitPhase::FLASHING);
    // The error came between the lines that start Unit #2 and Unit #1, so it belongs to Unit #2.
    EXPECT_EQ(rows[1].reader.progress().last_error, "ERROR! The unit stopped answering");
    // The model was told before any unit was named, so each new row has to take it over from the
    // run.
    EXPECT_EQ(rows[2].reader.progress().model, "KESTRAVO DSP");
    EXPECT_EQ(rows[2].reader.progress().bank, 2u);
    EXPECT_EQ(row_names(runs), (Names{"Unit #3 on USB bus 0 port 3 (serial A3) failed",
                                      "Unit #2 on USB bus 0 port 2 failed", "Unit #1 on USB bus 0 port 1 failed"}));
    // An open row has an empty outcome, although row_names calls it failed above.
    EXPECT_EQ(row_outcome(fleet_rows(runs)[0]), "");

    std::vector<size_t> changed = u.usb_units.feed(OVERLAPPED_END, 2000, u.reader);
    // Each changed row is listed once, in the order of its first change. The rest of the bank line
    // touches the run and row 2, then the outcomes touch row 0 for #3 and row 1 for #2. The
    // outcome of #1 falls on row 2, which is already listed.
    EXPECT_EQ(changed, (std::vector<size_t>{UsbUnitRows::RUN_ROW, 2, 0, 1}));
    u.running = false;
    u.status = 1;
    // The rows are built again after the status is set, since they show the state of the run at
    // the time of the call.
    std::vector<FleetRow> shown = fleet_rows(runs);
    EXPECT_EQ(row_names(runs), (Names{"Unit #3 on USB bus 0 port 3 (serial A3) ok",
                                      "Unit #2 on USB bus 0 port 2 failed", "Unit #1 on USB bus 0 port 1 ok"}));
    // The line that tells the failure gives no reason, so the last error of the unit's own reader
    // is shown.
    EXPECT_EQ(row_outcome(shown[1]), "FAILED: ERROR! The unit stopped answering");
    // The run's own row reads all of it but the lines that name units.
    EXPECT_EQ(u.reader.progress().last_error, "ERROR! The unit stopped answering");
    std::string row = table_row(shown[0], 0);
    // A search that is tied to position 0 tests that the row begins with this text: the short
    // label, the place and the model, each in its column.
    EXPECT_EQ(row.rfind("Unit #3        USB 0:3   KESTRAVO DSP ", 0), 0u) << row;
    // The time is aligned to the right under its heading: ELAPSED has 7 characters and 0:01 has 4,
    // so it begins 3 further in. The unit started at 1000 ms and ended at 2000 ms. The current
    // time of 0 passed to the row has no part in it.
    EXPECT_EQ(row.find("0:01"), table_header().find("ELAPSED") + 3) << row;
    EXPECT_EQ(change_line(shown[1], 0),
              "Unit #2 on USB bus 0 port 2: FAILED after 0:01: ERROR! The unit stopped answering");
}

// Decides which rows a finished run shows and where each outcome comes from.
TEST(FleetUsbUnits, RowsByHowTheRunEnded) {
    struct Case {
        const char* name;
        const char* output;
        int status;
        Names rows;
        const char* last_outcome;
    };
    // The run has a row of its own if no unit was named, or if it failed although its units were
    // all flashed. A unit that is lost accounts for the failure, so no USB row is added then. A
    // unit lost after it was flashed counts as failed. Where no outcome was told, the exit status
    // decides: 1 gives failed, 0 gives flashed. When units are named only with their outcome, the
    // lines before belong to the unit named next, so the Timeout goes to Unit #1.
    const Case cases[] = {
        {"a run that names no unit",
         "First, Looking For Corvanta Products in USB ports...\nERROR!\a No unit found\n",
         1,
         {"USB failed"},
         "FAILED: ERROR! No unit found"},
        // The utility without overlapped flashes names each unit only with its outcome.
        {"one unit after another",
         "Found 2 KESTRAVO DSP\nDownloading Bank 0....SUCCESS!\nUnit #2 on USB bus 0 port 2 flashed\n"
         "Downloading Bank 0...\nERROR!\a Timeout\nERROR!\a Unit #1 on USB bus 0 port 1 was not flashed\n",
         1,
         {"Unit #2 on USB bus 0 port 2 ok", "Unit #1 on USB bus 0 port 1 failed"},
         "FAILED: ERROR! Timeout"},
        {"every unit flashed, the run failed after them",
         "Flashing Unit #1 on USB bus 0 port 1\nUnit #1 on USB bus 0 port 1 flashed\n"
         "ERROR!\a 1 unit(s) sent into download mode did not come back on USB\n",
         1,
         {"Unit #1 on USB bus 0 port 1 ok", "USB failed"},
         "FAILED: ERROR! 1 unit(s) sent into download mode did not come back on USB"},
        {"a unit that never came back to be flashed",
         "Flashing Unit #1 on USB bus 0 port 1\nUnit #1 on USB bus 0 port 1 flashed\n"
         "ERROR!\a Unit #2 on USB bus 0 port 2 was sent into download mode and did not come back\n",
         1,
         {"Unit #1 on USB bus 0 port 1 ok", "Unit #2 on USB bus 0 port 2 failed"},
         "FAILED: was sent into download mode and did not come back"},
        {"a flashed unit that got no resources",
         "Flashing Unit #1 on USB bus 0 port 1\nUnit #1 on USB bus 0 port 1 flashed\n"
         "ERROR!\a Unit #1 on USB bus 0 port 1 did not come back at run time: no resources were sent to it\n",
         1,
         {"Unit #1 on USB bus 0 port 1 failed"},
         "FAILED: did not come back at run time: no resources were sent to it"},
        {"a run that ended before the outcome",
         "Flashing Unit #1\nDownloading Bank 0...",
         1,
         {"Unit #1 failed"},
         "FAILED: no outcome told before its run ended: exit status 1"},
        {"a run that ended well before the outcome",
         "Flashing Unit #1\nDownloading Bank 0...",
         0,
         {"Unit #1 ok"},
         "flashed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FleetUnit> runs;
        runs.push_back(usb_run());
        FleetUnit& u = runs[0];
        // The added newline closes a last line that was left open, such as a bank line cut short.
        u.usb_units.feed(std::string(c.output) + "\n", 0, u.reader);
        u.status = c.status;
        EXPECT_EQ(row_names(runs), c.rows);
        // The last row is checked because a row for the run itself comes after those of its units.
        EXPECT_EQ(row_outcome(fleet_rows(runs).back()), c.last_outcome);
    }
}

// Divides the records of a single result among the units by place, and by order if the places
// cannot be told.
TEST(FleetUsbUnits, EachUnitGetsItsRecordsOfTheRunsResult) {
    // Builds a result with two unit records. The fields around the units list let the test see
    // that each share keeps them.
    auto result = [](const char* first, const char* second) {
        return std::string("{\n  \"program\": \"pressforge\",\n  \"arguments\": [\"-K\"],\n  \"units\": [\n") +
               "    {\n      \"link\": \"" + first +
               "\",\n      \"resources\": [\"a\"],\n      \"outcome\": \"flashed\"\n    },\n" +
               "    {\n      \"link\": \"" + second +
               "\",\n      \"outcome\": \"failed\"\n    }\n  ],\n  \"code\": \"\"\n}\n";
    };
    std::vector<UsbUnitRow> rows(2);
    rows[0].place = "0:2";
    rows[1].place = "0:3";
    // The records are in the other order than the rows. Place 0:3 gets usb:1:3, and 0:2 gets
    // usb:1:4.2, whose last port is 2, so matching by order would swap them.
    std::vector<std::string> r =
        usb_unit_reports(result("USB 0f0f:6fff at usb:1:3", "USB 0f0f:6fff at usb:1:4.2"), rows);
    ASSERT_EQ(r.size(), 2u);
    // Each share has to be a complete JSON document by itself, with the arguments of the run kept.
    for (const std::string& one : r) EXPECT_TRUE(json_value(one)) << one;
    EXPECT_NE(r[0].find("usb:1:4.2"), std::string::npos) << r[0];
    EXPECT_EQ(r[0].find("usb:1:3"), std::string::npos) << r[0];
    EXPECT_NE(r[0].find("\"arguments\": [\"-K\"]"), std::string::npos) << r[0];
    EXPECT_NE(r[1].find("usb:1:3"), std::string::npos) << r[1];
    // Device paths that do not tell the place: one record for each unit, in order.
    r = usb_unit_reports(result("USB 0f0f:6fff at \\\\\\\\?\\\\usb#a", "USB 0f0f:6fff at \\\\\\\\?\\\\usb#b"), rows);
    EXPECT_NE(r[0].find("usb#a"), std::string::npos) << r[0];
    EXPECT_NE(r[1].find("usb#b"), std::string::npos) << r[1];
    // Now one row faces two records that tell no place. The order proves nothing when the counts
    // differ, so the unit gets an empty list rather than a record that may belong to another.
    rows.pop_back();
    r = usb_unit_reports(result("at X", "at Y"), rows);
    EXPECT_NE(r[0].find("\"units\": []"), std::string::npos) << r[0];
    // A result that is cut short gives an empty text for each row, here one.
    EXPECT_EQ(usb_unit_reports("{\"units\": [", rows), std::vector<std::string>{""});

    std::vector<FleetUnit> runs;
    runs.push_back(usb_run());
    runs[0].usb_units.feed(
        "Flashing Unit #1 on USB bus 0 port 2\nERROR!\a Unit #1 on USB bus 0 port 2 was not flashed\n", 0,
        runs[0].reader);
    // fleet_json is given one result for each run and divides it among the units itself. The
    // record of port 3 matches no row and is left out, and the failed list names the unit instead
    // of USB.
    std::string j = fleet_json(runs, {result("USB 0f0f:6fff at usb:1:2", "USB 0f0f:6fff at usb:1:3")}, 0);
    EXPECT_TRUE(json_value(j)) << j;
    EXPECT_NE(j.find("\"failed\": [\"Unit #1 on USB bus 0 port 2\"]"), std::string::npos) << j;
    EXPECT_EQ(j.find("usb:1:3"), std::string::npos) << j;
}
}  // namespace
