/*
 * Gives each test a new temporary directory as the current one and makes the fixture's simulator
 * the platform, then undoes both. A run goes through run_program and lets pending transmission
 * finish before the status is returned.
 */
#include "sim_fixture.h"

#include <fstream>
#include <random>

#include "run/run_loop.h"

void SimRun::SetUp() {
    previous_dir_ = std::filesystem::current_path();
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("pressforge-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    set_platform(&sim);
}

void SimRun::TearDown() {
    set_platform(nullptr);
    // The directory must be left before it is deleted. The error code keeps a failed deletion from
    // throwing.
    std::filesystem::current_path(previous_dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

int SimRun::run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"Pressforge.exe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int status = run_program(argv);
    sim.finish_transmitting();
    return status;
}

void SimRun::write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

bool SimRun::file_exists(const std::string& name) const {
    return std::filesystem::exists(dir / name);
}
