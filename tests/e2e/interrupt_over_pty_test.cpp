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
#include <iostream>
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
constexpr auto TEXT_WAIT = std::chrono::seconds(90);
// From the last line before a wait to well inside it.
constexpr auto INTO_RESTART_WAIT = std::chrono::milliseconds(2500);
constexpr auto INTO_FLASH_WAIT = std::chrono::milliseconds(1000);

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
    Utility(const fs::path& dir, const std::string& com1, const std::vector<std::string>& arguments,
            const std::string& trace = "") {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("PRESSFORGE_COM1", com1.c_str(), 1);
            if (!trace.empty()) setenv("PRESSFORGE_TRACE", trace.c_str(), 1);
            std::vector<std::string> args{PRESSFORGE_BINARY};
            args.insert(args.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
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
        for (auto until = Clock::now() + TEXT_WAIT; out_.find(text) == std::string::npos;) {
            if (Clock::now() >= until || !read_some(100)) {
                if (Clock::now() >= until) return false;
            }
        }
        return true;
    }
    void signal(int sig) {
        kill(pid_, sig);
        signalled_ = Clock::now();
    }
    // The terminal goes away, as when its window is closed: the kernel hangs the utility up.
    void hang_up() {
        close(master_);
        master_ = -1;
    }
    // How long after the signal the text was on the terminal (for the report, not for a check).
    std::chrono::milliseconds after_signal(const std::string& text) {
        wait_for(text);
        return std::chrono::duration_cast<std::chrono::milliseconds>(text_seen_ - signalled_);
    }
    // Waits for the end; the wait status. All the terminal showed is in out().
    int wait_end() {
        int status = 0;
        for (auto until = Clock::now() + TEXT_WAIT; Clock::now() < until;) {
            read_some(50);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (read_some(50)) {
                }
                return status;
            }
        }
        return -1;
    }
    const std::string& out() const { return out_; }
    // The terminal's local modes as the utility left them.
    tcflag_t local_modes() const {
        termios t{};
        tcgetattr(master_, &t);
        return t.c_lflag;
    }

private:
    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[512];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        out_.append(buffer, static_cast<size_t>(n));
        text_seen_ = Clock::now();
        return true;
    }
    pid_t pid_ = -1;
    Clock::time_point signalled_{}, text_seen_{};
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
    ASSERT_TRUE(run.wait_for("CRC of image with a seed of 0x1234")) << run.out();
    // The first one ends the run within milliseconds: both arrive while the utility is stopped,
    // so the second comes before the run could end by itself.
    run.signal(SIGSTOP);
    run.signal(SIGINT);
    run.signal(SIGTERM);
    run.signal(SIGCONT);
    int status = run.wait_end();

    ASSERT_TRUE(WIFSIGNALED(status)) << run.out();
    EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM) << WTERMSIG(status);
    EXPECT_EQ(run.out().find("interrupted:"), std::string::npos) << run.out();
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A version 3 package around an image, as unpacking reads it.
std::string package_of(const std::string& image) {
    std::string header(95, '\0');
    header[0] = 3;
    header[1] = 95;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>(v >> (8 * i));
    };
    put32(13, 95);
    put32(17, static_cast<uint32_t>(image.size()));
    return header + image;
}

TEST_F(InterruptOverPty, ASignalInTheRestartWaitEndsItAtOnceAndNoFurtherCommandGoesOut) {
    SimProcess sim(dir, {"--generation", "fx", "--mode", "download"});
    ASSERT_FALSE(sim.pty().empty());
    Utility run(dir, sim.pty(), {"-P1", "-K", "demo.BIN"}, "trace.txt");
    ASSERT_TRUE(run.wait_for("CRC of image with a seed of 0x1234")) << run.out();
    // A second's pause, the two enter commands, then 12 seconds for the restart.
    std::this_thread::sleep_for(INTO_RESTART_WAIT);
    run.signal(SIGINT);
    const std::string line = "interrupted: the unit is in download mode, flash it again";
    std::cout << "signal to the interrupted line in the restart wait: " << run.after_signal(line).count() << " ms\n";
    int status = run.wait_end();

    ASSERT_TRUE(WIFEXITED(status)) << run.out();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.out().find(line), std::string::npos) << run.out();
    // Standard error is this terminal: the wait said what it was for, and its line was cleared.
    EXPECT_NE(run.out().find("waiting 12 s for the printer to restart into download mode"), std::string::npos);
    size_t countdown = run.out().rfind("waiting");
    EXPECT_LT(run.out().find("\r" + std::string(10, ' '), countdown), run.out().find(line)) << run.out();
    std::string trace = slurp(dir / "trace.txt");
    // The first step's two commands, and nothing after them.
    EXPECT_EQ(occurrences(trace, "| enter download mode"), 2u) << trace;
    EXPECT_EQ(trace.find("select page"), std::string::npos) << trace;
}

TEST_F(InterruptOverPty, ASignalWhileTheUnitFlashesFromRamIsToldAndFailsTheRun) {
    SimProcess sim(dir, {"--generation", "dsp"});
    ASSERT_FALSE(sim.pty().empty());
    std::string image(65536, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + i / 509);
    image[0] = 1;
    std::ofstream(dir / "demo.BIN", std::ios::binary | std::ios::trunc) << image;
    Utility run(dir, sim.pty(), {"-P1", "-K", "demo.BIN"});
    ASSERT_TRUE(run.wait_for("THIS TASK WILL TAKE APPROX. 10 SECONDS")) << run.out();
    std::this_thread::sleep_for(INTO_FLASH_WAIT);
    run.signal(SIGINT);
    const std::string line = "interrupted while the unit flashes from RAM: it finishes on its own";
    std::cout << "signal to the interrupted line in the flash from RAM: " << run.after_signal(line).count() << " ms\n";
    int status = run.wait_end();

    ASSERT_TRUE(WIFEXITED(status)) << run.out();
    EXPECT_EQ(WEXITSTATUS(status), 1) << run.out();
    EXPECT_NE(run.out().find(line), std::string::npos) << run.out();
}

TEST_F(InterruptOverPty, AClosedTerminalEndsTheRunLikeCtrlCAndRemovesWhatWasUnpacked) {
    SimProcess sim(dir, {"--generation", "fx", "--mode", "download"});
    ASSERT_FALSE(sim.pty().empty());
    std::ofstream(dir / "demo.NFF", std::ios::binary) << package_of(slurp(dir / "demo.BIN"));
    fs::remove(dir / "demo.BIN");
    Utility run(dir, sim.pty(), {"-P1", "-K", "demo.NFF"});
    ASSERT_TRUE(run.wait_for("CRC of image with a seed of 0x1234")) << run.out();
    std::this_thread::sleep_for(INTO_RESTART_WAIT);
    ASSERT_TRUE(fs::exists(dir / "u.dat") && fs::exists(dir / "temp.bin"));
    run.hang_up();
    int status = run.wait_end();

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(dir / "u.dat"));
    EXPECT_FALSE(fs::exists(dir / "temp.bin"));
    EXPECT_TRUE(fs::exists(dir / "demo.NFF"));
}
}  // namespace
