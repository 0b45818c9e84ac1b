// Downloads driven directly on the simulator: a printer model on COM1, the
// port open as the serial search leaves it, the run state set by each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "download/boot_download.h"
#include "link/delay.h"
#include "link/link.h"
#include "serial_printer.h"
#include "sim_fixture.h"
#include "test_images.h"

inline constexpr unsigned PRINTER_PORT = 1;

// A fresh simulator and run state for one case of a table, with the peer on
// COM1 open at this rate; the port is closed before the simulator goes.
class FreshSim {
public:
    FreshSim(std::shared_ptr<SerialPeer> peer, uint32_t baud) : previous_(&platform()) {
        set_platform(&sim);
        reset_run_state();
        delay_calibrate();
        sim.attach_serial(PRINTER_PORT, std::move(peer));
        link_open_serial_port(PRINTER_PORT);
        run_state().serial_settings.baud_rate = baud;
        link_apply_settings();
    }
    ~FreshSim() {
        run_state().serial_port.reset();
        set_platform(previous_);
    }
    FreshSim(const FreshSim&) = delete;
    FreshSim& operator=(const FreshSim&) = delete;

    const std::string& out() const { return sim.console.out(); }
    bool printed(const std::string& what) const { return out().find(what) != std::string::npos; }

    SimPlatform sim;

private:
    Platform* previous_;
};

class DownloadFlow : public SimRun {
protected:
    void SetUp() override {
        SimRun::SetUp();
        reset_run_state();
        delay_calibrate();
        allow_placeholder_boot(true);
    }
    void TearDown() override {
        allow_placeholder_boot(false);
        reset_run_state();
        SimRun::TearDown();
    }

    RunState& rs() { return run_state(); }

    // The peer on COM1, the port opened at this rate with no parity.
    void connect(std::shared_ptr<SerialPeer> peer, uint32_t baud, uint8_t parity = SERIAL_PARITY_NONE) {
        sim.attach_serial(PRINTER_PORT, std::move(peer));
        ASSERT_TRUE(link_open_serial_port(PRINTER_PORT));
        rs().serial_settings.baud_rate = baud;
        rs().serial_settings.parity = parity;
        ASSERT_TRUE(link_apply_settings());
    }

    // Bytes that differ from bank to bank, so a bank in the wrong place shows.

    void use_image(const std::string& name, const std::vector<uint8_t>& image) {
        write_file(name, text(image));
        rs().image_path = name;
        rs().image_selected = true;
    }

    // Every occurrence's position in the output, to check an order.
    size_t count(const std::string& what) const {
        size_t n = 0;
        for (size_t at = out().find(what); at != std::string::npos; at = out().find(what, at + 1)) ++n;
        return n;
    }
    bool printed(const std::string& what) const { return out().find(what) != std::string::npos; }

    static std::vector<uint8_t> pages_selected(const SerialPrinter& printer) {
        std::vector<uint8_t> pages;
        for (const LoggedCommand& c : printer.commands("select_page")) pages.push_back(c.bytes[2]);
        return pages;
    }
    static uint32_t address_of(const LoggedCommand& write) { return write.bytes[2] | write.bytes[3] << 8; }
    static uint32_t count_of(const LoggedCommand& write) { return write.bytes[4] | write.bytes[5] << 8; }
    // The log from the first command of this name on.
    static std::vector<LoggedCommand> after(const SerialPrinter& printer, const std::string& name) {
        const auto& log = printer.log();
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].name == name) return {log.begin() + static_cast<std::ptrdiff_t>(i), log.end()};
        }
        return {};
    }
};
