#include "base/temp_files.h"

#include <cstdio>

#include "base/run_state.h"

namespace {
constexpr const char* TEMP_FILE_NAMES[] = {"temp.bin", "temp.fbl", "temp.gds", "temp.igt"};
}

void delete_temp_files() {
    for (const char* name : TEMP_FILE_NAMES) std::remove(name);
}

void delete_unpacked_files() {
    RunState& rs = run_state();
    for (const std::string& name : rs.unpacked_files) std::remove(name.c_str());
    rs.unpacked_files.clear();
}
