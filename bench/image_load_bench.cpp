// Loading a 63-bank DSP image with all its check values (bank sums, both
// image CRCs), and with the records of a gaming image on top (CRC-32, CRC-16
// and SHA-1 of its banks from the sixth on, bank 32 left out), against a
// plain read of the same file, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "download/checksums.h"
#include "download/image_buffer.h"
#include "download/integrity_records.h"

namespace {
const std::string& image_file() {
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / "pressforge-bench-63-banks.bin").string();
        std::mt19937 generator(63);
        std::vector<uint8_t> bytes(IMAGE_BANKS_MAX * BANK_SIZE);
        for (auto& b : bytes) b = static_cast<uint8_t>(generator());
        bytes[0] = 0x3C;
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }();
    // Registered after path is made, so it runs before path is destroyed: the 4 MiB file goes at exit.
    static const bool removed_at_exit = std::atexit([] { std::remove(image_file().c_str()); }) == 0;
    (void)removed_at_exit;
    return path;
}

void BM_raw_file_read(benchmark::State& state) {
    std::vector<uint8_t> buffer(IMAGE_BANKS_MAX * BANK_SIZE);
    for (auto _ : state) {
        std::FILE* f = std::fopen(image_file().c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), f));
        std::fclose(f);
        benchmark::ClobberMemory();
    }
}

void BM_load_dsp_image_with_check_values(benchmark::State& state) {
    for (auto _ : state) {
        ImageLoad load = load_dsp_image(image_file());
        set_image_crcs(load);
        benchmark::DoNotOptimize(load);
        benchmark::ClobberMemory();
    }
}

void BM_load_igt_image_with_records(benchmark::State& state) {
    for (auto _ : state) {
        ImageLoad load = load_dsp_image(image_file());
        set_image_crcs(load);
        uint32_t crc32 = 0;
        uint32_t crc16 = 0;
        Sha1Context sha1;
        sha1_reset(sha1);
        for (unsigned k = GAMING_FIRST_BUFFER_BANK; k <= loaded_dsp_banks(); ++k) {
            if (k == GAMING_SKIPPED_BUFFER_BANK) continue;
            const uint8_t* bank = image_buffer().bank(k);
            crc32 = crc32_update(crc32, bank, BANK_SIZE);
            crc16 = crc16_update(crc16, bank, BANK_SIZE);
            sha1_input(sha1, bank, BANK_SIZE);
        }
        sha1_result(sha1);
        benchmark::DoNotOptimize(crc32);
        benchmark::DoNotOptimize(crc16);
        benchmark::DoNotOptimize(sha1.hash);
    }
}

BENCHMARK(BM_raw_file_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_dsp_image_with_check_values)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_igt_image_with_records)->Unit(benchmark::kMillisecond);
}  // namespace
