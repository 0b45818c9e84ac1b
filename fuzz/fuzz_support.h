// What the fuzz targets share: a failed invariant stops the run, a platform of
// virtual time whose serial ports play a script of reply bytes, a scratch
// directory for the readers that take file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim_platform.h"

// For the loops of a target's own reference checks over megabytes: the fuzzer
// learns nothing from their branches, and counting them costs most of a run.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

// A broken invariant is a finding: stop where the fuzzer sees it.
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Reply bytes as a port hands them to the utility. Each read takes one control
// byte c: 0 is a read that times out, otherwise up to c of the bytes after it
// are returned. After the script every read times out.
class ReplyScript {
public:
    ReplyScript(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Fills up to length bytes; the count, 0 for a time-out.
    size_t next_read(uint8_t* buffer, size_t length);
    bool finished() const { return position_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// One read call: how many bytes were asked for and what came (nothing on a time-out).
struct ReadRecord {
    size_t requested = 0;
    std::vector<uint8_t> bytes;
    bool timed_out() const { return bytes.empty(); }
};

// One write call and the parity it went out with.
struct WriteRecord {
    uint8_t parity = SERIAL_PARITY_NONE;
    std::vector<uint8_t> bytes;
};

// A serial port on the virtual clock that answers from a script and records
// every write call and every read.
class ScriptedPort final : public SerialPort {
public:
    ScriptedPort(ReplyScript& script, VirtualClock& clock, std::vector<WriteRecord>& writes,
                 std::vector<ReadRecord>& reads)
        : script_(script), clock_(clock), writes_(writes), reads_(reads) {}
    bool apply_settings(const SerialSettings& settings) override;
    bool apply_timeouts(const SerialTimeouts& timeouts) override;
    long read(uint8_t* buffer, size_t length) override;
    long write(const uint8_t* buffer, size_t length) override;

private:
    ReplyScript& script_;
    VirtualClock& clock_;
    std::vector<WriteRecord>& writes_;
    std::vector<ReadRecord>& reads_;
    SerialSettings settings_{};
    SerialTimeouts timeouts_{};
};

// The simulator's platform with one scripted serial port (every port number opens it).
class FuzzPlatform final : public Platform {
public:
    explicit FuzzPlatform(const uint8_t* script = nullptr, size_t size = 0) : script_(script, size) {}

    SimPlatform sim;
    std::vector<WriteRecord> writes;
    std::vector<ReadRecord> reads;
    ReplyScript& script() { return script_; }
    // A port for code that uses the Link without opening it.
    std::unique_ptr<SerialPort> make_port() {
        return std::make_unique<ScriptedPort>(script_, sim.clock, writes, reads);
    }

    void console_write(ConsoleStream stream, const char* text, size_t length) override {
        sim.console_write(stream, text, length);
    }
    void console_flush() override {}
    int console_read_char() override { return sim.console_read_char(); }
    int console_read_key() override { return sim.console_read_key(); }
    uint32_t tick_ms() override { return sim.tick_ms(); }
    void sleep_ms(uint32_t ms) override { sim.sleep_ms(ms); }
    void spin(uint32_t n) override { sim.spin(n); }
    void catch_interrupts() override {}
    bool interrupted() override { return false; }
    bool os_is_64bit() override { return false; }
    std::unique_ptr<SerialPort> serial_open(unsigned) override { return make_port(); }
    UsbListStatus usb_list(UsbInterfaceClass, std::vector<UsbDeviceRecord>& devices) override {
        devices.clear();
        return UsbListStatus::LISTED;
    }
    UsbOpenResult usb_open(UsbDriver, const std::string&) override { return {UsbStatus::DEVICE_GONE, nullptr, ""}; }
    std::vector<FileEntry> find_files(const std::string& pattern) override { return sim.find_files(pattern); }
    std::string format_local_time(std::time_t t) override { return sim.format_local_time(t); }

private:
    ReplyScript script_;
};

// reset_run_state, but the 4 MB image buffer stays allocated (its bytes too:
// each load clears what it leaves of its banks): clearing it anew for every
// input would cost most of the run.
void fresh_run_state();

// Makes a fresh directory under the temporary directory the current one (once per process).
void enter_scratch_directory();
// A target whose code under test reads or writes files runs wholly in the scratch directory.
#define FUZZ_IN_SCRATCH_DIRECTORY()                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***) { \
        enter_scratch_directory();                       \
        return 0;                                        \
    }
// Writes bytes into a file of the current directory.
void write_scratch_file(const std::string& name, const uint8_t* data, size_t size);
