// A whole USB pass on the simulator: a run-time DSP printer is switched into
// download mode, comes back and takes a 63-bank image. Its virtual time is
// set against what the run cannot do without: the waits the utility makes
// (its sleeps) plus the time the bytes take on a full-speed bus. The printer
// answers at once, so anything above that is time the utility lost. The
// benchmark's own time is the real time of the whole pass.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "dsp_printer.h"
#include "platform/platform.h"
#include "run/run_loop.h"
#include "sim_platform.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr unsigned BANKS = 63;
constexpr size_t BANK = 65536;
constexpr uint8_t DSP_FIRST_BYTE = 0x3C;
// Full speed: at most 19 bulk packets of 64 bytes in each 1 ms frame.
constexpr double FULL_SPEED_BYTES_PER_S = 19.0 * 64 * 1000;
constexpr double US_PER_S = 1e6;

void quick_answers(Printer& p) {
    p.timing.ack_ms = 0;
    p.timing.bank_ack_ms = 0;
    p.timing.erase_ms = 0;
    p.timing.query_ms = 0;
    p.timing.crc32_ms = 0;
    p.identification_delay_ms = 0;
}

void BM_UsbPassRunTimeDspTo63BankFlash(benchmark::State& state) {
    namespace fs = std::filesystem;
    fs::path previous = fs::current_path();
    fs::path dir = fs::temp_directory_path() / ("pressforge-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::vector<uint8_t> image(BANKS * BANK);
    std::mt19937 generator(7);
    for (auto& b : image) b = static_cast<uint8_t>(generator());
    image[0] = DSP_FIRST_BYTE;
    std::ofstream("IMAGE.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    double virtual_s = 0, waits_s = 0, transfer_s = 0;
    bool flashed = true;
    for (auto _ : state) {
        SimPlatform sim;
        auto unit = usb_dsp_printer(sim.clock, KESTRAVO_DSP);
        quick_answers(unit->printer());
        sim.attach_usb(unit);
        set_platform(&sim);
        int status = run_program({"Pressforge.exe", "-K", "IMAGE.BIN"});
        set_platform(nullptr);
        size_t bytes = 0;
        for (const auto& r : unit->pipes().out_requests()) bytes += r.data.size();
        virtual_s = static_cast<double>(sim.clock.now_us()) / US_PER_S;
        waits_s = static_cast<double>(sim.slept_ms) / 1000.0;
        transfer_s = static_cast<double>(bytes) / FULL_SPEED_BYTES_PER_S;
        auto& dsp = unit->printer_as<DspPrinter>();
        flashed = flashed && status == 0 &&
                  dsp.flash_bank(BANKS - 1) == std::vector<uint8_t>(image.end() - BANK, image.end());
    }
    if (!flashed) state.SkipWithError("the pass did not flash the image");
    state.counters["virtual_s"] = virtual_s;
    state.counters["waits_s"] = waits_s;
    state.counters["transfer_s"] = transfer_s;
    state.counters["ratio"] = virtual_s / (waits_s + transfer_s);
    fs::current_path(previous);
    fs::remove_all(dir);
}
BENCHMARK(BM_UsbPassRunTimeDspTo63BankFlash)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace
