// A whole USB pass on the simulator: a run-time DSP unit switched into
// download mode, found again and given a 63-bank image. Virtual time is set
// against what the pass must wait by design: the start-up, the restart wait
// after the download-mode command, the flash wait, and the image's bytes at
// USB full speed. The unit answers at once, so every other second is the
// utility's own.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "download/download_mode.h"
#include "dsp_image_workdir.h"
#include "dsp_printer.h"
#include "link/delay.h"
#include "run/run_loop.h"
#include "sim_platform.h"
#include "usb_printer_front.h"

namespace {
constexpr unsigned BANKS = 63;
constexpr size_t BANK = DspImageWorkdir::BANK;
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr double FULL_SPEED_BYTES_PER_S = 12e6 / 8;
constexpr double US_PER_S = 1e6;

// The flash wait the download announces for m banks.
double flash_wait_s(unsigned m) {
    return (6 * m) / 10 + 10;
}

uint64_t start_up_us() {
    SimPlatform sim;
    set_platform(&sim);
    run_program({"Pressforge.exe", "-P0", "-K"});
    set_platform(nullptr);
    return sim.clock.now_us();
}

void BM_usb_pass_63_banks(benchmark::State& state) {
    DspImageWorkdir work("pressforge-usb-pass-bench", BANKS, 7);
    double start_up_s = static_cast<double>(start_up_us()) / US_PER_S;
    double virtual_s = 0;
    for (auto _ : state) {
        SimPlatform sim;
        auto unit = usb_dsp_printer(sim.clock, KESTRAVO_DSP);
        Printer::Timing& t = unit->printer().timing;
        t.ack_ms = t.bank_ack_ms = t.query_ms = t.erase_ms = 0;
        sim.attach_usb(unit);
        set_platform(&sim);
        benchmark::DoNotOptimize(run_program({"Pressforge.exe", "-K", "IMAGE.BIN"}));
        set_platform(nullptr);
        virtual_s = static_cast<double>(sim.clock.now_us()) / US_PER_S;
    }
    double waits_s = start_up_s + static_cast<double>(DOWNLOAD_MODE_RESTART_MS) / MS_PER_S + flash_wait_s(BANKS);
    double transfer_s = BANKS * BANK / FULL_SPEED_BYTES_PER_S;
    state.counters["virtual_s"] = virtual_s;
    state.counters["waits_s"] = waits_s;
    state.counters["transfer_s"] = transfer_s;
    state.counters["virtual_per_budget"] = virtual_s / (waits_s + transfer_s);
    state.counters["virtual_per_waits"] = virtual_s / waits_s;
}
BENCHMARK(BM_usb_pass_63_banks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}  // namespace
