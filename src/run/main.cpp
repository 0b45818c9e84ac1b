#include <string>
#include <vector>

#include "platform/files.h"
#include "run/run_loop.h"

int main(int argc, char** argv) {
    // A closed standard input would let the serial port become descriptor 0.
    keep_standard_streams_open();
    return run_program(std::vector<std::string>(argv, argv + argc));
}
