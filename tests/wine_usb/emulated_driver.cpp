/*
 * Answers the Win32 calls of win32_usb_api from a VirtualUsbBus. The constructor fills that table
 * with free functions that forward to the active EmulatedDriver. Listing a class records paths,
 * create_file turns a path into an open bus handle, and reads, writes and control codes on that
 * handle become Request objects. Once a request's outcome is known it completes at its due time,
 * which fills the overlapped record and signals the event; pump(), run at the start of most calls,
 * drives this. Misuse by the program is collected in faults, often while the call still goes on.
 */
#include "emulated_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver_records.h"
#include "freed_memory_guard.h"
#include "platform/win32/usb_win32_api.h"

namespace {
constexpr GUID PRINTER_CLASS_GUID = {0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
constexpr GUID DEVICE_CLASS_GUID = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};
constexpr GUID GENERIC_CLASS_GUID = {0xae18aa60, 0x7f6a, 0x11d4, {0x97, 0xdd, 0x00, 0x01, 0x02, 0x29, 0xb9, 0x59}};
// A listing with other flags is recorded as a fault but still answered.
constexpr DWORD LIST_FLAGS = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
// Where the emulated handles live: far from any the system gives out.
constexpr uintptr_t DEVICE_HANDLES = 0x5A000000;
// Device handles and list handles count up from two bases 0x1000000 apart. At four per handle that
// leaves room for 4194304 device handles before the ranges would meet.
constexpr uintptr_t INFO_SETS = 0x5B000000;
constexpr uintptr_t HANDLE_STEP = 4;
// Bounds the drivers themselves keep on what they ask of a device.
constexpr uint32_t PIPE_OUT_BOUND_MS = 500;
// Used for control requests and for the EZ-USB bulk write; the generic driver's endpoint transfers
// get ENDPOINT_BOUND_MS instead.
constexpr uint32_t REQUEST_BOUND_MS = 1000;
constexpr uint32_t ENDPOINT_BOUND_MS = 5000;
// A download of 10000 bytes goes to the chip as 4096, 4096 and 1808.
constexpr size_t ANCHOR_PIECE = 4096;
constexpr uint64_t US_PER_MS = 1000;
// Fills the buffer of a read that completes after its cancel was ignored, in place of data from
// the device.
constexpr uint8_t LATE_DATA = 0xA5;
constexpr DWORD ERROR_NOT_FOUND_CODE = 1168;
// Written into the transfer header for a failed transfer whatever the cause, since the bus result
// is not told apart there.
constexpr uint32_t USBD_STATUS_STALL = 0xC0000004;
constexpr uint32_t NT_STATUS_UNSUCCESSFUL = 0xC0000001;
// A path that starts like this skips the paths_ lookup and goes to the bus whole.
constexpr const char* EZUSB_PREFIX = "\\\\.\\Ezusb-";

// The overlapped record's status word holds what the request ended with.
struct StatusPair {
    DWORD error;
    ULONG_PTR nt_status;
};
constexpr StatusPair STATUSES[] = {
    {ERROR_SUCCESS, 0},
    {ERROR_OPERATION_ABORTED, 0xC0000120},
    {ERROR_DEVICE_NOT_CONNECTED, 0xC000009D},
    {ERROR_GEN_FAILURE, 0xC0000001},
    {ERROR_INVALID_PARAMETER, 0xC000000D},
    {ERROR_INVALID_FUNCTION, 0xC0000010},
    {ERROR_ACCESS_DENIED, 0xC0000022},
};
// Every error the requests here end with has a row in the table. The fallback answers for a code
// that is added to error_of without one.
ULONG_PTR nt_status_of(DWORD error) {
    for (const StatusPair& s : STATUSES) {
        if (s.error == error) return s.nt_status;
    }
    return NT_STATUS_UNSUCCESSFUL;
}

// A timeout falls under the default and becomes ERROR_GEN_FAILURE. Callers that want a timed-out
// request to stay pending must therefore look for TIMED_OUT before they come here, as write_file
// and the endpoint transfers do.
DWORD error_of(const UsbResult& r) {
    switch (r.status) {
        case UsbStatus::OK: return ERROR_SUCCESS;
        case UsbStatus::DEVICE_GONE: return ERROR_DEVICE_NOT_CONNECTED;
        case UsbStatus::NO_ACCESS: return ERROR_ACCESS_DENIED;
        case UsbStatus::NOT_SERVED: return ERROR_INVALID_FUNCTION;
        default: return ERROR_GEN_FAILURE;
    }
}

// A null GUID matches nothing. Comparing the bytes is enough because a GUID has no padding.
bool same_guid(const GUID* a, const GUID& b) {
    return a && std::memcmp(a, &b, sizeof b) == 0;
}

std::string hex(uint32_t v) {
    // The longest text, 0xFFFFFFFF, takes 10 characters and its end mark.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

// The table's entries.
HDEVINFO WINAPI get_class_devs(const GUID* g, PCSTR e, HWND w, DWORD f) {
    return EmulatedDriver::active->get_class_devs(g, e, w, f);
}
BOOL WINAPI enum_device_info(HDEVINFO s, DWORD i, SP_DEVINFO_DATA* d) {
    return EmulatedDriver::active->enum_device_info(s, i, d);
}
BOOL WINAPI enum_interfaces(HDEVINFO s, SP_DEVINFO_DATA* d, const GUID* g, DWORD m, SP_DEVICE_INTERFACE_DATA* i) {
    return EmulatedDriver::active->enum_interfaces(s, d, g, m, i);
}
BOOL WINAPI interface_detail(HDEVINFO s, SP_DEVICE_INTERFACE_DATA* i, SP_DEVICE_INTERFACE_DETAIL_DATA_A* d, DWORD n,
                             DWORD* r, SP_DEVINFO_DATA* info) {
    return EmulatedDriver::active->interface_detail(s, i, d, n, r, info);
}
BOOL WINAPI registry_property(HDEVINFO s, SP_DEVINFO_DATA* d, DWORD p, DWORD* t, BYTE* b, DWORD n, DWORD* r) {
    return EmulatedDriver::active->registry_property(s, d, p, t, b, n, r);
}
BOOL WINAPI destroy_set(HDEVINFO s) {
    return EmulatedDriver::active->destroy_set(s);
}
// The security attributes and the template handle are dropped here, so no check sees them.
HANDLE WINAPI create_file(LPCSTR p, DWORD a, DWORD s, SECURITY_ATTRIBUTES*, DWORD d, DWORD f, HANDLE) {
    return EmulatedDriver::active->create_file(p, a, s, d, f);
}
BOOL WINAPI close_handle(HANDLE h) {
    return EmulatedDriver::active->close_handle(h);
}
BOOL WINAPI device_io_control(HANDLE h, DWORD c, void* i, DWORD il, void* o, DWORD ol, DWORD* r, OVERLAPPED* ov) {
    return EmulatedDriver::active->device_io_control(h, c, i, il, o, ol, r, ov);
}
BOOL WINAPI read_file(HANDLE h, void* b, DWORD n, DWORD* m, OVERLAPPED* ov) {
    return EmulatedDriver::active->read_file(h, b, n, m, ov);
}
BOOL WINAPI write_file(HANDLE h, const void* b, DWORD n, DWORD* m, OVERLAPPED* ov) {
    return EmulatedDriver::active->write_file(h, b, n, m, ov);
}
BOOL WINAPI overlapped_result(HANDLE h, OVERLAPPED* ov, DWORD* m, BOOL w) {
    return EmulatedDriver::active->overlapped_result(h, ov, m, w);
}
HANDLE WINAPI create_event(SECURITY_ATTRIBUTES* a, BOOL m, BOOL i, LPCSTR n) {
    return EmulatedDriver::active->create_event(a, m, i, n);
}
BOOL WINAPI reset_event(HANDLE h) {
    return EmulatedDriver::active->reset_event(h);
}
DWORD WINAPI wait(HANDLE h, DWORD ms) {
    return EmulatedDriver::active->wait(h, ms);
}
BOOL WINAPI cancel_io(HANDLE h) {
    return EmulatedDriver::active->cancel_io(h);
}
}  // namespace

// Holds one driver at a time: the constructor sets it and the destructor clears it, so the
// lifetimes of two drivers must not overlap.
EmulatedDriver* EmulatedDriver::active = nullptr;

// One device of a list. Its place in InfoSet::devices plus one is the key that the SetupAPI
// records carry in Reserved.
struct EmulatedDriver::Listed {
    UsbDeviceRecord record;
    std::string win_path;  // empty: listed without an interface the system can open
    // Counted per list, so a new list of the same device starts from zero again.
    int hardware_id_queries = 0;
};

// A snapshot of one interface class, taken when the list was asked for. The vector must keep its
// order while the list lives, because the Reserved keys handed out are positions in it.
struct EmulatedDriver::InfoSet {
    UsbInterfaceClass cls;
    GUID guid;
    std::vector<Listed> devices;
};

// Owns the bus handle from create_file until close_handle. Requests refer to it by handle value
// and not by pointer, so a request whose cancel was ignored can outlast it.
struct EmulatedDriver::Open {
    std::unique_ptr<UsbHandle> device;
    UsbDriver driver;
    std::string path;
};

// One overlapped call, which goes from pending to known to done. The overlapped record, the output
// buffer and the source belong to the caller and must stay alive until done is set; complete()
// checks them against freed memory. A done request stays in requests_, so that its result can be
// asked for, until its overlapped record is used again.
struct EmulatedDriver::Request {
    HANDLE handle = nullptr;
    OVERLAPPED* ov = nullptr;
    HANDLE event = nullptr;
    std::string call;
    uint8_t* out = nullptr;  // where the result goes
    size_t out_length = 0;
    const uint8_t* source = nullptr;  // the caller's data the driver reads from
    size_t source_length = 0;
    uint8_t endpoint = 0;  // endpoint transfers of the generic driver
    bool read = false;     // a pipe read: the device is asked until it answers
    bool known = false;    // the outcome is known and completes at due_us
    bool done = false;
    // Once set, complete() replaces the outcome by a success of full length, and cancel_io and
    // close_handle leave the request alone.
    bool cancel_ignored = false;
    uint64_t due_us = 0;  // on the models' clock
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    std::vector<uint8_t> result;
};

// Takes over the table entries for listing, opening, transfers and events. The models' time at
// this moment is the base that real_us() adds real time to.
EmulatedDriver::EmulatedDriver(VirtualUsbBus& bus) : bus_(bus), clock_at_start_us_(bus.clock().now_us()) {
    active = this;
    bus_.ezusb_instance_names = true;
    Win32UsbApi& t = win32_usb_api;
    t.SetupDiGetClassDevsA = ::get_class_devs;
    t.SetupDiEnumDeviceInfo = ::enum_device_info;
    t.SetupDiEnumDeviceInterfaces = ::enum_interfaces;
    t.SetupDiGetDeviceInterfaceDetailA = ::interface_detail;
    t.SetupDiGetDeviceRegistryPropertyA = ::registry_property;
    t.SetupDiDestroyDeviceInfoList = ::destroy_set;
    t.CreateFileA = ::create_file;
    t.CloseHandle = ::close_handle;
    t.DeviceIoControl = ::device_io_control;
    t.ReadFile = ::read_file;
    t.WriteFile = ::write_file;
    t.GetOverlappedResult = ::overlapped_result;
    t.CreateEventA = ::create_event;
    t.ResetEvent = ::reset_event;
    t.WaitForSingleObject = ::wait;
    t.CancelIo = ::cancel_io;
}

// Puts a default-built table in place, not the entries found at construction. Requests still
// pending are dropped without completing: their records keep STATUS_PENDING and their events are
// not signalled.
EmulatedDriver::~EmulatedDriver() {
    win32_usb_api = Win32UsbApi{};
    active = nullptr;
}

// Real time on the models' scale: with the models at 2000000 us at construction and 3 ms passed
// since start_, this gives 2003000. The steady clock keeps it from going back when the system time
// is set.
uint64_t EmulatedDriver::real_us() const {
    auto since = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    return clock_at_start_us_ + static_cast<uint64_t>(since.count());
}

// Keeps a text once, however often it is raised, so a polling loop does not flood the list. Texts
// that differ in a number count as different faults. Nothing is thrown, and the caller decides how
// the call goes on.
void EmulatedDriver::fault(const std::string& what) {
    if (std::find(faults.begin(), faults.end(), what) == faults.end()) faults.push_back(what);
}

// Moves the models up to real time and then finishes what has become due. The emulation has no
// thread of its own, so a pending request makes progress only when some call gets here.
void EmulatedDriver::pump() {
    bus_.clock().advance_to_us(real_us());
    for (auto& r : requests_) {
        if (r->done) continue;
        // A read answered in this pass gets the current time as its due time, so the next line
        // completes it at once.
        if (r->read && !r->known) poll_read(*r);
        if (r->known && bus_.clock().now_us() >= r->due_us) complete(*r);
    }
}

// Gives outstanding requests, such as late completions, up to ms of real time to finish. It pumps
// once even for zero and returns early when nothing is pending. A write the device did not take
// stays pending for the full time.
void EmulatedDriver::settle(uint32_t ms) {
    uint64_t until = real_us() + ms * US_PER_MS;
    for (pump(); pending() > 0 && real_us() < until; pump()) Sleep(1);
}

// Counts requests whose outcome is known but not yet due, and those whose cancel was ignored, as
// pending too.
size_t EmulatedDriver::pending() const {
    return static_cast<size_t>(
        std::count_if(requests_.begin(), requests_.end(), [](const auto& r) { return !r->done; }));
}

// Records the fault but leaves the last error alone, unlike set_of; begin and cancel_io set
// ERROR_INVALID_HANDLE themselves.
EmulatedDriver::Open* EmulatedDriver::open_of(HANDLE h, const char* call) {
    auto it = opens_.find(h);
    if (it != opens_.end()) return it->second.get();
    fault(std::string(call) + " on a handle that is no open device");
    return nullptr;
}

EmulatedDriver::InfoSet* EmulatedDriver::set_of(HDEVINFO set, const char* call) {
    auto it = sets_.find(set);
    if (it != sets_.end()) return it->second.get();
    fault(std::string(call) + " on a device list that does not exist");
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// Turns the key from a record's Reserved field back into its device. Keys start at 1, so a record
// that was zeroed but not filled is caught: in a list of three devices 1 to 3 are good, and 0 and
// 4 are faults.
EmulatedDriver::Listed* EmulatedDriver::listed_of(HDEVINFO set, ULONG_PTR reserved, const char* call) {
    InfoSet* s = set_of(set, call);
    if (!s) return nullptr;
    if (reserved == 0 || reserved > s->devices.size()) {
        fault(std::string(call) + " with a record this list did not fill");
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &s->devices[reserved - 1];
}

// ---- SetupAPI ---------------------------------------------------------------

HDEVINFO EmulatedDriver::get_class_devs(const GUID* guid, PCSTR enumerator, HWND parent, DWORD flags) {
    pump();
    if (enumerator || parent || flags != LIST_FLAGS)
        fault("device list asked with enumerator, window or flags " + hex(flags));
    auto set = std::make_unique<InfoSet>();
    if (same_guid(guid, PRINTER_CLASS_GUID)) {
        set->cls = UsbInterfaceClass::PRINTER;
    } else if (same_guid(guid, DEVICE_CLASS_GUID)) {
        set->cls = UsbInterfaceClass::DEVICE;
    } else if (same_guid(guid, GENERIC_CLASS_GUID)) {
        set->cls = UsbInterfaceClass::GENERIC;
    } else {
        fault("device list of an interface class no driver serves");
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    set->guid = *guid;
    std::vector<UsbDeviceRecord> records;
    // A bus that cannot list is an ordinary failure for the program to handle, so no fault is
    // recorded.
    if (bus_.list(set->cls, records) != UsbListStatus::LISTED) {
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    for (const UsbDeviceRecord& r : records) {
        Listed l{r, {}, 0};
        // A device without a path is still listed, but gets no interface to open.
        if (!r.path.empty()) {
            // The class number at the end gives a device listed under two classes two different
            // paths, and create_file picks the driver by the class stored with the path.
            l.win_path =
                "\\\\?\\usb#" + r.hardware_id + "#" + r.path + "#" + std::to_string(static_cast<int>(set->cls));
            // The entry outlives the list, so a path can still be opened after destroy_set.
            paths_[l.win_path] = {r.path, set->cls};
        }
        set->devices.push_back(std::move(l));
    }
    // The counter is shared with create_file and only goes up. A destroyed list's handle is
    // therefore not given out again, and a stale use is noticed by set_of.
    auto handle = reinterpret_cast<HDEVINFO>(INFO_SETS + HANDLE_STEP * ++next_handle_);
    sets_[handle] = std::move(set);
    return handle;
}

// Indexes count from zero. With two devices 0 and 1 succeed, and 2 ends the caller's loop with
// ERROR_NO_MORE_ITEMS.
BOOL EmulatedDriver::enum_device_info(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* info) {
    InfoSet* s = set_of(set, "SetupDiEnumDeviceInfo");
    if (!s) return FALSE;
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
        fault("device information record without its size");
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (index >= s->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    info->ClassGuid = s->guid;
    info->DevInst = index + 1;
    // This is the key listed_of reads back when the record is passed to a later call.
    info->Reserved = index + 1;
    return TRUE;
}

// Works in two ways. With a device record, member counts that device's interfaces, of which there
// is at most one; without a record, member counts through the whole list.
BOOL EmulatedDriver::enum_interfaces(HDEVINFO set, SP_DEVINFO_DATA* info, const GUID* guid, DWORD member,
                                     SP_DEVICE_INTERFACE_DATA* iface) {
    InfoSet* s = set_of(set, "SetupDiEnumDeviceInterfaces");
    if (!s) return FALSE;
    if (!iface || iface->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        fault("interface record without its size");
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Another class than the list was made for has no members here, which is an ordinary end of
    // the items and not a fault.
    if (!guid || std::memcmp(guid, &s->guid, sizeof s->guid) != 0) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    size_t index = member;
    if (info) {
        Listed* l = listed_of(set, info->Reserved, "SetupDiEnumDeviceInterfaces");
        // listed_of has already set the last error.
        if (!l) return FALSE;
        // One interface of the class per device.
        index = info->Reserved - 1;
        if (member != 0 || l->win_path.empty()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
    } else if (index >= s->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    iface->InterfaceClassGuid = s->guid;
    iface->Flags = SPINT_ACTIVE;
    // The same kind of key as in the device record, so interface_detail finds the device from the
    // interface alone.
    iface->Reserved = index + 1;
    return TRUE;
}

// Serves the usual pair of calls: one without a buffer, which fails with ERROR_INSUFFICIENT_BUFFER
// and reports the size, and one with a buffer of that size, which gets the path.
BOOL EmulatedDriver::interface_detail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size, DWORD* required,
                                      SP_DEVINFO_DATA* info) {
    if (!iface) {
        fault("interface detail without an interface");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Listed* l = listed_of(set, iface->Reserved, "SetupDiGetDeviceInterfaceDetailA");
    if (!l) return FALSE;
    // An interface record can stand for a device without a path, because enum_interfaces does not
    // look at the path when it gets no device record.
    if (l->win_path.empty()) {
        SetLastError(ERROR_NOT_FOUND_CODE);
        return FALSE;
    }
    // The path starts at offset 4, after the size field, so a path of 50 characters needs 4 + 50 +
    // 1 = 55 bytes.
    DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + l->win_path.size() + 1);
    if (required) *required = need;
    if (!detail) {
        if (size != 0) fault("interface detail of " + std::to_string(size) + " bytes without a buffer");
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The field must hold the size of the declared structure, not of the buffer: 5 in a 32-bit
    // build and 8 in a 64-bit one.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        fault("interface detail record whose size field is " + std::to_string(detail->cbSize));
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Looks at the whole size the caller claims, even where the path is shorter.
    if (in_freed_block(detail, size)) fault("interface detail written into freed memory");
    std::memcpy(detail->DevicePath, l->win_path.c_str(), l->win_path.size() + 1);
    // The device record is optional. Filled with the interface's key, it can go straight to
    // registry_property.
    if (info) {
        if (info->cbSize != sizeof(SP_DEVINFO_DATA)) {
            fault("device information record without its size");
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        info->ClassGuid = iface->InterfaceClassGuid;
        info->DevInst = static_cast<DWORD>(iface->Reserved);
        info->Reserved = iface->Reserved;
    }
    return TRUE;
}

// Builds the property's bytes first, so that the size query, the short buffer and the copy below
// work alike for text and numbers. Properties other than the hardware ID, bus number and address
// end with ERROR_INVALID_DATA.
BOOL EmulatedDriver::registry_property(HDEVINFO set, SP_DEVINFO_DATA* info, DWORD property, DWORD* type, BYTE* buffer,
                                       DWORD size, DWORD* required) {
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
        fault("device property asked without a sized device record");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Listed* l = listed_of(set, info->Reserved, "SetupDiGetDeviceRegistryPropertyA");
    if (!l) return FALSE;
    std::vector<uint8_t> value;
    DWORD kind = REG_DWORD;
    if (property == SPDRP_HARDWAREID) {
        if (l->record.hardware_id.empty()) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        // REG_MULTI_SZ: the full ID, the vendor's alone, and the list's end.
        std::string id = l->record.hardware_id;
        // The prefix is 12 characters long, so USB\VID_0F0F&PID_1001 gives USB\VID_0F0F. The full
        // value is then 21 + 1 + 12 + 1 + 1 = 36 bytes. The minimum covers an ID shorter than the
        // prefix.
        std::string vendor_only = id.substr(0, std::min<size_t>(id.size(), std::strlen("USB\\VID_xxxx")));
        value.assign(id.begin(), id.end());
        value.push_back(0);
        value.insert(value.end(), vendor_only.begin(), vendor_only.end());
        value.push_back(0);
        value.push_back(0);
        kind = REG_MULTI_SZ;
        // Counted before the size check below, so the first query on this list sees 1.
        ++l->hardware_id_queries;
    } else if (property == SPDRP_BUSNUMBER || property == SPDRP_ADDRESS) {
        int32_t v = property == SPDRP_BUSNUMBER ? l->record.bus_number : l->record.address;
        // The number travels as the four bytes of a DWORD, so -1 would arrive as 0xFFFFFFFF.
        value.resize(sizeof(DWORD));
        std::memcpy(value.data(), &v, sizeof v);
    } else {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    DWORD need = static_cast<DWORD>(value.size());
    // A size query and a buffer that is too small end the same way, with the needed size and
    // ERROR_INSUFFICIENT_BUFFER.
    if (!buffer || size < need) {
        if (!buffer && size != 0) fault("device property of " + std::to_string(size) + " bytes without a buffer");
        // A device whose ID grows between the size query and the read.
        bool short_now = short_hardware_id_size && property == SPDRP_HARDWAREID && l->hardware_id_queries == 1;
        if (required) *required = short_now ? need / 2 : need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (in_freed_block(buffer, size)) fault("device property written into freed memory");
    std::memcpy(buffer, value.data(), need);
    if (type) *type = kind;
    if (required) *required = need;
    return TRUE;
}

// Frees the snapshot. A later call with this handle is a fault, and so is destroying it twice.
BOOL EmulatedDriver::destroy_set(HDEVINFO set) {
    if (!set_of(set, "SetupDiDestroyDeviceInfoList")) return FALSE;
    sets_.erase(set);
    return TRUE;
}

// ---- opening and closing ----------------------------------------------------

HANDLE EmulatedDriver::create_file(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    pump();
    // Counted before the checks, so refused opens are in the number as well.
    ++create_file_calls;
    // Other access, sharing or disposition is refused outright and not merely recorded. Of the
    // flags only the overlapped bit is required, since the requests here work with overlapped
    // records alone.
    if (access != (GENERIC_READ | GENERIC_WRITE) || share != (FILE_SHARE_READ | FILE_SHARE_WRITE) ||
        disposition != OPEN_EXISTING || !(flags & FILE_FLAG_OVERLAPPED)) {
        fault("device opened with access " + hex(access) + ", sharing " + hex(share) + ", disposition " +
              hex(disposition) + ", flags " + hex(flags));
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string p = path ? path : "";
    UsbDriver driver = UsbDriver::PRINTER_CLASS;
    std::string bus_path;
    if (p.compare(0, std::strlen(EZUSB_PREFIX), EZUSB_PREFIX) == 0) {
        driver = UsbDriver::EZUSB;
        bus_path = p;
    } else {
        // Only paths that an earlier list gave out are known, so the program cannot open a path it
        // put together itself.
        auto known = paths_.find(p);
        if (known == paths_.end()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        bus_path = known->second.first;
        switch (known->second.second) {
            case UsbInterfaceClass::PRINTER: driver = UsbDriver::PRINTER_CLASS; break;
            case UsbInterfaceClass::GENERIC: driver = UsbDriver::GENERIC; break;
            case UsbInterfaceClass::DEVICE: driver = UsbDriver::EZUSB; break;
        }
    }
    UsbOpenResult opened = bus_.open(driver, bus_path);
    if (!opened.handle) {
        // A device that has gone reads as a name that no longer exists, where error_of would have
        // said ERROR_DEVICE_NOT_CONNECTED.
        SetLastError(opened.status == UsbStatus::DEVICE_GONE ? ERROR_FILE_NOT_FOUND : error_of({opened.status, 0, 0}));
        return INVALID_HANDLE_VALUE;
    }
    auto handle = reinterpret_cast<HANDLE>(DEVICE_HANDLES + HANDLE_STEP * ++next_handle_);
    opens_[handle] = std::make_unique<Open>(Open{std::move(opened.handle), driver, p});
    return handle;
}

// Takes three kinds of handle. A device handle ends here, since the system does not know it. An
// event is checked and forgotten, and then closed by the system like a handle of some other
// origin.
BOOL EmulatedDriver::close_handle(HANDLE h) {
    pump();
    auto open = opens_.find(h);
    if (open != opens_.end()) {
        // Closing cancels what is still pending, unless the driver ignores cancels.
        for (auto& r : requests_) {
            if (!r->done && r->handle == h && !r->cancel_ignored) cancel(*r);
        }
        // Comes after the cancels, so requests that accept one are complete before their device
        // closes. The handle is forgotten even when the close reports a failure.
        UsbResult closed = open->second->device->close();
        opens_.erase(open);
        return closed.ok() ? TRUE : FALSE;
    }
    if (events_.count(h)) {
        for (auto& r : requests_) {
            // The event is closed all the same, and a completion that comes later records a second
            // fault because the event is gone.
            if (!r->done && r->event == h) fault("an event closed while a pending request (" + r->call + ") holds it");
        }
        events_.erase(h);
    }
    return ::CloseHandle(h);
}

// ---- requests ----------------------------------------------------------------

EmulatedDriver::Request* EmulatedDriver::begin(HANDLE h, OVERLAPPED* ov, const char* call) {
    pump();
    if (!open_of(h, call)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!ov || !ov->hEvent) {
        fault(std::string(call) + " on an overlapped device without an overlapped record and event");
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!events_.count(ov->hEvent)) fault(std::string(call) + " with an event that is not open");
    for (auto& r : requests_) {
        if (r->ov == ov && !r->done) {
            fault(std::string(call) + " reuses the overlapped record of a request still pending (" + r->call + ")");
        }
    }
    // The last finished request of a record is kept for its result; a new one replaces it.
    std::erase_if(requests_, [&](const auto& r) { return r->done && r->ov == ov; });
    auto r = std::make_unique<Request>();
    r->handle = h;
    r->ov = ov;
    r->event = ov->hEvent;
    r->call = call;
    // The record has to read as pending and the event has to be unsignalled before the device is
    // asked; an event left signalled by an earlier request would end the next wait too soon.
    ov->Internal = STATUS_PENDING;
    ov->InternalHigh = 0;
    ::ResetEvent(ov->hEvent);
    // The vector holds pointers, so the address returned stays good when more requests are added.
    requests_.push_back(std::move(r));
    return requests_.back().get();
}

// Ends a call whose outcome is known by now. It either completes the request within the call or
// leaves it to pump(), and gives back what the Win32 function returns. A failure carries no byte
// count, whatever the caller passed.
BOOL EmulatedDriver::decided(Request* r, DWORD error, std::vector<uint8_t> result, DWORD bytes, DWORD* returned) {
    r->known = true;
    r->error = error;
    r->result = std::move(result);
    r->bytes = error == ERROR_SUCCESS ? bytes : 0;
    // The models' clock ran on by the time the device took; the request ends when real time gets there.
    r->due_us = bus_.clock().now_us();
    if (real_us() >= r->due_us) complete(*r);
    // Without complete_at_once the program hears ERROR_IO_PENDING even when the request is already
    // complete and its event signalled. It then has to fetch the result with GetOverlappedResult.
    if (r->done && complete_at_once) {
        if (returned) *returned = r->bytes;
        SetLastError(r->error);
        return r->error == ERROR_SUCCESS ? TRUE : FALSE;
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// Records the misuse and still ends the request with ERROR_INVALID_PARAMETER through decided(), so
// the record is filled, the event is signalled and the program does not wait in vain.
BOOL EmulatedDriver::refuse(Request* r, const std::string& why) {
    fault(why);
    return decided(r, ERROR_INVALID_PARAMETER, {}, 0, nullptr);
}

// Writes the outcome where the program looks for it: data, overlapped record and event, in that
// order. Here a program that let go of its memory or event too early is found out.
void EmulatedDriver::complete(Request& r) {
    // The driver went on as if no cancel had come, so the request ends as a success over its full
    // length: a read of 64 bytes reports 64 bytes of LATE_DATA.
    if (r.cancel_ignored) {
        ++late_completions;
        if (r.out && r.read) r.result.assign(r.out_length, LATE_DATA);
        r.error = ERROR_SUCCESS;
        r.bytes = static_cast<DWORD>(r.out ? r.out_length : r.source_length);
    }
    if (in_freed_block(r.ov, sizeof(OVERLAPPED)))
        fault("a completion (" + r.call + ") wrote its overlapped record after the program freed it");
    if (r.out && !r.result.empty() && in_freed_block(r.out, r.out_length))
        fault("a completion (" + r.call + ") wrote its data after the program freed the buffer");
    // The data was read when the request began. Only a late completion stands for a driver that
    // still uses the caller's memory at this point.
    if (r.source && r.cancel_ignored && in_freed_block(r.source, r.source_length))
        fault("a late completion (" + r.call + ") read data the program had freed");
    // Bounded by the caller's buffer, even if the device's answer is longer.
    if (r.out && !r.result.empty()) std::memcpy(r.out, r.result.data(), std::min(r.result.size(), r.out_length));
    // The record is filled before the event is signalled, because a waiter reads it as soon as it
    // wakes.
    r.ov->Internal = nt_status_of(r.error);
    r.ov->InternalHigh = r.bytes;
    // Set before the event is looked at, so a request whose event was closed is not completed a
    // second time by the next pump.
    r.done = true;
    if (!events_.count(r.event)) {
        fault("a completion (" + r.call + ") signals an event the program closed");
        return;
    }
    ::SetEvent(r.event);
}

// Asks the device with a bound of zero, so it does not hold up the caller. A timeout means no data
// yet and leaves the request pending; data or an error makes the outcome known.
void EmulatedDriver::poll_read(Request& r) {
    auto open = opens_.find(r.handle);
    if (open == opens_.end()) return;
    std::vector<uint8_t> data(r.out_length);
    UsbResult got = open->second->device->bulk_read(data.data(), data.size(), 0);
    if (got.status == UsbStatus::TIMED_OUT) return;
    // A failed read delivers nothing, and the caller's buffer stays as it was.
    data.resize(got.ok() ? got.count : 0);
    r.known = true;
    r.error = error_of(got);
    r.bytes = static_cast<DWORD>(data.size());
    r.result = std::move(data);
    r.due_us = bus_.clock().now_us();
}

// Asks the device once right away. If nothing is there the read stays pending, and each later pump
// asks again until data, an error or a cancel ends it.
BOOL EmulatedDriver::read_file(HANDLE h, void* buffer, DWORD length, DWORD* moved, OVERLAPPED* ov) {
    Request* r = begin(h, ov, "ReadFile");
    if (!r) return FALSE;
    if (moved) fault("ReadFile asks for a byte count on an overlapped handle");
    r->read = true;
    r->out = static_cast<uint8_t*>(buffer);
    r->out_length = length;
    poll_read(*r);
    if (r->known) return decided(r, r->error, r->result, r->bytes, moved);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// Hands the data to the device within the call; the pointer is kept only for the check on freed
// memory in complete().
BOOL EmulatedDriver::write_file(HANDLE h, const void* buffer, DWORD length, DWORD* moved, OVERLAPPED* ov) {
    Request* r = begin(h, ov, "WriteFile");
    if (!r) return FALSE;
    if (moved) fault("WriteFile asks for a byte count on an overlapped handle");
    r->source = static_cast<const uint8_t*>(buffer);
    r->source_length = length;
    // Noted before the transfer, so writes that fail or hang are in the list too. The hook below
    // also runs before the device sees a byte.
    bulk_out_lengths.push_back(length);
    if (before_bulk_out) before_bulk_out(length);
    UsbResult sent = opens_[h]->device->bulk_write(r->source, length, PIPE_OUT_BOUND_MS);
    // A device that never takes the data: the request stays pending until cancelled.
    if (sent.status == UsbStatus::TIMED_OUT) {
        // The outcome stays unknown and this is no read, so pump() passes the request over and
        // only a cancel ends it.
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return decided(r, error_of(sent), {}, static_cast<DWORD>(sent.count), moved);
}

// Checks the pointers against their lengths and hands the request to the driver the handle was
// opened with. The same code can mean different things to two drivers: 0x22003C is a vendor get
// for the printer class and the device name for the generic driver.
BOOL EmulatedDriver::device_io_control(HANDLE h, DWORD code, void* in, DWORD in_length, void* out, DWORD out_length,
                                       DWORD* returned, OVERLAPPED* ov) {
    Request* r = begin(h, ov, "DeviceIoControl");
    if (!r) return FALSE;
    // From here on the faults about this request name its control code.
    r->call = "DeviceIoControl " + hex(code);
    if (returned) fault("DeviceIoControl asks for a byte count on an overlapped handle");
    // begin() has found the handle in opens_, so this lookup does not create an empty entry.
    Open& o = *opens_[h];
    auto* i = static_cast<uint8_t*>(in);
    auto* o_bytes = static_cast<uint8_t*>(out);
    if (!i && in_length) return refuse(r, r->call + ": input length without input");
    if (!o_bytes && out_length) return refuse(r, r->call + ": output length without output");
    switch (o.driver) {
        case UsbDriver::PRINTER_CLASS: return ioctl_printer(r, o, code, i, in_length, o_bytes, out_length, returned);
        case UsbDriver::EZUSB: return ioctl_ezusb(r, o, code, i, in_length, o_bytes, out_length, returned);
        case UsbDriver::GENERIC: return ioctl_generic(r, o, code, i, in_length, o_bytes, out_length, returned);
    }
    return refuse(r, r->call + ": no driver");
}

// Serves the two printer class codes. Both answer through the output buffer, so it is set on the
// request before the code is looked at.
BOOL EmulatedDriver::ioctl_printer(Request* r, Open& o, DWORD code, const uint8_t* in, DWORD in_length, uint8_t* out,
                                   DWORD out_length, DWORD* returned) {
    UsbPrinterClassFacet* p = o.device->printer_class();
    r->out = out;
    r->out_length = out_length;
    if (code == driver::GET_LPT_STATUS) {
        if (in_length != 0 || out_length < 1) return refuse(r, "port status with input or without a status byte");
        uint8_t status = 0;
        UsbResult got = p->port_status(status, REQUEST_BOUND_MS);
        if (got.status == UsbStatus::TIMED_OUT) return FALSE;
        return decided(r, error_of(got), {status}, 1, returned);
    }
    if (code == driver::VENDOR_GET_COMMAND) {
        auto get = driver::vendor_get(in, in_length);
        if (!get) return refuse(r, "vendor get command whose input is " + std::to_string(in_length) + " bytes");
        std::vector<uint8_t> reply(out_length, 0);
        UsbResult got = p->vendor_get_command(get->request, get->value, reply.data(), reply.size(), REQUEST_BOUND_MS);
        // Cut to what the device sent. After a failure it is empty, and complete() then leaves the
        // caller's buffer alone.
        reply.resize(got.ok() ? got.count : 0);
        return decided(r, error_of(got), reply, static_cast<DWORD>(reply.size()), returned);
    }
    return refuse(r, "the printer class driver has no request " + hex(code));
}

// Serves the four EZ-USB codes. The output buffer often carries data towards the device here, so
// r->out is set only for the one request that reads into it.
BOOL EmulatedDriver::ioctl_ezusb(Request* r, Open& o, DWORD code, const uint8_t* in, DWORD in_length, uint8_t* out,
                                 DWORD out_length, DWORD* returned) {
    UsbEzusbFacet* e = o.device->ezusb();
    if (code == driver::EZUSB_VENDOR_REQUEST) {
        auto v = driver::vendor_request(in, in_length);
        if (!v) return refuse(r, "vendor request record of " + std::to_string(in_length) + " bytes");
        // The record has a single data byte, so a length above 1 could not be carried.
        if (v->padding != 0 || v->length > 1 || v->direction > 1 || out_length != 0)
            return refuse(r, "vendor request record with padding " + hex(v->padding) + ", length " +
                                 std::to_string(v->length) + ", direction " + std::to_string(v->direction));
        EzusbVendorRequest request{v->request, v->value, v->index, v->length, v->direction, v->data};
        return decided(r, error_of(e->vendor_request(request, REQUEST_BOUND_MS)), {}, 0, returned);
    }
    if (code == driver::EZUSB_VENDOR_OR_CLASS_REQUEST) {
        auto v = driver::vendor_or_class_request(in, in_length);
        if (!v) return refuse(r, "vendor-or-class record of " + std::to_string(in_length) + " bytes");
        if (v->padding != 0 || v->reserved != 0 || v->direction > 1 || v->type < 1 || v->type > 2 || v->recipient > 3)
            return refuse(r, "vendor-or-class record with direction " + std::to_string(v->direction) + ", type " +
                                 std::to_string(v->type) + ", recipient " + std::to_string(v->recipient));
        EzusbVendorOrClassRequest request{v->direction, v->type,  v->recipient, v->reserved,
                                          v->request,   v->value, v->index};
        // A copy serves both directions: it holds the bytes to send, or takes the reply until the
        // request completes, so the caller's buffer does not change early.
        std::vector<uint8_t> data(out, out + out_length);
        UsbResult got = e->vendor_or_class_request(request, data.data(), data.size(), REQUEST_BOUND_MS);
        if (v->direction == 1) {
            r->out = out;
            r->out_length = out_length;
            data.resize(got.ok() ? std::min(got.count, data.size()) : 0);
            return decided(r, error_of(got), data, static_cast<DWORD>(data.size()), returned);
        }
        return decided(r, error_of(got), {}, static_cast<DWORD>(got.count), returned);
    }
    if (code == driver::EZUSB_ANCHOR_DOWNLOAD) {
        auto address = driver::anchor_download_address(in, in_length);
        if (!address) return refuse(r, "memory download whose input is " + std::to_string(in_length) + " bytes");
        // The driver writes the chip's memory in pieces it can carry, from the start address up.
        UsbResult got = UsbResult::done(0);
        // 10000 bytes from address 0x1000 go as 4096 to 0x1000, 4096 to 0x2000 and 1808 to 0x3000.
        // The first failing piece ends the loop, and an empty download succeeds without asking the
        // device.
        for (size_t at = 0; at < out_length && got.ok(); at += ANCHOR_PIECE) {
            size_t n = std::min<size_t>(ANCHOR_PIECE, out_length - at);
            got = e->anchor_download(static_cast<uint16_t>(*address + at), out + at, n, REQUEST_BOUND_MS);
        }
        // The whole length is claimed, and decided() turns it into zero if a piece failed.
        return decided(r, error_of(got), {}, out_length, returned);
    }
    if (code == driver::EZUSB_BULK_WRITE) {
        auto pipe = driver::bulk_write_pipe(in, in_length);
        if (!pipe) return refuse(r, "bulk write whose input is " + std::to_string(in_length) + " bytes");
        UsbResult got = e->bulk_write_on_pipe(*pipe, out, out_length, REQUEST_BOUND_MS);
        // As with WriteFile, a bulk write the device does not take stays pending until it is
        // cancelled.
        if (got.status == UsbStatus::TIMED_OUT) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        return decided(r, error_of(got), {}, static_cast<DWORD>(got.count), returned);
    }
    return refuse(r, "the EZ-USB driver has no request " + hex(code));
}

// Serves the generic driver's codes. Most answers are built in a local buffer and reach the
// caller's output when the request completes.
BOOL EmulatedDriver::ioctl_generic(Request* r, Open& o, DWORD code, uint8_t* in, DWORD in_length, uint8_t* out,
                                   DWORD out_length, DWORD* returned) {
    UsbGenericFacet* g = o.device->generic();
    r->out = out;
    r->out_length = out_length;
    // Answers the codes that return one small number. Input and output must both have exactly the
    // number's size, and the value goes out lowest byte first: 0x01020304 becomes 04 03 02 01.
    auto word = [&](size_t size, auto ask) -> BOOL {
        if (in_length != size || out_length != size)
            return refuse(r, hex(code) + " with " + std::to_string(in_length) + "/" + std::to_string(out_length) +
                                 " bytes instead of " + std::to_string(size));
        uint32_t value = 0;
        UsbResult got = ask(value);
        std::vector<uint8_t> bytes(size);
        for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
        return decided(r, error_of(got), bytes, static_cast<DWORD>(size), returned);
    };
    switch (code) {
        case driver::DRIVER_VERSION: return word(4, [&](uint32_t& v) { return g->driver_version(v); });
        case driver::USBDI_VERSION: return word(4, [&](uint32_t& v) { return g->usbdi_version(v); });
        case driver::ALT_SETTING:
            return word(1, [&](uint32_t& v) {
                uint8_t s = 0;
                UsbResult got = g->alt_setting(s);
                v = s;
                return got;
            });
        case driver::DEVICE_ADDRESS:
            return word(1, [&](uint32_t& v) {
                uint8_t a = 0;
                UsbResult got = g->device_address(a);
                v = a;
                return got;
            });
        case driver::DEVICE_NAME:
        case driver::FRIENDLY_NAME: {
            // Both buffers must be 256 bytes, although the content of the input is not used.
            if (in_length != driver::NAME_SIZE || out_length != driver::NAME_SIZE)
                return refuse(r, "name request of " + std::to_string(in_length) + " bytes");
            std::vector<uint8_t> name(driver::NAME_SIZE, 0);
            auto* text = reinterpret_cast<char*>(name.data());
            UsbResult got =
                code == driver::DEVICE_NAME ? g->device_name(text, name.size()) : g->friendly_name(text, name.size());
            return decided(r, error_of(got), name, static_cast<DWORD>(name.size()), returned);
        }
        case driver::ABORT_PIPE: {
            if (in_length != 1 || out_length != 0) return refuse(r, "pipe abort without its one endpoint byte");
            uint8_t endpoint = in[0];
            for (auto& p : requests_) {
                // Spares the abort request itself, which is pending too and whose endpoint field
                // is still 0. Other handles and other endpoints are not touched.
                if (p->done || p->handle != r->handle || p.get() == r || p->endpoint != endpoint) continue;
                ++cancels;
                cancel(*p);
            }
            return decided(r, error_of(g->abort_pipe(endpoint)), {}, 0, returned);
        }
        case driver::CONTROL_TRANSFER:
        case driver::BUFFERED_TRANSFER: {
            auto h = driver::transfer_header(in, in_length);
            // The header is followed at once by the data, and the same length serves both ways: 64
            // bytes of data need data_offset 38 and 38 + 64 = 102 bytes of input and of output.
            if (!h || h->data_offset != driver::TRANSFER_HEADER_SIZE ||
                in_length != driver::TRANSFER_HEADER_SIZE + h->data_length || out_length != in_length ||
                h->reserved != 0)
                return refuse(r, hex(code) + ": a transfer record of " + std::to_string(in_length) +
                                     " bytes whose data offset or length does not match it");
            // The reply is this same record with its statuses filled in, and with the data
            // replaced when the device sends.
            std::vector<uint8_t> record(in, in + in_length);
            uint8_t* data = record.data() + driver::TRANSFER_HEADER_SIZE;
            UsbResult got;
            bool data_in;
            if (code == driver::CONTROL_TRANSFER) {
                // The setup packet's own length and the record's data length say the same thing
                // twice, so they have to agree.
                if (h->endpoint != 0 || h->length != h->data_length)
                    return refuse(r, "control transfer record with endpoint " + hex(h->endpoint) + " or length " +
                                         std::to_string(h->length) + " against data " + std::to_string(h->data_length));
                UsbSetup setup{h->request_type, h->request, h->value, h->index};
                data_in = (h->request_type & USB_DIRECTION_IN) != 0;
                // The record gives the bound in seconds and the bus takes milliseconds: 5 becomes
                // 5000.
                got = g->control_transfer(setup, data, h->data_length, h->timeout_s * 1000);
            } else {
                // Set before the transfer, so that ABORT_PIPE can find the request if it stays
                // pending.
                r->endpoint = h->endpoint;
                data_in = (h->endpoint & USB_DIRECTION_IN) != 0;
                got = g->endpoint_transfer(h->endpoint, UsbTransferMode::BUFFERED, data, h->data_length,
                                           ENDPOINT_BOUND_MS);
                if (got.status == UsbStatus::TIMED_OUT) {
                    SetLastError(ERROR_IO_PENDING);
                    return FALSE;
                }
            }
            // An outgoing transfer that succeeds counts its full data, an incoming one what
            // arrived, and a failed one nothing, which leaves the bare header of 38 bytes.
            size_t moved = got.ok() ? (data_in ? std::min<size_t>(got.count, h->data_length) : h->data_length) : 0;
            driver::put_statuses(record.data(), got.ok() ? 0 : NT_STATUS_UNSUCCESSFUL,
                                 got.ok() ? 0 : USBD_STATUS_STALL);
            record.resize(driver::TRANSFER_HEADER_SIZE + moved);
            // After a failure the byte count is zero, but the header is still copied out, so the
            // program can read the two statuses in it.
            return decided(r, got.ok() ? ERROR_SUCCESS : ERROR_GEN_FAILURE, record, static_cast<DWORD>(record.size()),
                           returned);
        }
        case driver::DIRECT_TRANSFER: {
            auto h = driver::transfer_header(in, in_length);
            bool bare = h && in_length == driver::TRANSFER_HEADER_SIZE;
            // Byte 13 is the endpoint and the one byte that may be set. The flag doubles as the
            // loop's condition, so the check ends at the first other byte that is not zero.
            for (size_t k = 0; bare && k < driver::TRANSFER_HEADER_SIZE; ++k) bare = k == 13 || in[k] == 0;
            if (!bare) return refuse(r, "direct transfer whose record is not a bare header with its endpoint");
            r->endpoint = h->endpoint;
            bool data_in = (h->endpoint & USB_DIRECTION_IN) != 0;
            std::vector<uint8_t> data(out, out + out_length);
            UsbResult got =
                g->endpoint_transfer(h->endpoint, UsbTransferMode::DIRECT, data.data(), data.size(), ENDPOINT_BOUND_MS);
            if (got.status == UsbStatus::TIMED_OUT) {
                SetLastError(ERROR_IO_PENDING);
                return FALSE;
            }
            // For an outgoing transfer the output buffer is really the source. Clearing r->out
            // keeps complete() from writing to it and makes a late completion count source_length.
            if (!data_in) {
                r->source = out;
                r->source_length = out_length;
                r->out = nullptr;
                data.clear();
            } else {
                data.resize(got.ok() ? got.count : 0);
            }
            return decided(r, error_of(got), data, static_cast<DWORD>(got.ok() ? got.count : 0), returned);
        }
        default: break;
    }
    return refuse(r, "the generic driver has no request " + hex(code));
}

// Reports on the request that last used the record and does not block, even when told to wait:
// that is recorded as a fault and the present state is returned.
BOOL EmulatedDriver::overlapped_result(HANDLE h, OVERLAPPED* ov, DWORD* moved, BOOL wait_for_it) {
    pump();
    if (wait_for_it) fault("GetOverlappedResult told to wait without a bound");
    Request* found = nullptr;
    for (auto& r : requests_) {
        // begin() drops a finished request when its record is used again, so a match is the newest
        // use of the record.
        if (r->ov == ov) found = r.get();
    }
    if (!found) {
        fault("GetOverlappedResult for a record no request used");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (found->handle != h)
        fault("GetOverlappedResult asked on another handle than the request's (" + found->call + ")");
    // Not an error of the transfer: the program has to wait on its event and ask again.
    if (!found->done) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    // Zero after a failure or a cancel, because the byte count was cleared when the outcome was
    // set.
    if (moved) *moved = found->bytes;
    SetLastError(found->error);
    return found->error == ERROR_SUCCESS ? TRUE : FALSE;
}

// Cancels what is pending on this one handle. It succeeds even when nothing was pending, and a
// request that already ignored a cancel is neither counted nor put off again.
BOOL EmulatedDriver::cancel_io(HANDLE h) {
    pump();
    if (!open_of(h, "CancelIo")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (auto& r : requests_) {
        if (r->done || r->handle != h || r->cancel_ignored) continue;
        ++cancels;
        cancel(*r);
    }
    return TRUE;
}

// Ends a request as aborted at once, with its event signalled and the caller's buffer unchanged.
// An outcome that was known but not yet due is lost.
void EmulatedDriver::cancel(Request& r) {
    // The request stays pending although the program asked for its end. With late_ms at 50 it
    // completes 50000 us later on the models' clock, and until then the program must keep its
    // record, buffer and event.
    if (ignore_cancel) {
        ++ignored_cancels;
        r.cancel_ignored = true;
        r.known = true;
        r.due_us = bus_.clock().now_us() + late_ms * US_PER_MS;
        return;
    }
    r.known = true;
    r.error = ERROR_OPERATION_ABORTED;
    r.bytes = 0;
    r.result.clear();
    complete(r);
}

// ---- events -------------------------------------------------------------------

HANDLE EmulatedDriver::create_event(SECURITY_ATTRIBUTES* sa, BOOL manual, BOOL initial, const char* name) {
    HANDLE h = ::CreateEventA(sa, manual, initial, name);
    if (h) {
        events_.insert(h);
        ++events_created;
    }
    return h;
}

// The fault is recorded and the system is asked anyway, so the program gets the system's own
// answer.
BOOL EmulatedDriver::reset_event(HANDLE h) {
    if (!events_.count(h)) fault("ResetEvent on an event that is not open");
    return ::ResetEvent(h);
}

// Polls instead of blocking, because the event is signalled from pump() and a blocked caller would
// keep pump() from running. The event is tested at least once, even with a bound of zero.
DWORD EmulatedDriver::wait(HANDLE h, DWORD ms) {
    // Only recorded: INFINITE then counts as 4294967295 ms, which is about 49.7 days.
    if (ms == INFINITE) fault("a wait without a bound");
    uint64_t until = real_us() + uint64_t{ms} * US_PER_MS;
    for (;;) {
        pump();
        DWORD now = ::WaitForSingleObject(h, 0);
        // The event is tested before the time, so one signalled in the last round still counts as
        // signalled and not as a timeout. A failed wait also returns here at once.
        if (now != WAIT_TIMEOUT || real_us() >= until) return now;
        Sleep(1);
    }
}
