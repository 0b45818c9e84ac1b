/*
 * Measures the throughput of the project's checksums over one shared 4 MiB buffer, with zlib and
 * OpenSSL run on the same bytes as yardsticks. Each benchmark fetches the buffer before its timed
 * loop, so filling it is not timed, and finish then turns the iteration count into a byte rate.
 * The SHA-1 variants share sha1_on, which forces one code path for the length of its loop.
 */
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "download/checksums.h"

namespace {

// 4 MiB: the size of a 64-bank image.
const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> data = [] {
        // The fixed seed gives the same bytes on every run, so figures from different runs
        // compare.
        std::mt19937 generator(2024);
        std::vector<uint8_t> bytes(4u << 20);
        for (auto& byte : bytes) {
            byte = static_cast<uint8_t>(generator());
        }
        return bytes;
    }();
    return data;
}

void finish(benchmark::State& state) {
    // Widened before multiplying: at 4,194,304 bytes a pass, 512 iterations already make 2^31, too
    // much for a 32-bit int.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image().size()));
}

void BM_crc16_update(benchmark::State& state) {
    const auto& data = image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc16_update(0x1234, data.data(), data.size()));
    }
    finish(state);
}

void BM_crc32_update(benchmark::State& state) {
    const auto& data = image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_update(0, data.data(), data.size()));
    }
    finish(state);
}

// zlib's inverted CRC-32 of the same bytes: the same work on the register.
void BM_zlib_crc32(benchmark::State& state) {
    const auto& data = image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    }
    finish(state);
}

void BM_bank_checksum(benchmark::State& state) {
    const auto& data = image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bank_checksum(data.data(), data.size()));
    }
    finish(state);
}

// SHA-1 of the image on one path; skipped where the CPU cannot take it.
void sha1_on(benchmark::State& state, Sha1Path path) {
    if (!sha1_force_path(path)) {
        state.SkipWithError((std::string("this CPU has no ") + sha1_path_name(path) + " path").c_str());
        return;
    }
    const auto& data = image();
    for (auto _ : state) {
        // A fresh context each pass, so every iteration hashes the image from the initial state.
        Sha1Context context;
        sha1_reset(context);
        sha1_input(context, data.data(), data.size());
        benchmark::DoNotOptimize(sha1_result(context));
        benchmark::DoNotOptimize(context.hash);
    }
    // The forced path outlives the context, so the choice is made again before later benchmarks
    // run.
    sha1_choose_path();
    finish(state);
}

void BM_sha1_portable(benchmark::State& state) {
    sha1_on(state, Sha1Path::PORTABLE);
}

void BM_sha1_ssse3(benchmark::State& state) {
    sha1_on(state, Sha1Path::SSSE3);
}

// The best path without the SHA extensions.
void BM_sha1_simd(benchmark::State& state) {
    // Without AVX2 this measures the same path as BM_sha1_ssse3; without either, sha1_on skips it.
    sha1_on(state, sha1_path_supported(Sha1Path::AVX2) ? Sha1Path::AVX2 : Sha1Path::SSSE3);
}

void BM_sha1_shaext(benchmark::State& state) {
    sha1_on(state, Sha1Path::SHA_EXT);
}

void BM_openssl_sha1(benchmark::State& state) {
    const auto& data = image();
    unsigned char digest[SHA_DIGEST_LENGTH];
    for (auto _ : state) {
        // The one-shot call covers set-up, input and final padding, matching the three calls timed
        // in sha1_on.
        SHA1(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    finish(state);
}

BENCHMARK(BM_crc16_update);
BENCHMARK(BM_crc32_update);
BENCHMARK(BM_zlib_crc32);
BENCHMARK(BM_bank_checksum);
BENCHMARK(BM_sha1_portable);
BENCHMARK(BM_sha1_ssse3);
BENCHMARK(BM_sha1_simd);
BENCHMARK(BM_sha1_shaext);
BENCHMARK(BM_openssl_sha1);

}  // namespace
