/*
 * Recognises a fixed set of temporary file names without regard to case, and removes those files
 * or the ones the run listed as unpacked.
 */
#include "base/temp_files.h"

#include <cctype>

#include "base/run_state.h"
#include "platform/files.h"

namespace {
constexpr const char* TEMP_FILE_NAMES[] = {"temp.bin", "temp.fbl", "temp.gds", "temp.igt"};
}

bool is_temp_file_name(const std::string& name) {
    for (const char* temp : TEMP_FILE_NAMES) {
        std::string t = temp;
        if (t.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < t.size() && same; ++i) {
            // Only name is lowered because the table is already lower case; the cast matters since
            // tolower is undefined for negative char values.
            same = std::tolower(static_cast<unsigned char>(name[i])) == t[i];
        }
        if (same) return true;
    }
    return false;
}

// Only files and links go: a directory of such a name is the operator's.
void delete_temp_files() {
    for (const char* name : TEMP_FILE_NAMES) remove_file(name);
}

void delete_unpacked_files() {
    RunState& rs = run_state();
    for (const std::string& name : rs.unpacked_files) remove_file(name);
    rs.unpacked_files.clear();
}
