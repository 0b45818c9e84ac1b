// Commands on a multi-drop bus at its download rate, where the address byte is
// still leaving the port when the parity changes to space for the length.
#include <gtest/gtest.h>

#include "base/run_state.h"
#include "download/printer_commands.h"
#include "fx_printer.h"
#include "link/delay.h"
#include "link/link.h"
#include "multidrop_bus.h"
#include "sim_platform.h"

namespace {
constexpr unsigned PORT = 1;
constexpr uint8_t ADDRESS = 5;

TEST(BusCommand, AddressByteLeavesUnderMarkOnlyWhenThePortDrainsBeforeTheParityChange) {
    struct Case {
        const char* what;
        SettingsDrain drain;
        uint8_t address_parity;
        bool acknowledged;
    };
    const Case cases[] = {
        {"draining port", SettingsDrain::BEFORE_CHANGE, SERIAL_PARITY_MARK, true},
        {"port that changes at once", SettingsDrain::NONE, SERIAL_PARITY_SPACE, false},
    };
    const uint8_t data[] = {0x11, 0x22, 0x33};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimPlatform sim;
        // The drain mode is set before the port is opened, so it holds for the whole exchange of
        // this case.
        sim.serial_drain = c.drain;
        Platform* previous = &platform();
        set_platform(&sim);
        reset_run_state();
        delay_calibrate();
        auto board =
            std::make_shared<FxPrinter>(PrinterMode::DOWNLOAD, MULTIDROP_DOWNLOAD_BAUD, MULTIDROP_DOWNLOAD_BAUD);
        auto bus = std::make_shared<MultidropBus>(sim.clock);
        ASSERT_TRUE(bus->attach(ADDRESS, board));
        sim.attach_serial(PORT, bus);
        RunState& rs = run_state();
        rs.options.multidrop = true;
        rs.options.multidrop_address = ADDRESS;
        ASSERT_TRUE(link_open_serial_port(PORT));
        rs.serial_settings.baud_rate = MULTIDROP_DOWNLOAD_BAUD;
        // The port starts under space, so a mark on the address byte can only come from a parity
        // change that the command itself makes.
        rs.serial_settings.parity = SERIAL_PARITY_SPACE;
        ASSERT_TRUE(link_apply_settings());

        EXPECT_EQ(write_acknowledged(0x2000, data, sizeof data, 0), c.acknowledged);
        // The command can return with bytes still leaving the port. The record of the line is
        // complete only after this.
        sim.finish_transmitting();

        const std::vector<WireByte>& wire = sim.line(PORT)->received();
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.front().value, ADDRESS);
        EXPECT_EQ(wire.front().parity, c.address_parity);
        // An address byte that arrives under space does not select the board, so the board logs no
        // write and the command goes unacknowledged.
        EXPECT_EQ(board->commands("write").size(), c.acknowledged ? 1u : 0u);
        // The port is closed while its simulator still exists: sim is destroyed at the end of this
        // pass, and the code after it needs a platform that is still alive.
        rs.serial_port.reset();
        set_platform(previous);
    }
}
}  // namespace
