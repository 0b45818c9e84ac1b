#include <string>
#include <vector>

#include "run/run_loop.h"

int main(int argc, char** argv) {
    return run_program(std::vector<std::string>(argv, argv + argc));
}
