// The far end of a real serial port in a test: the master side of a pty whose
// slave the utility opens as COM<n> (through PRESSFORGE_COM<n>).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PtyPeer {
public:
    explicit PtyPeer(unsigned port_number);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& slave_path() const { return slave_path_; }

    void send(const std::vector<uint8_t>& bytes);
    // Up to n bytes, waiting at most timeout_ms for each next one.
    std::vector<uint8_t> receive(size_t n, int timeout_ms);

    // The line settings the utility left on its side, as the pty keeps them.
    uint32_t speed() const;
    unsigned control_flags() const;

private:
    unsigned port_number_;
    int master_ = -1;
    int slave_ = -1;  // held open so the master never sees a hang-up
    std::string slave_path_;
};

