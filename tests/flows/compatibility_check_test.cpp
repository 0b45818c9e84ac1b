#include "compat/compatibility_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/run_state.h"
#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "link/delay.h"
#include "sim_fixture.h"
#include "usb_printer_front.h"

namespace {
const std::string VERIFY = "Will Now Verify Compatibility of Binary Image with Processor Type...";
const std::string PASS = VERIFY + "Pass\n";
// The first byte of the image file tells the check which processor the image is for. The rest of
// the file is filler in these tests.
constexpr uint8_t DSP_IMAGE = 0x02;
constexpr uint8_t FX_IMAGE = 0xB6;
constexpr uint8_t FX1_IMAGE = 0xC0;
constexpr uint8_t EZUSB_IMAGE = 0xB2;

// NONE leaves the bus without a printer. DSP_DOWNLOAD is a DSP unit already in its loader, which
// takes the model query but gives no answer to it.
enum class Unit { NONE, DSP, DSP_DOWNLOAD, FX };

// One row of the table. A row names only the fields that matter to it and the others keep these
// defaults, which describe a ready unit, the prompt enabled and a silent check that lets the run
// go on. Designated initializers must follow the order of declaration, so a new field has to be
// placed with that in mind.
struct CompatCase {
    const char* what = "";
    std::string image = "";  // the file name; empty: no image chosen
    uint8_t first_byte = 0;
    Unit unit = Unit::NONE;
    uint16_t product = 0;
    std::string model = "";   // what the printer answers to the model query
    std::string record = "";  // its status record (empty: the simulator's)
    const char* package_model = "";
    bool model_prompt = true;
    std::string typed = "";
    uint8_t port_status = PORT_STATUS_READY;
    bool anchor_chip = false;
    // Expected:
    std::string printed = "";
    // 0 lets the run go on and 1 ends it. A warning or an unknown processor still gives 0.
    int result = 0;
    size_t writes = 0;  // transfers sent to the unit
    bool vorne = false;
};

// The model is printed as the printer sent it, with its own newline, so none is added after it.
// The image name has no newline and gets one here.
std::string model_mismatch(const char* kind, const std::string& model, const std::string& image) {
    return VERIFY + "\n\a" + kind +
           "!, Detected a different printer model for the binary image\n-> Printer Model: " + model +
           "-> Binary Image for: " + image + "\n";
}
// This mismatch offers no choice: the rows that expect it type one key to get past the last line,
// and the result is 1 whatever the key.
std::string processor_mismatch(const char* image, const char* unit) {
    return VERIFY + "\n\aERROR, IMAGE FILE NOT MATCHING PROCESSOR TYPE\nBinary Image is for " + image +
           " and detecting Processor Type " + unit + "\nPRESS ANY KEY TO CONTINUE\n";
}
const std::string QUESTION = "Do you want to Abort(A) or Continue(C)? \n";
const std::string TOLVERA = "TOLVERA 80\n";
// The number at the end of the record tells the chips apart where the product number does not: the
// rows expect 3.10 to be reported as FX and 2.10 as EZUSB, while 1.10 names neither, which an FX1
// image passes.
const std::string FX_RECORD = "|S|T|A|T|3.10";
const std::string EZUSB_RECORD = "|S|T|A|T|2.10";
const std::string PLAIN_RECORD = "|S|T|A|T|1.10";

// The writes column shows which queries were made. A model or status record query costs one bulk
// write, so a product decided by its number alone has 0. An answer beginning with "*s" is asked
// again: that row counts 4 writes before the text is taken as the model. A unit out of paper gives
// its record with no bulk write at all. At the question "c" goes on, while "x" ends the run just
// as "A" does.
const CompatCase COMPAT_CASES[] = {
    {.what = "no image chosen", .image = "", .first_byte = 0, .unit = Unit::DSP, .product = 0x1001, .model = TOLVERA},
    {.what = "nothing on USB",
     .image = "A.BIN",
     .first_byte = DSP_IMAGE,
     .unit = Unit::NONE,
     .product = 0,
     .printed = VERIFY + "Aborted...\n"},
    {.what = "a loader that does not answer the model query",
     .image = "A.BIN",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP_DOWNLOAD,
     .product = 0x6FFF,
     .printed = VERIFY + "\nWarning, cannot read the printer model...\n",
     .writes = 1},
    {.what = "a KESTRAVO 3 takes a Kestravo4 image",
     .image = "Kestravo4_v2.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = "KESTRAVO 3 DSP\n",
     .printed = PASS,
     .writes = 1},
    {.what = "a KESTRAVO 4 takes R4",
     .image = "R4main.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x7001,
     .model = "KESTRAVO 4\n",
     .printed = PASS,
     .writes = 1},
    {.what = "a MARVOLIN CUTS takes a Marvolin image by the later row",
     .image = "marvolin_7.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x6000,
     .model = "MARVOLIN CUTS\n",
     .printed = PASS,
     .writes = 1},
    {.what = "letter case is ignored on both sides",
     .image = "KESTRAVOSLIM.BIN",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = "Kestravo Slim\n",
     .printed = PASS,
     .writes = 1},
    {.what = "an unpacked image is named by its package",
     .image = "temp.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = "BELVANO 2\n",
     .package_model = "Belvano",
     .printed = PASS,
     .writes = 1},
    {.what = "a mismatch the operator continues",
     .image = "Belvano.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = TOLVERA,
     .typed = "c",
     .printed = model_mismatch("ERROR", TOLVERA, "Belvano.bin") + QUESTION,
     .result = 0,
     .writes = 1},
    {.what = "a mismatch the operator aborts",
     .image = "Belvano.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = TOLVERA,
     .typed = "x",
     .printed = model_mismatch("ERROR", TOLVERA, "Belvano.bin") + QUESTION,
     .result = 1,
     .writes = 1},
    {.what = "a package mismatch names the package's model",
     .image = "temp.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = TOLVERA,
     .package_model = "Belvano",
     .typed = "A",
     .printed = model_mismatch("ERROR", TOLVERA, "Belvano") + QUESTION,
     .result = 1,
     .writes = 1},
    {.what = "-Z with a package only warns, with the file name",
     .image = "temp.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = TOLVERA,
     .package_model = "Belvano",
     .model_prompt = false,
     .printed = model_mismatch("WARNING", TOLVERA, "temp.bin"),
     .writes = 1},
    {.what = "a status answer four times is taken as the model",
     .image = "Tolvera.bin",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = "*s|0|busy\n",
     .model_prompt = false,
     .printed = model_mismatch("WARNING", "*s|0|busy\n", "Tolvera.bin"),
     .writes = 4},
    {.what = "0x1100 passes without a model query",
     .image = "A.BIN",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP_DOWNLOAD,
     .product = 0x1100,
     .printed = PASS},
    {.what = "0x9001 passes without a model query",
     .image = "A.BIN",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x9001,
     .model = TOLVERA,
     .printed = PASS},
    {.what = "an FX image on a DSP unit",
     .image = "A.BIN",
     .first_byte = FX_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1001,
     .model = TOLVERA,
     .typed = "\n",
     .printed = processor_mismatch("FX", "DSP"),
     .result = 1},
    {.what = "an FX1 image on a unit whose record names neither chip",
     .image = "A.BIN",
     .first_byte = FX1_IMAGE,
     .unit = Unit::FX,
     .product = 0x1000,
     .record = PLAIN_RECORD,
     .printed = PASS,
     .writes = 1},
    {.what = "an FX1 image on a unit whose record names an FX",
     .image = "A.BIN",
     .first_byte = FX1_IMAGE,
     .unit = Unit::FX,
     .product = 0x1000,
     .record = FX_RECORD,
     .typed = "\n",
     .printed = processor_mismatch("FX1", "FX"),
     .result = 1,
     .writes = 1},
    {.what = "a unit out of paper gives its record by the driver",
     .image = "A.BIN",
     .first_byte = FX1_IMAGE,
     .unit = Unit::FX,
     .product = 0x2000,
     .record = EZUSB_RECORD,
     .typed = "\n",
     .port_status = PORT_STATUS_PAPER_OUT,
     .printed = processor_mismatch("FX1", "EZUSB"),
     .result = 1},
    {.what = "a record of an error",
     .image = "A.BIN",
     .first_byte = EZUSB_IMAGE,
     .unit = Unit::FX,
     .product = 0x1000,
     .record = "ERROR",
     .printed = VERIFY + "Aborted...\n",
     .writes = 1},
    {.what = "an unknown product",
     .image = "A.BIN",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1234,
     .printed = VERIFY + "\nunknown processor, can't verify\n"},
    {.what = "a Vorne FX1 board",
     .image = "A.BIN",
     .first_byte = FX1_IMAGE,
     .unit = Unit::FX,
     .product = 0x4001,
     .printed = PASS,
     .vorne = true},
    {.what = "0x1002 beside an EZ-USB chip is refined",
     .image = "A.BIN",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1002,
     .record = PLAIN_RECORD,
     .typed = "\n",
     .anchor_chip = true,
     .printed = processor_mismatch("DSP", "NOT DSP"),
     .result = 1,
     .writes = 1},
    {.what = "0x1002 alone is a DSP",
     .image = "A.BIN",
     .first_byte = DSP_IMAGE,
     .unit = Unit::DSP,
     .product = 0x1002,
     .model = TOLVERA,
     .model_prompt = false,
     .printed = model_mismatch("WARNING", TOLVERA, "A.BIN"),
     .writes = 1},
};

using CompatibilityCheck = SimRun;

TEST_F(CompatibilityCheck, ProcessorAndModelDecideWhetherTheRunGoesOn) {
    for (const CompatCase& c : COMPAT_CASES) {
        SCOPED_TRACE(c.what);
        SimPlatform fresh;
        set_platform(&fresh);
        reset_run_state();
        delay_calibrate();
        std::shared_ptr<UsbPrinterFront> unit;
        if (c.unit == Unit::DSP) unit = usb_dsp_printer(fresh.clock, c.product);
        if (c.unit == Unit::DSP_DOWNLOAD) unit = usb_dsp_download_unit(fresh.clock, c.product);
        if (c.unit == Unit::FX) unit = usb_fx_printer(fresh.clock, c.product);
        if (unit) {
            unit->printer().firmware().identity.model = c.model;
            unit->printer().firmware().identity.status_record = c.record;
            unit->port_status = c.port_status;
            fresh.attach_usb(unit);
        }
        if (c.anchor_chip) fresh.attach_usb(std::make_shared<EzusbChip>(fresh.clock, 0x0547, 0x2131));
        RunState& rs = run_state();
        if (!c.image.empty()) {
            write_file(c.image, std::string(1, static_cast<char>(c.first_byte)) + "image");
            rs.image_path = c.image;
        }
        std::strncpy(rs.package.model_name, c.package_model, PACKAGE_MODEL_NAME_MAX);
        rs.options.model_prompt_enabled = c.model_prompt;
        fresh.console.type(c.typed);

        EXPECT_EQ(check_compatibility(), c.result);

        EXPECT_EQ(fresh.console.out(), c.printed);
        EXPECT_EQ(fresh.console.input_left(), 0u);
        if (unit) {
            EXPECT_EQ(unit->count(UsbRequestKind::BULK_WRITE), c.writes);
        }
        EXPECT_EQ(is_vorne_board(rs), c.vorne);
        reset_run_state();
    }
    set_platform(&sim);
}

TEST_F(CompatibilityCheck, AProcessorMismatchEndsTheRunWithStatusOneAfterALine) {
    auto unit = usb_dsp_printer(sim.clock, 0x1001);
    sim.attach_usb(unit);
    write_file("FX.BIN", std::string(1, static_cast<char>(FX_IMAGE)) + std::string(70000, 'x'));
    sim.console.type("\n");

    EXPECT_EQ(run({"FX.BIN"}), 1);

    // The text is searched without its opening VERIFY line, so the match starts at the newline and
    // bell that introduce the error.
    EXPECT_NE(out().find(processor_mismatch("FX", "DSP").substr(VERIFY.size())), std::string::npos) << out();
    EXPECT_EQ(sim.console.input_left(), 0u);
    // The check comes before the download starts: the unit was never told to enter download mode.
    EXPECT_TRUE(unit->printer().commands("enter_download").empty());
    // A refused image must not be reported as if no printer had been found.
    EXPECT_EQ(out().find("Didn't find any Corvanta Products"), std::string::npos);
}
}  // namespace
