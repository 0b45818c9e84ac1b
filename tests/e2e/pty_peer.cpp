/*
 * Opens a pty pair, makes it raw and publishes the slave's path in an environment variable, so
 * that the code under test opens the slave as its serial port while the test talks through the
 * master. The object must therefore exist before the port is opened; its destructor withdraws the
 * variable.
 */
#include "pty_peer.h"

#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {
std::string variable(unsigned port_number) {
    return "PRESSFORGE_COM" + std::to_string(port_number);
}

void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}
}  // namespace

PtyPeer::PtyPeer(unsigned port_number) : port_number_(port_number) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // Leaving early keeps slave_ at -1, so ok() is false and the variable is not set.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (!name) return;
    slave_path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    // The two sides share their modes, so this also stops echo and line editing on the slave.
    make_raw(master_);
    setenv(variable(port_number_).c_str(), slave_path_.c_str(), 1);
}

PtyPeer::~PtyPeer() {
    unsetenv(variable(port_number_).c_str());
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void PtyPeer::send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> PtyPeer::receive(size_t n, int timeout_ms) {
    std::vector<uint8_t> got;
    while (got.size() < n) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        uint8_t buffer[256];
        // Asking for no more than is still missing leaves surplus bytes for the next call.
        ssize_t r = ::read(master_, buffer, std::min(sizeof buffer, n - got.size()));
        if (r <= 0) break;
        got.insert(got.end(), buffer, buffer + r);
    }
    return got;
}

uint32_t PtyPeer::speed() const {
    return pty_speed(master_);
}

unsigned PtyPeer::control_flags() const {
    termios t{};
    return tcgetattr(master_, &t) == 0 ? static_cast<unsigned>(t.c_cflag) : 0;
}
