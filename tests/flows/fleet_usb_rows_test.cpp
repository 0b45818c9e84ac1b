// The fleet's rows read off what the utility really shows when it flashes
// several USB units overlapped: one row per unit, each with its own banks,
// the one that left the bus failed and named, the others flashed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/overlapped_flashes.h"
#include "dsp_printer.h"
#include "fleet/fleet_table.h"
#include "sim_fixture.h"
#include "test_images.h"
#include "usb_printer_front.h"

namespace {
constexpr int FAILED = 1;
constexpr unsigned BANKS = 3;
constexpr size_t UNITS = 3;
constexpr size_t LEAVING = 1;  // the second listed, "Unit #2"
constexpr uint64_t US_PER_MS = 1000;

class FleetUsbRows : public SimRun {
protected:
    void TearDown() override {
        unsetenv(OVERLAP_USB_ENVIRONMENT_VARIABLE);
        SimRun::TearDown();
    }
};

TEST_F(FleetUsbRows, OneRowPerUnitOfAnOverlappedRun) {
    std::vector<uint8_t> image = dsp_image(BANKS);
    write_file("IMAGE.BIN", text(image));
    std::vector<std::shared_ptr<UsbPrinterFront>> units;
    for (size_t i = 0; i < UNITS; ++i) {
        units.push_back(usb_dsp_download_unit(sim.clock));
        sim.attach_usb(units.back());
    }
    // It leaves the bus for good in its second bank. The look holds itself
    // weakly, or the two would keep each other alive.
    auto look = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> again = look;
    *look = [this, &units, again] {
        std::vector<LoggedCommand> writes = units[LEAVING]->printer().commands("write");
        if (!writes.empty() && writes.back().page != writes.front().page) {
            sim.usb.replace(*units[LEAVING], nullptr, 0);
            return;
        }
        if (auto self = again.lock()) sim.usb.at(sim.clock.now_us() + US_PER_MS, *self);
    };
    sim.usb.at(0, *look);
    setenv(OVERLAP_USB_ENVIRONMENT_VARIABLE, OVERLAP_USB_ON, 1);
    ASSERT_EQ(run({"-K", "IMAGE.BIN"}), FAILED) << sim.console.transcript();

    std::vector<FleetUnit> runs(1);
    FleetUnit& u = runs[0];
    u.label = "USB";
    u.usb = true;
    u.status = FAILED;
    const std::string& shown = sim.console.transcript();
    for (size_t at = 0; at < shown.size(); at += 64) u.usb_units.feed(shown.substr(at, 64), 0, u.reader);
    std::vector<FleetRow> rows = fleet_rows(runs);
    ASSERT_EQ(rows.size(), UNITS) << shown;
    // The last listed goes first.
    for (size_t k = 0; k < UNITS; ++k) {
        size_t listed = UNITS - 1 - k;
        SCOPED_TRACE(row_name(rows[k]));
        EXPECT_EQ(row_name(rows[k]),
                  "Unit #" + std::to_string(listed + 1) + " on USB bus 0 port " + std::to_string(listed + 1));
        EXPECT_EQ(row_flashed(rows[k]), listed != LEAVING) << row_outcome(rows[k]);
        EXPECT_EQ(row_progress(rows[k]).bank, listed == LEAVING ? 2u : BANKS);
        if (listed == LEAVING) {
            EXPECT_EQ(row_outcome(rows[k]).rfind("FAILED: ERROR! CS should be ", 0), 0u) << row_outcome(rows[k]);
        }
    }
}
}  // namespace
