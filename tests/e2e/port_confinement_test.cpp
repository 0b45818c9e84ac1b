// The real utility held to one port while its search would try them all: the
// far ends of the other ports must never see a byte. Run as root too, where
// the exclusive use of a tty (TIOCEXCL) stops nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_peer.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto RUN_BOUND = std::chrono::seconds(120);
constexpr unsigned PORTS = 4;
constexpr unsigned HIGHEST_SEARCHED_PORT = 15;
constexpr size_t ANY_BYTES = 4096;
constexpr int QUIET_MS = 50;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1;
    std::string err;
};

// The utility with the given confinement (null: the variable unset), its
// search over every port from COM1 on, one attempt per port.
Outcome run_utility(const fs::path& dir, const char* only_port) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("PRESSFORGE_ONLY_PORT=", 0) != 0) env.emplace_back(*e);
    }
    if (only_port) env.push_back(std::string("PRESSFORGE_ONLY_PORT=") + only_port);
    // The ports above ours lead nowhere, not to the machine's own serial lines.
    for (unsigned n = PORTS + 1; n <= HIGHEST_SEARCHED_PORT; ++n) {
        env.push_back("PRESSFORGE_COM" + std::to_string(n) + "=" + (dir / "absent").string());
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{PRESSFORGE_BINARY, "-P1", "-S2400", "-K"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    fs::path err = dir / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Outcome run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    for (auto until = Clock::now() + RUN_BOUND;;) {
        if (waitpid(pid, &run.status, WNOHANG) == pid) break;
        if (Clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &run.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.err = slurp(err);
    return run;
}

struct Case {
    const char* only_port;
    bool reached[PORTS];  // COM1 .. COM4
};

// The unset case shows the test can see a run stray: every port hears the search.
const Case CASES[] = {
    {nullptr, {true, true, true, true}},   {"2", {false, true, false, false}},     {"4", {false, false, false, true}},
    {"usb", {false, false, false, false}}, {"COM2", {false, false, false, false}},
};

TEST(PortConfinementOverPtys, NoByteReachesAPortTheRunIsNotHeldTo) {
    fs::path dir = fs::temp_directory_path() / ("pressforge-confined-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path was = fs::current_path();
    fs::current_path(dir);
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.only_port ? c.only_port : "(unset)");
        std::vector<std::unique_ptr<PtyPeer>> peers;
        for (unsigned n = 1; n <= PORTS; ++n) {
            peers.push_back(std::make_unique<PtyPeer>(n));
            ASSERT_TRUE(peers.back()->ok());
        }
        Outcome run = run_utility(dir, c.only_port);
        ASSERT_TRUE(WIFEXITED(run.status));
        // Nothing to flash was found anywhere.
        EXPECT_EQ(WEXITSTATUS(run.status), 1);
        for (unsigned n = 0; n < PORTS; ++n) {
            EXPECT_EQ(!peers[n]->receive(ANY_BYTES, QUIET_MS).empty(), c.reached[n]) << "COM" << n + 1;
        }
        bool unreadable = c.only_port && std::string(c.only_port) == "COM2";
        EXPECT_EQ(run.err.find("PRESSFORGE_ONLY_PORT=COM2 is neither a port number nor USB") != std::string::npos,
                  unreadable)
            << run.err;
    }
    fs::current_path(was);
    fs::remove_all(dir);
}
}  // namespace
