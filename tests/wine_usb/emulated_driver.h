// The three Windows USB drivers, emulated behind the backend's table of
// Windows calls: SetupAPI lists the simulator's devices on the virtual bus
// under their interface classes, CreateFileA opens them, and every transfer
// and driver request goes to the device's model, read and answered through
// the driver's own records and completed through the overlapped record and
// its event. The models' clock follows real time (the program under test
// sleeps for real). What the program does wrong with the calls is noted as a
// fault instead of being forgiven.
#pragma once

#include <windows.h>
// windows.h first: SetupAPI's header builds on its types.
#include <setupapi.h>
// A parallel-port status of windows.h that the simulator names for its USB printers too.
#undef PORT_STATUS_PAPER_OUT

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "virtual_usb_bus.h"

class EmulatedDriver {
public:
    // Takes the backend's table over; the destructor gives the system's back.
    explicit EmulatedDriver(VirtualUsbBus& bus);
    ~EmulatedDriver();
    EmulatedDriver(const EmulatedDriver&) = delete;
    EmulatedDriver& operator=(const EmulatedDriver&) = delete;

    // Completion rules a test may ask for.
    bool ignore_cancel = false;           // CancelIo and closing leave a request pending...
    uint32_t late_ms = 1500;              // ...until this long after the cancel, then it completes with data
    bool short_hardware_id_size = false;  // the first size a device's hardware ID reports is too small
    bool complete_at_once = false;        // a request done at once returns TRUE instead of pending
    // Runs before each bulk OUT request is taken, with its length.
    std::function<void(size_t length)> before_bulk_out;

    // The models' clock to real time, and what is due completed.
    void pump();
    // Pumps until no request is pending, for ms of real time at most (late completions after the run).
    void settle(uint32_t ms);

    // What the driver saw.
    std::vector<std::string> faults;
    int create_file_calls = 0;
    int cancels = 0;
    int ignored_cancels = 0;
    int late_completions = 0;
    int events_created = 0;
    std::vector<size_t> bulk_out_lengths;
    // Requests still pending, info sets not destroyed, device handles not closed.
    size_t pending() const;
    size_t open_sets() const { return sets_.size(); }
    size_t open_devices() const { return opens_.size(); }

    // The table's entries, on the driver in use.
    static EmulatedDriver* active;

    struct Request;
    struct Listed;
    struct InfoSet;
    struct Open;

    HDEVINFO get_class_devs(const GUID* guid, PCSTR enumerator, HWND parent, DWORD flags);
    BOOL enum_device_info(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* info);
    BOOL enum_interfaces(HDEVINFO set, SP_DEVINFO_DATA* info, const GUID* guid, DWORD member,
                         SP_DEVICE_INTERFACE_DATA* iface);
    BOOL interface_detail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail,
                          DWORD size, DWORD* required, SP_DEVINFO_DATA* info);
    BOOL registry_property(HDEVINFO set, SP_DEVINFO_DATA* info, DWORD property, DWORD* type, BYTE* buffer, DWORD size,
                           DWORD* required);
    BOOL destroy_set(HDEVINFO set);
    HANDLE create_file(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
    BOOL close_handle(HANDLE h);
    BOOL device_io_control(HANDLE h, DWORD code, void* in, DWORD in_length, void* out, DWORD out_length,
                           DWORD* returned, OVERLAPPED* ov);
    BOOL read_file(HANDLE h, void* buffer, DWORD length, DWORD* moved, OVERLAPPED* ov);
    BOOL write_file(HANDLE h, const void* buffer, DWORD length, DWORD* moved, OVERLAPPED* ov);
    BOOL overlapped_result(HANDLE h, OVERLAPPED* ov, DWORD* moved, BOOL wait);
    HANDLE create_event(SECURITY_ATTRIBUTES* sa, BOOL manual, BOOL initial, const char* name);
    BOOL reset_event(HANDLE h);
    DWORD wait(HANDLE h, DWORD ms);
    BOOL cancel_io(HANDLE h);

private:
    uint64_t real_us() const;
    void fault(const std::string& what);
    Open* open_of(HANDLE h, const char* call);
    InfoSet* set_of(HDEVINFO set, const char* call);
    Listed* listed_of(HDEVINFO set, ULONG_PTR reserved, const char* call);
    // Starts a request: validates the overlapped record and resets its event.
    Request* begin(HANDLE h, OVERLAPPED* ov, const char* call);
    // The model's answer is known: the request completes when the models'
    // clock says it has taken its time (at once for most).
    BOOL decided(Request* r, DWORD error, std::vector<uint8_t> result, DWORD bytes, DWORD* returned);
    BOOL refuse(Request* r, const std::string& why);
    void complete(Request& r);
    // A cancel reaches the request: it ends aborted, or (a driver that ignores
    // cancels) completes late_ms later all the same.
    void cancel(Request& r);
    void poll_read(Request& r);
    BOOL ioctl_printer(Request* r, Open& o, DWORD code, const uint8_t* in, DWORD in_length, uint8_t* out,
                       DWORD out_length, DWORD* returned);
    BOOL ioctl_ezusb(Request* r, Open& o, DWORD code, const uint8_t* in, DWORD in_length, uint8_t* out,
                     DWORD out_length, DWORD* returned);
    BOOL ioctl_generic(Request* r, Open& o, DWORD code, uint8_t* in, DWORD in_length, uint8_t* out, DWORD out_length,
                       DWORD* returned);

    VirtualUsbBus& bus_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    uint64_t clock_at_start_us_;
    std::map<HDEVINFO, std::unique_ptr<InfoSet>> sets_;
    std::map<HANDLE, std::unique_ptr<Open>> opens_;
    // Windows path -> the bus's path and the class it was listed in.
    std::map<std::string, std::pair<std::string, UsbInterfaceClass>> paths_;
    std::set<HANDLE> events_;
    std::vector<std::unique_ptr<Request>> requests_;  // pending, and the last finished one per record
    uintptr_t next_handle_ = 0;
};
