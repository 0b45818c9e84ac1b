#include <windows.h>

#include <cctype>
#include <cstring>

#include "platform/child_processes.h"

namespace {
constexpr size_t READ_CHUNK = 4096;
// Lets a console draw with the escape sequences a terminal knows.
constexpr DWORD VIRTUAL_TERMINAL_PROCESSING = 0x0004;

std::string system_error(DWORD code) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

class Win32Child final : public ChildProcess {
public:
    Win32Child(HANDLE process, DWORD id, HANDLE reader) : process_(process), id_(id), reader_(reader) {}
    ~Win32Child() override {
        if (running_) TerminateProcess(process_, 1);
        CloseHandle(process_);
        CloseHandle(reader_);
    }
    Win32Child(const Win32Child&) = delete;
    Win32Child& operator=(const Win32Child&) = delete;

    bool ended(int& status) override {
        if (running_) {
            if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
            DWORD code = 1;
            GetExitCodeProcess(process_, &code);
            status_ = static_cast<int>(code);
            running_ = false;
        }
        status = status_;
        return true;
    }
    std::string new_output() override {
        std::string text;
        char buffer[READ_CHUNK];
        DWORD n = 0;
        while (ReadFile(reader_, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
        return text;
    }
    void interrupt() override {
        // The child leads a process group of its own, which Ctrl-Break reaches.
        if (running_) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
    }
    void stop() override {
        if (running_) TerminateProcess(process_, 1);
    }

private:
    HANDLE process_;
    DWORD id_;
    HANDLE reader_;
    bool running_ = true;
    int status_ = 1;
};

// One argument as the C runtime's parser gives it back unchanged.
void append_quoted(std::string& line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

bool same_name(const std::string& entry, const std::string& name) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(entry[i])) != std::toupper(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

std::string environment_block(const std::vector<std::pair<std::string, std::string>>& setting) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* e = strings; e && *e; e += std::strlen(e) + 1) {
        std::string entry(e);
        bool replaced = false;
        for (const auto& [name, value] : setting) replaced = replaced || same_name(entry, name);
        if (!replaced) block.append(entry).push_back('\0');
    }
    if (strings) FreeEnvironmentStringsA(strings);
    for (const auto& [name, value] : setting) {
        if (!value.empty()) block.append(name + "=" + value).push_back('\0');
    }
    block.push_back('\0');
    return block;
}
}  // namespace

std::unique_ptr<ChildProcess> start_child(const ChildLaunch& launch, std::string& why_not) {
    constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // A new file only; a link counts as taken and is never followed.
    HANDLE reader = CreateFileA(launch.output_name.c_str(), GENERIC_READ, SHARE_ALL, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (reader == INVALID_HANDLE_VALUE) {
        why_not = launch.output_name + ": " + system_error(GetLastError());
        return nullptr;
    }
    // The child's handle appends, so its writes never meet the parent's reading position.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileA(launch.output_name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, SHARE_ALL, &inherited,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, SHARE_ALL, &inherited, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
        why_not = launch.output_name + ": " + system_error(GetLastError());
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        CloseHandle(reader);
        return nullptr;
    }
    std::string line;
    append_quoted(line, launch.program);
    for (const std::string& a : launch.arguments) {
        line += ' ';
        append_quoted(line, a);
    }
    std::string env = environment_block(launch.setting);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = out;
    PROCESS_INFORMATION info{};
    // Single-threaded: the only inheritable handles at this moment are these two.
    BOOL started = CreateProcessA(launch.program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                  env.data(), nullptr, &start, &info);
    DWORD error = GetLastError();
    CloseHandle(out);
    CloseHandle(in);
    if (!started) {
        why_not = launch.program + ": " + system_error(error);
        CloseHandle(reader);
        return nullptr;
    }
    CloseHandle(info.hThread);
    return std::make_unique<Win32Child>(info.hProcess, info.dwProcessId, reader);
}

bool name_exists(const std::string& name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string own_program_folder() {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return ".\\";
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

std::string utility_program_name() {
    return own_program_folder() + "Pressforge.exe";
}

bool console_redraws_in_place() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return false;
    return SetConsoleMode(out, mode | VIRTUAL_TERMINAL_PROCESSING) != 0;
}

unsigned console_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}
