// Several USB units in download mode flashed in one run with their waits
// overlapped, as the fleet asks for: every unit holds the image, the next is
// downloaded while one flashes from RAM, each unit's outcome is its own, and a
// unit that leaves the bus never puts another in its place.
#include "discovery/overlapped_flashes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp_printer.h"
#include "run/run_report.h"
#include "sim_fixture.h"
#include "test_images.h"
#include "usb_printer_front.h"

namespace {
constexpr int FAILED = 1;
constexpr unsigned BANKS = 3;
constexpr uint64_t US_PER_MS = 1000;
// The run-time models the units come back as once flashed.
constexpr uint16_t MODELS[] = {0x2001, 0x3001, 0x5001, 0x2001};
constexpr size_t UNITS = sizeof MODELS / sizeof MODELS[0];

using Unit = std::shared_ptr<UsbPrinterFront>;

class OverlappedFlashes : public SimRun {
protected:
    void SetUp() override {
        SimRun::SetUp();
        image = dsp_image(BANKS);
        write_file("IMAGE.BIN", text(image));
        for (uint16_t model : MODELS) {
            units.push_back(usb_dsp_download_unit(sim.clock, DSP_DOWNLOAD_PRODUCT, model));
            sim.attach_usb(units.back());
        }
    }
    void TearDown() override {
        unsetenv(OVERLAP_USB_ENVIRONMENT_VARIABLE);
        SimRun::TearDown();
    }
    int run_overlapped() {
        setenv(OVERLAP_USB_ENVIRONMENT_VARIABLE, OVERLAP_USB_ON, 1);
        return run({"-K", "IMAGE.BIN"});
    }

    static DspPrinter& dsp(const Unit& unit) { return unit->printer_as<DspPrinter>(); }
    bool holds_image(const Unit& unit) const {
        for (unsigned b = 0; b < BANKS; ++b) {
            if (dsp(unit).flash_bank(b) != slice(image, b * DSP_BANK, DSP_BANK)) return false;
        }
        return true;
    }
    static uint64_t first_us(const Unit& unit, const std::string& command) {
        std::vector<LoggedCommand> c = unit->printer().commands(command);
        return c.empty() ? UINT64_MAX : c.front().time_us;
    }
    // "Unit #n on USB bus 0 port p", n counting from 1 in list order, as -D does.
    static std::string name(size_t i) {
        return "Unit #" + std::to_string(i + 1) + " on USB bus 0 port " + std::to_string(i + 1);
    }
    const std::string& err() const { return sim.console.err(); }
    std::string all() const { return out() + "\n-- standard error --\n" + err(); }

    // victim leaves the bus for good once the watched unit's log says so,
    // looked at every millisecond of virtual time.
    void unplug_when(const Unit& victim, const Unit& watched, std::function<bool(const Printer&)> now) {
        // The look waiting on the bus holds it; it holds itself only weakly, or it and the units would never be let go.
        auto look = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> self = look;
        *look = [this, victim, watched, now, self] {
            if (now(watched->printer())) {
                sim.usb.replace(*victim, nullptr, 0);
                return;
            }
            sim.usb.at(sim.clock.now_us() + US_PER_MS, [again = self.lock()] { (*again)(); });
        };
        sim.usb.at(0, [look] { (*look)(); });
    }

    void expect_only_leaving_unit_fails(size_t leaving);

    std::vector<uint8_t> image;
    std::vector<Unit> units;
};

// Once the first write of its second bank has come.
bool in_second_bank(const Printer& p) {
    std::vector<LoggedCommand> writes = p.commands("write");
    for (const LoggedCommand& w : writes) {
        if (w.page != writes.front().page) return true;
    }
    return false;
}

TEST_F(OverlappedFlashes, EveryUnitHoldsTheImageAndTheNextIsDownloadedWhileOneFlashes) {
    write_file("logo.pcx", "PCX");
    EXPECT_EQ(run_overlapped(), 0) << all();
    for (size_t i = 0; i < UNITS; ++i) {
        SCOPED_TRACE(name(i));
        EXPECT_TRUE(holds_image(units[i])) << all();
        EXPECT_EQ(units[i]->descriptors().product, MODELS[i]);
        // and then, back at run time, its resources
        EXPECT_EQ(units[i]->printer().firmware().resources.graphics.at('D'), (std::vector<uint8_t>{'P', 'C', 'X'}));
        EXPECT_NE(err().find(name(i) + " flashed\n"), std::string::npos) << all();
    }
    // The last listed goes first; each next one is written to before the one
    // before it is back from flashing its image.
    for (size_t i = UNITS - 1; i > 0; --i) {
        uint64_t back_us = first_us(units[i], "leave_download") + dsp(units[i]).timing.restart_ms * US_PER_MS;
        EXPECT_LT(first_us(units[i - 1], "write"), back_us) << name(i - 1);
    }
    // Every unit is named before its download, and the outcomes come after all of them.
    EXPECT_LT(err().rfind("Flashing "), err().find(" flashed\n")) << all();
    EXPECT_NE(err().find("Flashing " + name(0) + "\n"), std::string::npos) << all();
}

TEST_F(OverlappedFlashes, TheUtilityOnItsOwnStillFlashesOneAfterAnother) {
    EXPECT_EQ(run({"-K", "IMAGE.BIN"}), 0) << all();
    for (size_t i = UNITS - 1; i > 0; --i) {
        EXPECT_TRUE(holds_image(units[i]));
        EXPECT_GT(first_us(units[i - 1], "write"), first_us(units[i], "leave_download")) << name(i - 1);
    }
    EXPECT_EQ(err().find("Flashing "), std::string::npos) << all();
}

// A unit that leaves the bus fails alone and named; the others, reached by
// where they are plugged in and not by an index that has shifted, hold the image.
void OverlappedFlashes::expect_only_leaving_unit_fails(size_t leaving) {
    EXPECT_EQ(run_overlapped(), FAILED) << all();
    for (size_t i = 0; i < UNITS; ++i) {
        SCOPED_TRACE(name(i));
        if (i == leaving) {
            EXPECT_NE(err().find("ERROR!\a " + name(i) + " was not flashed\n"), std::string::npos) << all();
        } else {
            EXPECT_TRUE(holds_image(units[i])) << all();
            EXPECT_NE(err().find(name(i) + " flashed\n"), std::string::npos) << all();
        }
    }
}

TEST_F(OverlappedFlashes, AUnitThatLeavesTheBusInTheMiddleOfItsImage) {
    unplug_when(units[2], units[2], in_second_bank);
    expect_only_leaving_unit_fails(2);
}

// The first listed leaving shifts every later unit's index while the third is between two of its steps.
TEST_F(OverlappedFlashes, AUnitThatLeavesBeforeItsTurn) {
    unplug_when(units[0], units[2], [](const Printer& p) { return !p.commands("query_bank_capacity").empty(); });
    expect_only_leaving_unit_fails(0);
}

// An interruption says what the unit worked on is left in, and that the units
// downloaded before it finish flashing on their own.
TEST_F(OverlappedFlashes, AnInterruptionSaysWhichUnitsStillFlash) {
    struct Case {
        const char* what;
        std::function<bool()> when;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"while the second unit is downloaded", [this] { return !units[2]->printer().commands("write").empty(); },
         "ERROR!\a interrupted: the unit is in download mode, flash it again\n",
         "ERROR!\a 1 unit(s) downloaded in this run still flash from RAM: they finish on their own"},
        {"in the waits at the end", [this] { return !units[0]->printer().commands("leave_download").empty(); },
         "ERROR!\a interrupted while the unit flashes from RAM: it finishes on its own", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimPlatform fresh;
        std::vector<Unit> fresh_units;
        for (uint16_t model : MODELS) {
            fresh_units.push_back(usb_dsp_download_unit(fresh.clock, DSP_DOWNLOAD_PRODUCT, model));
            fresh.attach_usb(fresh_units.back());
        }
        units.swap(fresh_units);
        fresh.interrupt_when = c.when;
        set_platform(&fresh);
        setenv(OVERLAP_USB_ENVIRONMENT_VARIABLE, OVERLAP_USB_ON, 1);
        int status = run({"-K", "IMAGE.BIN"});
        set_platform(&sim);
        std::string o = fresh.console.out() + "\n-- standard error --\n" + fresh.console.err();
        EXPECT_EQ(status, FAILED) << o;
        EXPECT_NE(fresh.console.out().find(c.out), std::string::npos) << o;
        EXPECT_NE(fresh.console.err().find(c.err), std::string::npos) << o;
        units.swap(fresh_units);
    }
}

// A unit that comes back in download mode from its flash fails in the waits at
// the end, after the others were downloaded: the result file charges the
// failure to that unit and to no other.
TEST_F(OverlappedFlashes, TheResultFileTellsEachUnitsOwnOutcome) {
    constexpr uint32_t BACK_AFTER_MS = 1000;
    Unit first = units[UNITS - 1];
    auto stand_in = usb_dsp_download_unit(sim.clock);
    auto look = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> self = look;
    *look = [this, first, stand_in, self] {
        if (!first->printer().commands("leave_download").empty()) {
            sim.usb.replace(*first, stand_in, BACK_AFTER_MS);
            return;
        }
        sim.usb.at(sim.clock.now_us() + US_PER_MS, [again = self.lock()] { (*again)(); });
    };
    sim.usb.at(0, [look] { (*look)(); });
    setenv(REPORT_ENVIRONMENT_VARIABLE, "result.json", 1);
    int status = run_overlapped();
    unsetenv(REPORT_ENVIRONMENT_VARIABLE);
    EXPECT_EQ(status, FAILED) << all();
    EXPECT_NE(err().find("ERROR!\a " + name(UNITS - 1) + " was not flashed\n"), std::string::npos) << all();
    std::ifstream file(dir / "result.json");
    std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // One record per unit, in the order downloaded: the first failed, the others flashed.
    std::vector<std::string> outcomes;
    for (size_t at = json.find("\"outcome\": \"", json.find("\"units\"")); at != std::string::npos;
         at = json.find("\"outcome\": \"", at + 1)) {
        size_t from = at + std::strlen("\"outcome\": \"");
        outcomes.push_back(json.substr(from, json.find('"', from) - from));
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"failed", "flashed", "flashed", "flashed"})) << json;
}
}  // namespace
