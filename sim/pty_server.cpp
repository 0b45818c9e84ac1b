/*
 * Bridges a pseudo-terminal to a simulated serial line in real time. The constructor opens both
 * ends and the line; serve then loops, moving virtual time up to the wall clock, writing replies
 * that have come due to the master and polling it for host bytes. Arriving bytes reach the line
 * only after the clock and the host's baud rate have been brought up to date. When no pty can be
 * set up, master_ stays -1 and serve returns at once.
 */
#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int IDLE_POLL_MS = 20;
constexpr size_t READ_CHUNK = 4096;

uint64_t wall_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Without raw mode the terminal layer would echo bytes and translate them, such as CR to NL, and
// spoil binary data.
void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

PtyServer::PtyServer(SerialPeer& peer, const std::string& link_path) : link_path_(link_path) {
    line_ = std::make_unique<SerialLine>(clock_, peer);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        // The text is taken before close, which may change errno.
        error_ = std::string("cannot create a pty: ") + std::strerror(errno);
        if (master_ >= 0) close(master_);
        master_ = -1;
        return;
    }
    slave_path_ = ptsname(master_);
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ >= 0) make_raw(slave_);
    make_raw(master_);
    if (!link_path_.empty()) {
        unlink(link_path_.c_str());
        if (symlink(slave_path_.c_str(), link_path_.c_str()) != 0) {
            error_ = "cannot link " + link_path_ + ": " + std::strerror(errno);
            // Forgetting the path keeps the destructor from removing something this object did not
            // create; the pty itself stays usable.
            link_path_.clear();
        }
    }
    line_->host_open();
}

PtyServer::~PtyServer() {
    if (line_) line_->host_close();
    if (!link_path_.empty()) unlink(link_path_.c_str());
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void PtyServer::follow_host_settings() {
    // The pty keeps the rate the host set (never its parity): the peer judges bytes by it.
    SerialSettings s = line_->settings();
    uint32_t speed = pty_speed(slave_ >= 0 ? slave_ : master_);
    if (speed != 0) s.baud_rate = speed;
    line_->host_apply(s);
}

void PtyServer::serve(const std::atomic<bool>& stop, uint32_t idle_exit_ms) {
    if (master_ < 0) return;
    uint64_t start = wall_us();
    uint64_t last_host_byte = 0;
    bool host_spoke = false;
    std::vector<uint8_t> buffer(READ_CHUNK);
    while (!stop.load()) {
        uint64_t now = wall_us() - start;
        clock_.advance_to_us(now);
        std::vector<uint8_t> due = line_->take_due_replies();
        if (!due.empty()) write_all(master_, due);
        // Silence before the first host byte does not count. The ULL makes the product 64 bits
        // wide, so a long limit cannot wrap.
        if (host_spoke && idle_exit_ms != 0 && now - last_host_byte > idle_exit_ms * 1000ULL) return;

        uint64_t next = line_->next_reply_us();
        int timeout = IDLE_POLL_MS;
        if (next != UINT64_MAX) {
            uint64_t wait_us = next > now ? next - now : 0;
            // Rounded down to whole milliseconds and capped so that stop is noticed: 7500 us gives
            // 7 ms, 300 ms gives 20, and under 1 ms polls without waiting.
            timeout =
                static_cast<int>(wait_us / 1000 < static_cast<uint64_t>(IDLE_POLL_MS) ? wait_us / 1000 : IDLE_POLL_MS);
        }
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, timeout);
        if (r <= 0 || !(p.revents & POLLIN)) continue;
        ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n <= 0) continue;
        clock_.advance_to_us(wall_us() - start);
        follow_host_settings();
        host_bytes_ += static_cast<uint64_t>(n);
        for (ssize_t i = 0; i < n; ++i) line_->host_byte_arrived(buffer[static_cast<size_t>(i)]);
        last_host_byte = clock_.now_us();
        host_spoke = true;
    }
}
