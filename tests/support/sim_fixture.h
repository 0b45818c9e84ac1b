// A whole run of the utility on the simulator, in a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim_platform.h"

class SimRun : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the program with these arguments (the program name is added); its exit status.
    int run(const std::vector<std::string>& arguments);
    // Writes a file into the run's directory.
    void write_file(const std::string& name, const std::string& bytes);
    bool file_exists(const std::string& name) const;

    const std::string& out() const { return sim.console.out(); }

    SimPlatform sim;
    std::filesystem::path dir;

private:
    std::filesystem::path previous_dir_;
};
