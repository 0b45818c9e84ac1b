#include <string>
#include <vector>

#include "list/port_listing.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    keep_standard_streams_open();
    return run_list(std::vector<std::string>(argv + 1, argv + argc));
}
