// A whole FX flash of four banks on the simulator, with and without the wire
// transcript: unset, the transcript must cost nothing; set, what it costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "fx_printer.h"
#include "platform/trace.h"
#include "run/run_loop.h"
#include "sim_platform.h"

namespace {
constexpr unsigned BANKS = 4;
constexpr unsigned PORT = 1;  // COM1, the first port of -P2
constexpr const char* TRACE_FILE = "bench-trace.txt";

// The flash runs in a directory of its own, with the image in it.
class FlashDirectory {
public:
    FlashDirectory() : previous_(std::filesystem::current_path()) {
        dir_ = std::filesystem::temp_directory_path() / ("pressforge-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        std::mt19937 generator(BANKS);
        std::vector<char> image(FxPrinter::BOOT_SIZE + BANKS * FxPrinter::BANK_SIZE);
        for (char& b : image) b = static_cast<char>(generator());
        image[0] = static_cast<char>(0xB6);
        std::ofstream("IMAGE.BIN", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    ~FlashDirectory() {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path previous_, dir_;
};

void flash(benchmark::State& state, bool traced) {
    FlashDirectory directory;
    if (traced) setenv(TRACE_ENVIRONMENT_VARIABLE, TRACE_FILE, 1);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(TRACE_FILE);
        SimPlatform sim;
        sim.attach_serial(PORT, std::make_shared<FxPrinter>(PrinterMode::RUN_TIME));
        set_platform(&sim);
        state.ResumeTiming();
        benchmark::DoNotOptimize(run_program({"Pressforge.exe", "-P2", "-K", "IMAGE.BIN"}));
        state.PauseTiming();
        reset_run_state();
        set_platform(nullptr);
        state.ResumeTiming();
    }
    unsetenv(TRACE_ENVIRONMENT_VARIABLE);
}

void BM_fx_flash_untraced(benchmark::State& state) {
    flash(state, false);
}
void BM_fx_flash_traced(benchmark::State& state) {
    flash(state, true);
}
BENCHMARK(BM_fx_flash_untraced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fx_flash_traced)->Unit(benchmark::kMillisecond);
}  // namespace
