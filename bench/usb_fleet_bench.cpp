// N DSP units in download mode on one bus, flashed in one run: one after
// another (the utility's own way) and overlapped (as the fleet runs them),
// in virtual time, for a 63-bank and a 4-bank image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/overlapped_flashes.h"
#include "dsp_image_workdir.h"
#include "dsp_printer.h"
#include "run/run_loop.h"
#include "sim_platform.h"
#include "usb_printer_front.h"

namespace {
constexpr double US_PER_S = 1e6;

// args: units, banks, overlapped (0 or 1)
void BM_usb_dsp_units(benchmark::State& state) {
    const int units = static_cast<int>(state.range(0));
    const unsigned banks = static_cast<unsigned>(state.range(1));
    const bool overlapped = state.range(2) != 0;
    DspImageWorkdir work("pressforge-usb-fleet-bench", banks, 11);
    if (overlapped) {
        setenv(OVERLAP_USB_ENVIRONMENT_VARIABLE, "1", 1);
    } else {
        unsetenv(OVERLAP_USB_ENVIRONMENT_VARIABLE);
    }
    double virtual_s = 0;
    int status = -1;
    for (auto _ : state) {
        SimPlatform sim;
        for (int i = 0; i < units; ++i) sim.attach_usb(usb_dsp_download_unit(sim.clock));
        set_platform(&sim);
        status = run_program({"Pressforge.exe", "-K", "IMAGE.BIN"});
        set_platform(nullptr);
        virtual_s = static_cast<double>(sim.clock.now_us()) / US_PER_S;
    }
    unsetenv(OVERLAP_USB_ENVIRONMENT_VARIABLE);
    if (status != 0) state.SkipWithError("the run did not flash every unit");
    state.counters["virtual_s"] = virtual_s;
    state.counters["virtual_s_per_unit"] = virtual_s / units;
}
BENCHMARK(BM_usb_dsp_units)
    ->ArgNames({"units", "banks", "overlapped"})
    ->ArgsProduct({{1, 2, 4, 8}, {4, 63}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
}  // namespace
