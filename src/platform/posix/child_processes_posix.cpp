#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/child_processes.h"

extern char** environ;

namespace {
constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask
constexpr size_t READ_CHUNK = 4096;

class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, int reader) : pid_(pid), reader_(reader) {}
    ~PosixChild() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_ >= 0) ::close(reader_);
    }
    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    bool ended(int& status) override {
        if (pid_ > 0) {
            int raw = 0;
            pid_t r = waitpid(pid_, &raw, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) return false;
            pid_ = -1;
            if (r > 0 && WIFEXITED(raw)) {
                status_ = WEXITSTATUS(raw);
            } else {
                status_ = 1;
                if (r > 0 && WIFSIGNALED(raw)) how_ = "ended by signal " + std::to_string(WTERMSIG(raw));
            }
        }
        status = status_;
        return true;
    }
    std::string how() const override { return how_; }
    std::string new_output() override {
        std::string text;
        char buffer[READ_CHUNK];
        for (;;) {
            ssize_t n = ::read(reader_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    void interrupt() override {
        if (pid_ > 0) ::kill(pid_, SIGINT);
    }
    void stop() override {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

private:
    pid_t pid_;
    int reader_;
    int status_ = 1;
    std::string how_;
};

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& setting) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : setting) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : setting) {
        if (!value.empty()) env.push_back(name + "=" + value);
    }
    return env;
}
}  // namespace

std::unique_ptr<ChildProcess> start_child(const ChildLaunch& launch, std::string& why_not) {
    // A new file only, never through a link; the parent reads it by a second descriptor.
    int out = ::open(launch.output_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC,
                     NEW_FILE_MODE);
    if (out < 0) {
        why_not = launch.output_name + ": " + std::strerror(errno);
        return nullptr;
    }
    int reader = ::open(launch.output_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (reader < 0) {
        why_not = launch.output_name + ": " + std::strerror(errno);
        ::close(out);
        return nullptr;
    }
    std::vector<std::string> args{launch.program};
    args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with(launch.setting);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    // A group of its own: Ctrl-C at the terminal reaches the parent alone, which
    // passes one interruption on, so that no child takes two and stops mid-write.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = -1;
    int r = posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    if (r != 0) {
        why_not = launch.program + ": " + std::strerror(r);
        ::close(reader);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, reader);
}

bool name_exists(const std::string& name) {
    struct stat st {};
    return lstat(name.c_str(), &st) == 0;
}

std::string own_program_folder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/') + 1);
}

std::string utility_program_name() {
    return own_program_folder() + "pressforge";
}

bool console_redraws_in_place() {
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && term && std::strcmp(term, "dumb") != 0;
}

unsigned console_columns() {
    winsize w{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 ? w.ws_col : 0;
}
