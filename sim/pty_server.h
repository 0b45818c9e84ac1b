// Serves one printer-side peer on a real pty in real time: the virtual clock
// follows the wall clock, bytes from the pty go to the peer as they come, and
// the peer's replies go out when they are due.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "virtual_clock.h"
#include "virtual_serial.h"

class PtyServer {
public:
    // Opens a new pty; link_path, when given, becomes a symbolic link to its slave.
    PtyServer(SerialPeer& peer, const std::string& link_path = "");
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slave_path() const { return slave_path_; }
    const std::string& error() const { return error_; }

    // Serves until stop is set, or until idle_exit_ms pass without a byte from
    // the host after it sent at least one (0: no such limit).
    void serve(const std::atomic<bool>& stop, uint32_t idle_exit_ms);

    SerialLine& line() { return *line_; }
    // Every byte the host has written so far.
    uint64_t host_bytes() const { return host_bytes_; }

private:
    void follow_host_settings();

    VirtualClock clock_;
    std::unique_ptr<SerialLine> line_;
    int master_ = -1;
    int slave_ = -1;  // held open so the master never sees a hang-up between the host's opens
    std::string slave_path_;
    std::string link_path_;
    std::string error_;
    uint64_t host_bytes_ = 0;
};

// The output rate of the tty on fd, any rate; 0 when unknown.
uint32_t pty_speed(int fd);
