// A Platform with nothing but USB, for the USB logic's unit tests: listed
// devices by class, units whose driver requests are scripted and logged, a
// clock that only sleeps move, a captured console, a fresh working directory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "platform/platform.h"

// One unit behind the three drivers' facets; what it answers is set by the test.
class FakeUsbUnit : public UsbPrinterClassFacet, public UsbEzusbFacet, public UsbGenericFacet {
public:
    // Printer class driver.
    UsbStatus answer = UsbStatus::OK;  // of port status and vendor get command
    uint8_t port_status_byte = 0x18;
    std::vector<uint8_t> vendor_reply;
    // EZ-USB driver.
    UsbStatus query_answer = UsbStatus::OK;
    uint8_t chip_kind = 0;
    // Keys must match the event text exactly as note() receives it, for example "hold 001A" for
    // value 0x1A or "write 256" for address 256. Calls that log without note(), such as queries
    // and endpoint transfers, ignore this map.
    std::map<std::string, UsbStatus> failing;  // event name → how it fails
    // The default equals no reachable count, so nothing is refused unless a test sets it.
    size_t refuse_piece = SIZE_MAX;            // index of the first bulk piece refused
    // Generic driver.
    std::vector<uint8_t> device_descriptor;
    std::vector<uint8_t> languages;  // the string descriptor 0
    std::vector<std::vector<uint8_t>> configurations;
    uint32_t version = 0x01050500;
    uint8_t alt = 0;
    UsbStatus transfer_answer = UsbStatus::OK;
    UsbStatus close_answer = UsbStatus::OK;
    std::string device_name_text = "fake", friendly_name_text = "Fake";
    UsbStatus name_answer = UsbStatus::OK;

    // What arrived: readable events in order, and the data of each.
    std::vector<std::string> events;
    // Indexes match those of events only as long as no port status, vendor get, query or refused
    // piece is logged, since these add an event without data.
    std::vector<std::vector<uint8_t>> data;
    std::vector<UsbSetup> control_requests;
    std::vector<uint32_t> timeouts;
    std::vector<UsbTransferMode> modes;
    std::vector<size_t> name_lengths;            // asked for by each name request
    std::map<std::string, uint32_t> timeout_of;  // EZ-USB request event → the time-out it was given

    UsbResult port_status(uint8_t& status, uint32_t) override {
        events.push_back("port status");
        // On a failure the caller's variable is left as it was.
        if (answer == UsbStatus::OK) status = port_status_byte;
        return {answer, 1, 0};
    }
    UsbResult vendor_get_command(uint8_t request, uint16_t value, uint8_t* reply, size_t length, uint32_t) override {
        events.push_back("vendor get " + std::to_string(request) + " " + std::to_string(value) + " " +
                         std::to_string(length));
        if (answer != UsbStatus::OK) return UsbResult::failed(answer);
        // A reply shorter than the request is reported with its own length, and a longer one is
        // cut to what was asked.
        size_t n = std::min(length, vendor_reply.size());
        std::memcpy(reply, vendor_reply.data(), n);
        return UsbResult::done(n);
    }

    UsbResult vendor_request(const EzusbVendorRequest& r, uint32_t timeout_ms) override {
        char text[64];
        // Nonzero data is logged as "hold" and zero as "release", with the value as four
        // upper-case hex digits.
        std::snprintf(text, sizeof text, "%s %04X", r.data ? "hold" : "release", r.value);
        // A repeated event overwrites its entry, so the map holds the time-out of the latest call.
        timeout_of[text] = timeout_ms;
        return note(text, {});
    }
    UsbResult vendor_or_class_request(const EzusbVendorOrClassRequest& r, uint8_t* d, size_t length,
                                      uint32_t) override {
        // Direction 1 is answered from query_answer and chip_kind; any other direction is logged
        // as "prepare" with a copy of the bytes sent.
        if (r.direction == 1) {
            events.push_back("query " + std::to_string(r.value));
            if (query_answer == UsbStatus::OK && length > 0) d[0] = chip_kind;
            return {query_answer, length, 0};
        }
        return note("prepare " + std::to_string(r.value), std::vector<uint8_t>(d, d + length));
    }
    UsbResult anchor_download(uint16_t address, const uint8_t* d, size_t length, uint32_t timeout_ms) override {
        // The address is written in decimal here, unlike the hex of vendor_request, and keys in
        // failing and timeout_of must follow suit.
        timeout_of["write " + std::to_string(address)] = timeout_ms;
        return note("write " + std::to_string(address), std::vector<uint8_t>(d, d + length));
    }
    UsbResult bulk_write_on_pipe(uint32_t pipe, const uint8_t* d, size_t length, uint32_t) override {
        // The count of pieces already accepted is the index of this one. A refusal logs a name
        // that pieces() does not count, so the count stands still and later pieces are refused as
        // well, until the test clears events or changes refuse_piece.
        if (pieces() == refuse_piece) {
            events.push_back("refused piece");
            return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        }
        return note("piece " + std::to_string(pipe), std::vector<uint8_t>(d, d + length));
    }

    // The comma operator stores the version first and then returns the result, whose count is the
    // size of the value: 4 bytes here, 1 for the byte-sized answers below.
    UsbResult driver_version(uint32_t& v) override { return v = version, UsbResult::done(4); }
    UsbResult usbdi_version(uint32_t& v) override { return v = version, UsbResult::done(4); }
    UsbResult alt_setting(uint8_t& s) override { return s = alt, UsbResult::done(1); }
    UsbResult device_address(uint8_t& a) override { return a = 5, UsbResult::done(1); }
    UsbResult device_name(char* name, size_t length) override { return copy_name(device_name_text, name, length); }
    UsbResult friendly_name(char* name, size_t length) override { return copy_name(friendly_name_text, name, length); }
    UsbResult control_transfer(const UsbSetup& s, uint8_t* d, size_t length, uint32_t) override {
        control_requests.push_back(s);
        const std::vector<uint8_t>* source = nullptr;
        // The high byte of the setup value selects the descriptor type and the low byte its index:
        // 0x0201 asks for type 2, index 1, and gets configurations[1].
        uint8_t type = static_cast<uint8_t>(s.value >> 8), index = static_cast<uint8_t>(s.value);
        if (type == 1) source = &device_descriptor;
        if (type == 2 && index < configurations.size()) source = &configurations[index];
        // Index 0 returns the language list; every other index gets the same string_of_index.
        if (type == 3) source = index == 0 ? &languages : &string_of_index;
        // An empty vector stands for a descriptor the device lacks, so the request fails instead
        // of succeeding with no bytes.
        if (!source || source->empty()) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        // Callers may read just the head of a descriptor: asking for 9 bytes of a 25-byte
        // configuration returns the first 9.
        size_t n = std::min(length, source->size());
        std::memcpy(d, source->data(), n);
        return UsbResult::done(n);
    }
    UsbResult endpoint_transfer(uint8_t endpoint, UsbTransferMode mode, uint8_t* d, size_t length,
                                uint32_t timeout_ms) override {
        timeouts.push_back(timeout_ms);
        modes.push_back(mode);
        events.push_back("transfer " + std::to_string(endpoint));
        // Logged before the scripted answer is looked at, so a transfer that times out still shows
        // what was offered. The caller's buffer is only read, never filled.
        data.emplace_back(d, d + length);
        if (transfer_answer != UsbStatus::OK) return UsbResult::failed(transfer_answer);
        return UsbResult::done(length);
    }
    UsbResult abort_pipe(uint8_t endpoint) override { return note("abort " + std::to_string(endpoint), {}); }

    size_t pieces() const {
        size_t n = 0;
        // rfind with position 0 tests for a prefix, so pieces on any pipe count, while "refused
        // piece" does not.
        for (const std::string& e : events) n += e.rfind("piece", 0) == 0;
        return n;
    }

    std::vector<uint8_t> string_of_index = {4, 3, 'A', 0};

private:
    UsbResult note(const std::string& event, std::vector<uint8_t> bytes) {
        // The call is logged before failing is consulted, so a test also sees the attempts that
        // fail.
        events.push_back(event);
        data.push_back(std::move(bytes));
        auto f = failing.find(event);
        if (f != failing.end()) return UsbResult::failed(f->second);
        // The size comes from the stored copy because bytes has been moved from.
        return UsbResult::done(data.back().size());
    }
    UsbResult copy_name(const std::string& text, char* name, size_t length) {
        // Recorded ahead of the scripted failure, so refused name requests are counted too.
        name_lengths.push_back(length);
        if (name_answer != UsbStatus::OK) return UsbResult::failed(name_answer);
        // Pads a short name with zeros but adds no terminator when the text fills the buffer:
        // "fake" into 4 bytes leaves four letters and a count of 4.
        std::strncpy(name, text.c_str(), length);
        return UsbResult::done(std::min(text.size(), length));
    }
};

// Offers only the facet of the driver it was opened with and null for the other two, so code that
// asks for the wrong one is caught. It shares ownership of the unit, whose logs outlive the
// handle.
class FakeUsbHandle final : public UsbHandle {
public:
    FakeUsbHandle(std::shared_ptr<FakeUsbUnit> unit, UsbDriver driver) : unit_(std::move(unit)), driver_(driver) {}
    UsbDriver driver() const override { return driver_; }
    // Passes on whichever status the test set, which is OK by default.
    UsbResult close() override { return UsbResult::failed(unit_->close_answer); }
    // Plain bulk calls are not served on any driver; traffic has to go through the facets.
    UsbResult bulk_read(uint8_t*, size_t, uint32_t) override { return UsbResult::failed(UsbStatus::NOT_SERVED); }
    UsbResult bulk_write(const uint8_t*, size_t, uint32_t) override { return UsbResult::failed(UsbStatus::NOT_SERVED); }
    UsbPrinterClassFacet* printer_class() override {
        return driver_ == UsbDriver::PRINTER_CLASS ? unit_.get() : nullptr;
    }
    UsbEzusbFacet* ezusb() override { return driver_ == UsbDriver::EZUSB ? unit_.get() : nullptr; }
    UsbGenericFacet* generic() override { return driver_ == UsbDriver::GENERIC ? unit_.get() : nullptr; }

private:
    std::shared_ptr<FakeUsbUnit> unit_;
    UsbDriver driver_;
};

class FakeUsbPlatform final : public Platform {
public:
    struct Device {
        UsbInterfaceClass cls;
        UsbDeviceRecord record;
        std::shared_ptr<FakeUsbUnit> unit;
    };
    struct Open {
        UsbDriver driver;
        std::string path;
    };

    std::vector<Device> devices;
    UsbListStatus list_status = UsbListStatus::LISTED;
    bool ezusb_by_instance = false;
    UsbOpenResult refusal{UsbStatus::OK, nullptr, {}};  // given instead of a handle when not OK
    std::vector<Open> opens;
    size_t lists = 0;
    uint64_t now_ms = 0;
    std::string out;

    // The returned unit is the one later handles will reach, so a test can script it before the
    // call and read its logs afterwards. Paths should differ, since usb_open takes the first
    // match.
    std::shared_ptr<FakeUsbUnit> add(UsbInterfaceClass cls, const std::string& id, const std::string& path,
                                     int32_t bus = 0, int32_t address = 0) {
        auto unit = std::make_shared<FakeUsbUnit>();
        devices.push_back({cls, {id, path, bus, address}, unit});
        return unit;
    }

    // Both console streams end up in one string, in the order written.
    void console_write(ConsoleStream, const char* text, size_t length) override { out.append(text, length); }
    void console_flush() override {}
    // End of input at once, so a prompt cannot block a test.
    int console_read_char() override { return CONSOLE_EOF; }
    int console_read_key() override { return CONSOLE_EOF; }
    uint32_t tick_ms() override { return static_cast<uint32_t>(now_ms); }
    void sleep_ms(uint32_t ms) override { now_ms += ms; }
    // Spinning does not advance the clock; a loop that waits on tick_ms must sleep, or it would
    // never end.
    void spin(uint32_t) override {}
    void catch_interrupts() override {}
    bool interrupted() override { return false; }
    bool os_is_64bit() override { return false; }
    std::unique_ptr<SerialPort> serial_open(unsigned) override { return nullptr; }

    UsbListStatus usb_list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& listed) override {
        ++lists;
        // Cleared before the status is checked, so a failed listing leaves no stale records
        // behind.
        listed.clear();
        if (list_status != UsbListStatus::LISTED) return list_status;
        for (const Device& d : devices) {
            if (d.cls == cls) listed.push_back(d.record);
        }
        return list_status;
    }
    UsbOpenResult usb_open(UsbDriver driver, const std::string& path) override {
        // Attempts are logged before anything can refuse them, so opens also counts failed ones.
        opens.push_back({driver, path});
        if (refusal.status != UsbStatus::OK) return {refusal.status, nullptr, refusal.advice};
        for (const Device& d : devices) {
            if (d.record.path == path) return {UsbStatus::OK, std::make_unique<FakeUsbHandle>(d.unit, driver), {}};
        }
        // An EZ-USB instance name reaches the n-th chip of the listing.
        const std::string prefix = "\\\\.\\Ezusb-";
        // Accepts exactly one character after the prefix, so at most ten chips, 0 to 9, can be
        // reached this way.
        if (path.rfind(prefix, 0) == 0 && path.size() == prefix.size() + 1) {
            size_t n = static_cast<size_t>(path.back() - '0');
            for (const Device& d : devices) {
                // n goes down only for entries of class DEVICE, because the class test comes
                // first. "Ezusb-1" thus skips the first such device and opens the second, whatever
                // other classes lie between.
                if (d.cls == UsbInterfaceClass::DEVICE && n-- == 0)
                    return {UsbStatus::OK, std::make_unique<FakeUsbHandle>(d.unit, driver), {}};
            }
        }
        return {UsbStatus::DEVICE_GONE, nullptr, {}};
    }
    bool usb_ezusb_by_instance_name() override { return ezusb_by_instance; }

    // Searches the real file system, which is why a relative pattern depends on the working
    // directory that FakeUsbTest sets.
    std::vector<FileEntry> find_files(const std::string& pattern) override {
        return native_platform().find_files(pattern);
    }
    std::string format_local_time(std::time_t t) override { return native_platform().format_local_time(t); }
};

// Each test on a fresh FakeUsbPlatform in its own temporary directory.
class FakeUsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        // The random number and the test's name keep runs that happen at the same time out of each
        // other's files.
        dir_ =
            std::filesystem::temp_directory_path() / ("pressforge-usb-" + std::to_string(std::random_device{}()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        set_platform(&fake);
        reset_run_state();
    }
    void TearDown() override {
        reset_run_state();
        set_platform(nullptr);
        // The process must leave the directory before it is deleted, as Windows refuses to remove
        // a current directory.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        // A fatal assertion here returns from write_file only; the calling test carries on without
        // the file.
        ASSERT_NE(f, nullptr);
        // An empty vector's data() may be null, which fwrite must not get.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    size_t printed(const std::string& text) const {
        size_t n = 0;
        // Resumes one character after each hit, so overlapping matches count separately: "aa"
        // occurs twice in "aaa".
        for (size_t at = fake.out.find(text); at != std::string::npos; at = fake.out.find(text, at + 1)) ++n;
        return n;
    }

    FakeUsbPlatform fake;

private:
    std::filesystem::path previous_, dir_;
};
