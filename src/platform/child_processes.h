// Programs started by another (the fleet starts one utility per port): each
// with an environment of its own, its standard input on the null device, and
// its standard output and error in one new file of the working directory, which
// the parent reads as it grows. Waiting is by asking, never by blocking.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ChildLaunch {
    std::string program;                                       // a path to the program file
    std::vector<std::string> arguments;                        // after the program's own name
    std::vector<std::pair<std::string, std::string>> setting;  // environment variables set (an empty value removes)
    std::string output_name;                                   // a new file for its console output
};

class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // False while it runs; once it has ended, true with its exit status (a
    // program ended by a signal counts as 1 and says so in how()).
    virtual bool ended(int& status) = 0;
    // How it ended, when not by its own exit: "ended by signal 9" and the like.
    virtual std::string how() const { return {}; }
    // What it wrote since the last call (it keeps writing into its file).
    virtual std::string new_output() = 0;
    // Asks it to end after its exchange in progress, as Ctrl-C would.
    virtual void interrupt() = 0;
    // Ends it at once.
    virtual void stop() = 0;
};

// Null with a reason when the output file cannot be created new (a name taken
// is never opened) or the program cannot be started.
std::unique_ptr<ChildProcess> start_child(const ChildLaunch& launch, std::string& why_not);

// Whether a file or link of that name exists in the working directory.
bool name_exists(const std::string& name);

// The folder the running program was started from, with its separator at the end.
std::string own_program_folder();

// The utility's program file as it lies beside the fleet.
std::string utility_program_name();

// Standard output is a terminal that redraws lines in place (moves up and
// clears on request); switches that on where a console needs it.
bool console_redraws_in_place();
// The width of that terminal in characters; 0 when unknown.
unsigned console_columns();
