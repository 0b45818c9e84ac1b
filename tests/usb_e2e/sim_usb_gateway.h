// The simulator's USB units in front of a real program: a umockdev test bed
// whose devices are the units on a virtual bus. Each usbfs request the
// program makes goes to the unit's model as the request of the driver the
// unit is reached through; the virtual clock follows real time, and when a
// model leaves the bus or comes back under another identity, its device
// leaves or joins the test bed. The program runs as a child, inheriting the
// umockdev environment (this process must run under umockdev-wrapper).
// The models' faults reach the program as the system would show them: a
// stalled request stalls, one that never completes stays pending until the
// program's time-out, a unit that leaves or never comes back is gone from the
// bus, and a unit whose model refuses access cannot be opened by a plain user.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mock_usb_bus.h"
#include "printer.h"
#include "usb_model.h"
#include "virtual_clock.h"
#include "virtual_usb_bus.h"

class SimUsbGateway {
public:
    SimUsbGateway();
    ~SimUsbGateway();
    SimUsbGateway(const SimUsbGateway&) = delete;
    SimUsbGateway& operator=(const SimUsbGateway&) = delete;

    // The models live on this clock and bus; touch them only through with_sim
    // while the program runs.
    VirtualClock& clock() { return clock_; }
    VirtualUsbBus& bus() { return bus_; }
    void with_sim(const std::function<void()>& fn);

    struct Child {
        std::vector<std::string> argv;  // argv[0] is the program's path
        std::string directory;          // where it runs
        std::string output_file;        // its standard output and error; empty: this process's
        int time_limit_s = 100;         // then it is ended and the run counts as failed
        // Once this text is in the output file (and interrupt_delay_ms later), the
        // program gets one SIGINT; empty: none.
        std::string interrupt_after_text;
        int interrupt_delay_ms = 0;
        // Runs as a user without the rights of this process (root opens any device).
        bool plain_user = false;
    };
    // Runs the program with its standard input closed; its exit status, -1 when
    // it did not end by itself within its time limit.
    int run(const Child& child);
    // Milliseconds from the SIGINT of the last run to its first line saying
    // "interrupted", -1 when there was none (a figure to report, not to check).
    int interrupted_line_after_ms() const { return interrupted_line_after_ms_; }
    // Puts what is on the virtual bus now on the test bed (run does it by itself).
    void follow() { follow_bus(); }
    // Told of each bulk OUT transfer, with its length, before the unit's model
    // takes it (the models' lock held): a unit unplugged here leaves the bus
    // just before those bytes, and the program sees it gone.
    std::function<void(UsbModel& unit, size_t length)> before_bulk_out;

private:
    struct Node;
    void catch_up();  // with sim_lock_ held
    void follow_bus();
    Node* add_node(const UsbDeviceRecord& record);

    MockUsbBus mock_;  // first: libusb must meet the test bed
    std::mutex sim_lock_;
    VirtualClock clock_;
    VirtualUsbBus bus_{clock_};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Node>> nodes_;
    int interrupted_line_after_ms_ = -1;
};

// A printer that restarts in restart_ms and answers within a few milliseconds:
// in real time the models' own delays would make every run slow.
void answer_quickly(Printer& printer, uint32_t restart_ms);
