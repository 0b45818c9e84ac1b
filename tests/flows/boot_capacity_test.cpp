#include "discovery/boot_capacity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/run_state.h"
#include "dsp_printer.h"
#include "link/delay.h"
#include "sim_fixture.h"
#include "sim_platform.h"
#include "test_images.h"
#include "usb/usb_devices.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
// The boot gives no answer at all, which differs from answering 0.
constexpr std::optional<uint8_t> SILENT = std::nullopt;
// A marker in the version column, not a version: the test turns it into a failing status request.
const char UNREADABLE[] = "unreadable";

struct BootCase {
    const char* what;
    bool run_time;                     // a run-time unit; else one in download mode
    std::optional<uint8_t> capacity;   // the boot's answer to the bank capacity query
    std::optional<uint8_t> dont_save;  // its answer to the Don't-Save-CRC32 query
    std::string version;               // d.dd and the revision letter in its status record
    uint32_t banks;
    bool igt;
    bool loader_file;
    // The whole console output, compared for equality, so an extra line fails the row as well.
    const char* printed;
    // What boot_download_needed must be afterwards.
    bool new_boot;
    // How often the unit must have been asked for its bank capacity: not at all when a boot file
    // is in the directory, twice when it answers 40 but does not confirm Don't-Save-CRC32,
    // otherwise once.
    size_t capacity_queries;
};

const char* const CAP40 = "Current boot supports 40 banks\n";

const BootCase BOOT_CASES[] = {
    {"a boot file in the directory", false, 40, 1, "3.70D", 40, false, true,
     "Will force a new Boot from directory...\n", true, 0},
    {"40 banks and Don't-Save-CRC32", false, 40, 1, "2.00A", 40, false, false,
     "Current boot supports 40 banks\nCurrent boot supports the *Don't Save CRC32* command\n", false, 1},
    {"40 banks at run time", true, 40, 1, "2.00A", 40, true, false,
     "Current boot supports 40 banks\nCurrent boot supports the *Don't Save CRC32* command\n", false, 1},
    {"40 banks without it, IGT image", false, 40, 0, "2.00A", 40, true, false, CAP40, true, 2},
    {"40 banks without it, plain image", false, 40, 0, "2.00A", 40, false, false, CAP40, false, 2},
    {"40 banks, no answer to it", false, 40, SILENT, "2.00A", 40, false, false, CAP40, false, 2},
    {"31 banks: by version", false, 31, 1, "3.68A", 24, false, false, "Verify version for boot, it is V3.68 (368)\n",
     false, 1},
    {"64 banks: by version", false, 64, 1, "2.86A", 20, false, false,
     "Verify version for boot, it is V2.86 (286)\n"
     "Need to download a new boot (CASE #1), current boot doesn't support 20 banks\n",
     true, 1},
    {"a negative answer: by version", false, 0xC8, 1, "4.10A", 40, false, false,
     "Verify version for boot, it is V4.10 (410)\n", false, 1},
    {"no answer, 35 banks", false, SILENT, 1, "4.10A", 35, false, false,
     "Current boot doesn't support more than 31 banks\n", true, 1},
    {"no answer, 30 banks: by version", false, SILENT, 1, "4.10A", 30, false, false,
     "Verify version for boot, it is V4.10 (410)\n", false, 1},
    {"2.86 with 15 banks", false, SILENT, 1, "2.86A", 15, false, false, "Verify version for boot, it is V2.86 (286)\n",
     false, 1},
    {"3.86 with 25 banks", false, SILENT, 1, "3.86A", 25, false, false,
     "Verify version for boot, it is V3.86 (386)\n"
     "Need to download a new boot (CASE #4), current boot doesn't support 25 banks\n",
     true, 1},
    {"3.67J with 22 banks", false, SILENT, 1, "3.67J", 22, false, false,
     "Verify version for boot, it is V3.67 (367)\n"
     "Need to download a new boot (CASE #2), current boot doesn't support 22 banks\n",
     true, 1},
    {"3.67K with 22 banks", false, SILENT, 1, "3.67K", 22, false, false, "Verify version for boot, it is V3.67 (367)\n",
     false, 1},
    {"3.69A with 24 banks", false, SILENT, 1, "3.69A", 24, false, false, "Verify version for boot, it is V3.69 (369)\n",
     false, 1},
    {"3.50 with 20 banks", false, SILENT, 1, "3.50Z", 20, false, false,
     "Verify version for boot, it is V3.50 (350)\n"
     "Need to download a new boot (CASE #2), current boot doesn't support 20 banks\n",
     true, 1},
    {"3.70D with 22 banks", false, SILENT, 1, "3.70D", 22, false, false,
     "Verify version for boot, it is V3.70 (370)\n"
     "Need to download a new boot (CASE #3), current boot doesn't support 22 banks\n",
     true, 1},
    {"3.70N with 22 banks", false, SILENT, 1, "3.70N", 22, false, false, "Verify version for boot, it is V3.70 (370)\n",
     false, 1},
    {"4.08 with 26 banks", false, SILENT, 1, "4.08A", 26, false, false,
     "Verify version for boot, it is V4.08 (408)\n"
     "Need to download a new boot (CASE #5), current boot doesn't support 26 banks\n",
     true, 1},
    {"4.09 with 26 banks", false, SILENT, 1, "4.09A", 26, false, false, "Verify version for boot, it is V4.09 (409)\n",
     false, 1},
    {"an unreadable status record, 16 banks", false, SILENT, 1, UNREADABLE, 16, false, false,
     "Verify version for boot, it is VDING (0)\n"
     "Need to download a new boot (CASE #1), current boot doesn't support 16 banks\n",
     true, 1},
};

TEST(BootCapacity, EachBootAnswerAndVersionRuleDecidesWhetherANewBootGoesFirst) {
    for (const BootCase& c : BOOT_CASES) {
        SCOPED_TRACE(c.what);
        SimPlatform sim;
        Platform* previous = &platform();
        set_platform(&sim);
        reset_run_state();
        delay_calibrate();
        auto unit = c.run_time ? usb_dsp_printer(sim.clock, KESTRAVO_DSP) : usb_dsp_download_unit(sim.clock);
        DspPrinter& boot = unit->printer_as<DspPrinter>();
        boot.boot_banks = c.capacity;
        boot.dont_save_crc32_answer = c.dont_save;
        if (c.version == UNREADABLE) {
            unit->add_fault({UsbRequestKind::VENDOR_GET_COMMAND, UsbFaultKind::STALL, 0});
        } else {
            boot.firmware().identity.status_record = "|S|T|A|T|" + c.version;
        }
        sim.attach_usb(unit);
        RunState& rs = run_state();
        ASSERT_NE(usb_open_device(PRINTER_VENDOR_ID, unit->descriptors().product, 0), nullptr);
        rs.image_bank_count = c.banks;
        rs.image_is_igt = c.igt;
        rs.loader_file_present = c.loader_file;
        rs.boot_download_needed = true;  // as a chosen boot file leaves it

        check_boot_capacity();

        EXPECT_EQ(sim.console.out(), c.printed);
        EXPECT_EQ(rs.boot_download_needed, c.new_boot);
        EXPECT_TRUE(rs.unit.dsp);
        EXPECT_EQ(boot.commands("query_bank_capacity").size(), c.capacity_queries);
        if (c.loader_file) {
            EXPECT_EQ(unit->count(UsbRequestKind::BULK_WRITE), 0u);
        }
        usb_close_device(rs.usb_unit.get());
        reset_run_state();
        set_platform(previous);
    }
}
}  // namespace

namespace {
using BootCapacityRun = SimRun;

// Takes the 2.86 rule through the whole program: silence on capacity leads to the version, and 20
// banks are too many for it. No boot file has been written to the directory, so the run must fail
// with status 1.
TEST_F(BootCapacityRun, AnOldBootWithNoNewBootAtHandFailsTheRunBeforeTheImage) {
    write_file("IMAGE.BIN", text(dsp_image(20)));
    auto unit = usb_dsp_download_unit(sim.clock);
    unit->printer_as<DspPrinter>().boot_banks = SILENT;
    unit->printer().firmware().identity.status_record = "|S|T|A|T|2.86A";
    sim.attach_usb(unit);
    // Typed ahead for the "Press Enter to exit" prompt at the end of the failed run.
    sim.console.type("\n");

    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 1);

    EXPECT_NE(out().find("Verify version for boot, it is V2.86 (286)\n"
                         "Need to download a new boot (CASE #1), current boot doesn't support 20 banks\n"
                         "ERROR, NO NEW BOOT TO DOWNLOAD....Press Enter to exit\r"),
              std::string::npos)
        << out();
    // No write command may have reached the printer, which shows that the run stopped before
    // sending any of the image.
    EXPECT_TRUE(unit->printer().commands("write").empty());
}
}  // namespace
