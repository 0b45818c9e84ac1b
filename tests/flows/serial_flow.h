// Whole runs against printers on the simulated serial ports: small images,
// what went over the wire, and how the console looks once the run is over.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "fx_printer.h"
#include "run/run_loop.h"
#include "sim_fixture.h"
#include "test_images.h"

inline constexpr uint8_t ENQ = 0x05;

// Takes every byte and never answers.
class DeadLine final : public SerialPeer {
public:
    void on_byte(const WireByte&, SerialLine&) override {}
};

// The lines of out as a terminal leaves them where a text after "\r" is shorter
// than the one it overwrites, so that the end of the longer one stays standing.
// A line ended right after its "\r" stands whole and is not one of them.
inline std::vector<std::string> half_overwritten_lines(const std::string& out) {
    std::vector<std::string> bad;
    std::string row;
    size_t col = 0;
    for (char c : out) {
        if (c == '\a') continue;
        if (c == '\r' || c == '\n') {
            if (col > 0 && row.find_first_not_of(' ', col) != std::string::npos) bad.push_back(row);
            col = 0;
            if (c == '\n') row.clear();
            continue;
        }
        if (col < row.size()) {
            row[col] = c;
        } else {
            row.push_back(c);
        }
        ++col;
    }
    return bad;
}

// What the host wrote, byte values only.
inline std::vector<uint8_t> wire_values(const SerialLine& line) {
    std::vector<uint8_t> v;
    for (const WireByte& b : line.received()) v.push_back(b.value);
    return v;
}

// Where the bytes occur, one after the other, in what the host wrote.
inline std::vector<size_t> find_all(const SerialLine& line, const std::vector<uint8_t>& bytes) {
    const auto& wire = line.received();
    std::vector<size_t> at;
    for (size_t i = 0; i + bytes.size() <= wire.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < bytes.size() && same; ++k) same = wire[i + k].value == bytes[k];
        if (same) at.push_back(i);
    }
    return at;
}

class SerialFlow : public SimRun {
protected:
    void TearDown() override {
        // A run that ended inside the search may leave its port open; it goes while the sim still lives.
        reset_run_state();
        SimRun::TearDown();
    }

    // The run, with its console checked: no progress line is left half overwritten or open at the end.
    int run_checked(const std::vector<std::string>& arguments) {
        int status = run(arguments);
        expect_tidy_console(out());
        return status;
    }
    // The same on another simulator (one case of a table); inspect sees the run state the run left.
    static int run_on(SimPlatform& platform, const std::vector<std::string>& arguments,
                      const std::function<void(const RunState&)>& inspect = {}) {
        Platform* previous = &::platform();
        set_platform(&platform);
        std::vector<std::string> argv{"Pressforge.exe"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        int status = run_program(argv);
        if (inspect) inspect(run_state());
        reset_run_state();
        set_platform(previous);
        expect_tidy_console(platform.console.out());
        return status;
    }
    static void expect_tidy_console(const std::string& o) {
        EXPECT_EQ(half_overwritten_lines(o), std::vector<std::string>{}) << o;
        EXPECT_TRUE(o.empty() || o.back() != '\r') << o;
    }

    static void expect_fx_flash(FxPrinter& p, const std::vector<uint8_t>& image, bool with_boot = true) {
        if (with_boot) {
            EXPECT_EQ(p.boot(), slice(image, 0, FX_BOOT));
        }
        size_t banks = (image.size() - FX_BOOT) / FX_BANK;
        for (unsigned i = 0; i < banks; ++i) {
            EXPECT_EQ(p.bank(i), slice(image, FX_BOOT + i * FX_BANK, FX_BANK)) << "bank " << i;
        }
    }

    static size_t count_in(const std::string& o, const std::string& what) {
        size_t n = 0;
        for (size_t at = o.find(what); at != std::string::npos; at = o.find(what, at + 1)) ++n;
        return n;
    }
    size_t count(const std::string& what) const { return count_in(out(), what); }
    bool printed(const std::string& what) const { return out().find(what) != std::string::npos; }

    // The rate of every point-to-point identification query (ENQ "<NXV/>").
    static std::vector<uint32_t> query_rates(const SerialLine& line) {
        std::vector<uint32_t> rates;
        for (size_t i : find_all(line, {ENQ, '<', 'N', 'X', 'V', '/', '>'}))
            rates.push_back(line.received()[i].baud_rate);
        return rates;
    }
    // The address of every bus identification query: address (ninth bit set), length 1, ENQ.
    static std::vector<unsigned> bus_query_addresses(const SerialLine& line) {
        const auto& wire = line.received();
        std::vector<unsigned> addresses;
        for (size_t i = 0; i + 2 < wire.size(); ++i) {
            if (wire[i].parity == SERIAL_PARITY_MARK && wire[i + 1].parity == SERIAL_PARITY_SPACE &&
                wire[i + 1].value == 1 && wire[i + 2].value == ENQ && wire[i + 2].parity == SERIAL_PARITY_SPACE) {
                addresses.push_back(wire[i].value);
            }
        }
        return addresses;
    }
    static std::vector<uint8_t> mark_bytes(const SerialLine& line) {
        std::vector<uint8_t> marks;
        for (const WireByte& b : line.received()) {
            if (b.parity == SERIAL_PARITY_MARK) marks.push_back(b.value);
        }
        return marks;
    }
};
