// A scratch working directory holding IMAGE.BIN, a DSP image of random banks,
// entered for the benchmark's life and removed after it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

class DspImageWorkdir {
public:
    static constexpr size_t BANK = 65536;

    DspImageWorkdir(const std::string& name, unsigned banks, unsigned seed)
        : dir_(std::filesystem::temp_directory_path() / name) {
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        std::mt19937 generator(seed);
        std::vector<char> image(banks * BANK);
        for (auto& b : image) b = static_cast<char>(generator());
        image[0] = 0x3C;  // a DSP image
        std::ofstream("IMAGE.BIN", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    ~DspImageWorkdir() {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    DspImageWorkdir(const DspImageWorkdir&) = delete;
    DspImageWorkdir& operator=(const DspImageWorkdir&) = delete;

private:
    std::filesystem::path previous_ = std::filesystem::current_path();
    std::filesystem::path dir_;
};
