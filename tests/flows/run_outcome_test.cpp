// What a run leaves for the operator and for scripts beside its console: the
// line that says why a port that is there did not open, the next step a failed
// run ends with, and the result file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/trace.h"
#include "run/run_report.h"
#include "serial_flow.h"
#include "test_images.h"
#include "usb_printer_front.h"

namespace {
constexpr unsigned PORT = 1;  // COM1, the first port of -P2
constexpr int FAILED = 1;
constexpr const char* NEXT = "Next step: ";

class Variable {
public:
    Variable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~Variable() { unsetenv(name_); }

private:
    const char* name_;
};

std::shared_ptr<FxPrinter> fx_unit() {
    return std::make_shared<FxPrinter>(PrinterMode::RUN_TIME, 19200, 57600);
}

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The last line of standard error.
std::string last_line(const std::string& err) {
    std::string t = err;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

SerialOpenFailure refusal(SerialOpenFault fault, const char* reason, const char* advice) {
    return {fault, "SIM1", reason, advice};
}

using RunOutcome = SerialFlow;

TEST_F(RunOutcome, EachFailureEndsWithTheNextStepOfItsCaseAndItsCodeInTheResultFile) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::function<void(SimPlatform&)> set_up;
        const char* step;  // part of the next step
        const char* code;
    };
    const Case cases[] = {
        {"nothing on the port",
         {"-P2", "-K", "IMAGE.BIN"},
         [](SimPlatform&) {},
         "check the cable, the power and the port",
         "no-unit-found"},
        {"a port refused to this user",
         {"-P2", "-K", "IMAGE.BIN"},
         [](SimPlatform& s) {
             s.refuse_open(PORT,
                           refusal(SerialOpenFault::NO_PERMISSION, "Permission denied", "join the group dialout"));
         },
         "join the group dialout, then run the same command again",
         "no-unit-found"},
        {"a unit that died mid-flash",
         {"-P2", "-K", "IMAGE.BIN"},
         [](SimPlatform& s) {
             auto unit = fx_unit();
             unit->add_fault({"query_checksum", FaultKind::DIES, 1});
             s.attach_serial(PORT, unit);
         },
         "run the same command again (the unit is still in download mode",
         "unit-silent"},
        {"an unknown option", {"-K", "-Q"}, [](SimPlatform&) {}, "correct the options", "usage"},
        {"an image that is not there",
         {"-P2", "-K", "MISSING.BIN"},
         [](SimPlatform&) {},
         "check the image or package",
         "file-problem"},
    };
    write_file("IMAGE.BIN", text(fx_image(2)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "result.json");
        SimPlatform fresh;
        c.set_up(fresh);
        Variable report(REPORT_ENVIRONMENT_VARIABLE, "result.json");

        EXPECT_EQ(run_on(fresh, c.arguments), FAILED);

        std::string last = last_line(fresh.console.err());
        EXPECT_EQ(last.rfind(NEXT, 0), 0u) << fresh.console.err();
        EXPECT_NE(last.find(c.step), std::string::npos) << last;
        EXPECT_EQ(fresh.console.out().find(NEXT), std::string::npos);
        std::string json = file_text(dir / "result.json");
        EXPECT_NE(json.find(std::string("\"code\": \"") + c.code + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"status\": 1,"), std::string::npos) << json;
        EXPECT_NE(json.find("\"next_step\": \"" + last.substr(std::strlen(NEXT), 20)), std::string::npos) << json;
    }
}

TEST_F(RunOutcome, AFlashedUnitIsReportedWithItsLinkImageAndBanksAndNoNextStep) {
    write_file("IMAGE.BIN", text(fx_image(2)));
    write_file("logo.pcx", "not much of a picture");
    auto unit = fx_unit();
    sim.attach_serial(PORT, unit);
    Variable report(REPORT_ENVIRONMENT_VARIABLE, "result.json");

    EXPECT_EQ(run_checked({"-P2", "-K", "IMAGE.BIN"}), 0) << out();

    EXPECT_EQ(sim.console.err().find(NEXT), std::string::npos) << sim.console.err();
    std::string json = file_text(dir / "result.json");
    for (const char* field :
         {"\"outcome\": \"done\"", "\"status\": 0,", "\"link\": \"COM1\"", "\"image\": \"IMAGE.BIN\"",
          "\"banks_written\": 2,", "\"banks_skipped\": 0,", "\"arguments\": [\"-P2\", \"-K\", \"IMAGE.BIN\"]"}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    }
    EXPECT_NE(json.find("\"model\": \"ZMD-"), std::string::npos) << json;
    EXPECT_NE(json.find("\"logo.pcx\""), std::string::npos) << json;
}

TEST_F(RunOutcome, TheResultFileTakesTheNextFreeNameAndIsWrittenWhenTheRunIsInterrupted) {
    write_file("IMAGE.BIN", text(fx_image(2)));
    write_file("result.json", "the operator's");
    auto unit = fx_unit();
    sim.attach_serial(PORT, unit);
    sim.interrupt_when = [&] { return unit->commands("write").size() >= 3; };
    Variable report(REPORT_ENVIRONMENT_VARIABLE, "result.json");

    EXPECT_EQ(run({"-P2", "-K", "IMAGE.BIN"}), FAILED);

    EXPECT_EQ(file_text(dir / "result.json"), "the operator's");
    EXPECT_NE(sim.console.err().find("Report file result.json exists already: the report goes to result-2.json\n"),
              std::string::npos)
        << sim.console.err();
    std::string json = file_text(dir / "result-2.json");
    EXPECT_NE(json.find("\"outcome\": \"interrupted\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"code\": \"interrupted\""), std::string::npos) << json;
    EXPECT_NE(last_line(sim.console.err()).find("run the same command again (the unit is still in download mode"),
              std::string::npos)
        << sim.console.err();
}

TEST_F(RunOutcome, AUsbUnitIsReportedUnderItsDownloadIdentityAndRunTimeModel) {
    constexpr uint16_t KESTRAVO_DSP = 0x1001;
    write_file("IMAGE.BIN", text(dsp_image(2)));
    sim.attach_usb(usb_dsp_printer(sim.clock, KESTRAVO_DSP));
    Variable report(REPORT_ENVIRONMENT_VARIABLE, "result.json");

    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << out();

    std::string json = file_text(dir / "result.json");
    for (const char* field : {"\"link\": \"USB 0f0f:6fff at ", "\"model\": \"KESTRAVO DSP\"", "\"banks_written\": 2,",
                              "\"outcome\": \"flashed\""}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    }
    EXPECT_EQ(json.find("0f0f:1001"), std::string::npos) << json;  // switched, not flashed, at run time
}

// A port that is there but does not open says why once, on standard error and in
// the transcript; ports that are not there stay unmentioned.
TEST_F(RunOutcome, ARefusedPortSaysWhyOnceAndAMissingOneNothing) {
    write_file("IMAGE.BIN", text(fx_image(1)));
    sim.refuse_open(PORT, refusal(SerialOpenFault::BUSY, "Device or resource busy", "another program holds the port"));
    Variable trace(TRACE_ENVIRONMENT_VARIABLE, "trace.txt");

    EXPECT_EQ(run({"-P2", "-K", "IMAGE.BIN"}), FAILED);

    const std::string& err = sim.console.err();
    const std::string said = "COM1 (SIM1) does not open: Device or resource busy; another program holds the port\n";
    EXPECT_EQ(count_in(err, "does not open"), 1u) << err;
    EXPECT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(sim.serial_open_attempts().size(), 15u);  // COM1 to COM15, the others quietly
    std::string transcript = file_text(dir / "trace.txt");
    EXPECT_NE(transcript.find("| does not open (SIM1): Device or resource busy"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("| does not open: no such port"), std::string::npos) << transcript;
}
}  // namespace
