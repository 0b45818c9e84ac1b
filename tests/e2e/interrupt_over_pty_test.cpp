// The real utility on a pty of its own, flashing a pressforge-sim printer on
// another, interrupted with real signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// posix_spawn takes the environment as an argument; passing this gives the simulator the same one
// as the test process.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Each wait_for and wait_end starts its own count, so a test that uses both may take up to 180
// seconds here before it fails.
constexpr auto TEXT_WAIT = std::chrono::seconds(90);
// A second signal of the same number sent while the first is still pending merges with it, so the
// pause is needed for the utility to see two.
constexpr auto SECOND_SIGNAL_GAP = std::chrono::milliseconds(300);

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// pressforge-sim serving one printer; stopped (and its report written) when this goes.
class SimProcess {
public:
    // Starts the simulator with its output going to sim.out, then polls that file for up to 10
    // seconds for the line naming its pty. If none appears, pty() stays empty, which the tests
    // assert against before they start the utility.
    SimProcess(const fs::path& dir, const std::vector<std::string>& arguments) : dir_(dir) {
        std::vector<std::string> args{PRESSFORGE_SIM_BINARY, "--report", (dir / "report.txt").string(), "--idle-exit",
                                      "120"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // These pointers borrow the strings in args, so args must be complete before this loop and
        // must outlive the spawn.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "sim.out").c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until && pty_.empty();) {
            // The file may not exist yet or may hold half a line. Either way the search finds no
            // complete line and the next pass reads the file afresh.
            std::string out = slurp(dir / "sim.out");
            size_t at = out.find("PTY ");
            size_t end = out.find('\n', at);
            // For "PTY /dev/pts/5" and a newline, at is 0 and end is 14, so 10 characters from
            // position 4 are taken: "/dev/pts/5". Without the newline nothing is taken, since the
            // path could be cut short.
            if (at != std::string::npos && end != std::string::npos) pty_ = out.substr(at + 4, end - at - 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& pty() const { return pty_; }
    // Stops the server; its report of what the printer holds.
    std::string stop() {
        // Waiting for the process to end before reading lets it finish its report. With pid_ then
        // at -1, a second call, such as the destructor's, signals nobody and only reads the report
        // again.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return slurp(dir_ / "report.txt");
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    std::string pty_;
};

// The utility with a pty as its terminal.
class Utility {
public:
    Utility(const fs::path& dir, const std::string& com1, const std::vector<std::string>& arguments) {
        // The child gets the slave side as its controlling terminal and standard streams; the
        // parent keeps the master, through which it sees what the utility shows.
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // The tests name the image relative to this directory. A failure here or in execv ends
            // with 127, which the tests tell apart from the status 1 they expect; _exit keeps the
            // child from running the test program's exit handlers.
            if (chdir(dir.c_str()) != 0) _exit(127);
            // Set after the fork, so the variable reaches the utility and not the test process.
            setenv("PRESSFORGE_COM1", com1.c_str(), 1);
            std::vector<std::string> args{PRESSFORGE_BINARY};
            args.insert(args.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // A test that stops at a failed assertion leaves the utility running, so it is killed and
    // reaped here. After a successful wait_end pid_ is -1 and only the master is closed.
    ~Utility() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    Utility(const Utility&) = delete;
    Utility& operator=(const Utility&) = delete;

    // Reads the terminal until text has appeared (true) or the wait is over.
    bool wait_for(const std::string& text) {
        // The search covers everything shown since the start, so text that came before the call
        // counts too. A quiet 100 ms is no failure; only the deadline gives false.
        for (auto until = Clock::now() + TEXT_WAIT; out_.find(text) == std::string::npos;) {
            if (Clock::now() >= until || !read_some(100)) {
                if (Clock::now() >= until) return false;
            }
        }
        return true;
    }
    // Only for use before wait_end has succeeded: that sets pid_ to -1, which kill takes to mean
    // every process the caller may signal.
    void signal(int sig) { kill(pid_, sig); }
    // Waits for the end; the wait status. All the terminal showed is in out().
    int wait_end() {
        int status = 0;
        for (auto until = Clock::now() + TEXT_WAIT; Clock::now() < until;) {
            // Reading goes on during the wait because a pty holds only a limited amount: a utility
            // blocked on a full terminal would not reach its end.
            read_some(50);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Output written just before the exit can still be in the pty, so it is drained
                // before out() is examined.
                while (read_some(50)) {
                }
                return status;
            }
        }
        // Not a real wait status: it satisfies neither WIFEXITED nor WIFSIGNALED, so a time-out
        // fails the test's first assertion. pid_ stays set for the destructor to kill.
        return -1;
    }
    const std::string& out() const { return out_; }
    // The terminal's local modes as the utility left them.
    tcflag_t local_modes() const {
        // Both sides of a pty share one set of modes, so the master can read them even after the
        // utility has ended.
        termios t{};
        tcgetattr(master_, &t);
        return t.c_lflag;
    }

private:
    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        // A hang-up also wakes poll, and the read then fails, so false means either that nothing
        // came in time or that the other side is closed.
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[512];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        out_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int master_ = -1;
    std::string out_;
};

class InterruptOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs side by side out of each other's files.
        dir = fs::temp_directory_path() / ("pressforge-interrupt-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // An FX image: an 8 KB boot, then two 32 KB banks; and an archive to unpack.
        std::string image(8192 + 2 * 32768, '\0');
        // The second term keeps 256-byte blocks from being alike: byte 1 is 7, while byte 257 is
        // 1799 + 1, which is 8 modulo 256.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 251);
        image[0] = static_cast<char>(0xB6);
        std::ofstream(dir / "demo.BIN", std::ios::binary) << image;
        std::ofstream(dir / "r.pkg", std::ios::binary) << "u.dat\r\n8\r\nunpacked\r\n";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Waiting for the bank's line puts the signal inside the download. The run must then end by itself
// with status 1, without unpacking the archive or losing the image, and the simulator's own report
// must confirm the mode the message claims.
TEST_F(InterruptOverPty, OneSignalMidBankEndsTheRunSayingTheUnitIsInDownloadMode) {
    SimProcess sim(dir, {"--generation", "fx", "--mode", "download"});
    ASSERT_FALSE(sim.pty().empty());
    Utility run(dir, sim.pty(), {"-P1", "-K", "demo.BIN"});
    ASSERT_TRUE(run.wait_for("Downloading Bank 0")) << run.out();
    run.signal(SIGINT);
    int status = run.wait_end();

    ASSERT_TRUE(WIFEXITED(status)) << run.out();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.out().find("interrupted: the unit is in download mode, flash it again"), std::string::npos)
        << run.out();
    EXPECT_EQ(run.out().find("Done Downloading!"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "u.dat"));
    EXPECT_TRUE(fs::exists(dir / "demo.BIN"));
    EXPECT_NE(sim.stop().find("now in download mode"), std::string::npos);
}

TEST_F(InterruptOverPty, OneSignalDuringAKeyWaitGivesTheTerminalBackAndEnds) {
    Utility run(dir, "/dev/null", {"-P0", "demo.BIN"});
    ASSERT_TRUE(run.wait_for("Press any key to exit")) << run.out();
    // The wait has the terminal without echo now.
    for (auto until = Clock::now() + std::chrono::seconds(10);
         (run.local_modes() & ECHO) != 0 && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Sent once echo is off; sent earlier, the final check of the modes could pass without
    // anything having been restored.
    run.signal(SIGTERM);
    int status = run.wait_end();

    ASSERT_TRUE(WIFEXITED(status)) << run.out();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.out().find("interrupted: no unit was left in download mode"), std::string::npos) << run.out();
    // Both flags have to be on again: echo, which the wait turned off, and line-wise input.
    EXPECT_EQ(run.local_modes() & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
    EXPECT_FALSE(fs::exists(dir / "u.dat"));
}

// Not a signal, but the same pair of ptys: a unit whose line goes away while it
// restarts is not reported as a baud rate the PC refused.
TEST_F(InterruptOverPty, AUnitWhoseLineGoesAwayIsNotBlamedOnThePc) {
    SimProcess sim(dir, {"--generation", "fx", "--mode", "download"});
    ASSERT_FALSE(sim.pty().empty());
    Utility run(dir, sim.pty(), {"-P1", "-K", "demo.BIN"});
    ASSERT_TRUE(run.wait_for("CRC of image with a seed of 0x1234")) << run.out();
    // Returns only when the simulator is gone, which closes its end of the line while the utility
    // is still at work.
    sim.stop();
    int status = run.wait_end();

    ASSERT_TRUE(WIFEXITED(status)) << run.out();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.out().find("The unit did not answer: its line went away before changing baud rate to 57600"),
              std::string::npos)
        << run.out();
    EXPECT_EQ(run.out().find("on PC!"), std::string::npos) << run.out();
}

TEST_F(InterruptOverPty, ASecondSignalEndsTheProgramAtOnce) {
    SimProcess sim(dir, {"--generation", "fx", "--mode", "download"});
    ASSERT_FALSE(sim.pty().empty());
    Utility run(dir, sim.pty(), {"-P1", "-K", "demo.BIN"});
    // Then the unit is told to enter download mode and given 12 seconds for it: no exchange ends soon.
    ASSERT_TRUE(run.wait_for("CRC of image with a seed of 0x1234")) << run.out();
    run.signal(SIGINT);
    std::this_thread::sleep_for(SECOND_SIGNAL_GAP);
    run.signal(SIGINT);
    int status = run.wait_end();

    // Death by the signal itself, not an exit with status 1, shows that the second signal did not
    // wait for the orderly ending; the missing message confirms it.
    ASSERT_TRUE(WIFSIGNALED(status)) << run.out();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(run.out().find("interrupted:"), std::string::npos) << run.out();
}
}  // namespace
