// USB on Windows: SetupAPI lists the devices of an interface class, CreateFileA
// opens them overlapped, and every driver request is a DeviceIoControl with
// the driver's own code and record (encoded by usb_driver_records), waited for
// with a bound and cancelled when the bound runs out.
#include <windows.h>
// windows.h first: SetupAPI's header builds on its types.
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/native_platform.h"
#include "platform/port_confinement.h"
#include "platform/usb_driver_records.h"
#include "platform/win32/usb_win32_api.h"

namespace {
Win32UsbApi& api = win32_usb_api;

constexpr GUID GUID_DEVINTERFACE_USBPRINT = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};
constexpr GUID GENERIC_DRIVER_GUID = {0xae18aa60, 0x7f6a, 0x11d4, {0x97, 0xdd, 0x00, 0x01, 0x02, 0x29, 0xb9, 0x59}};

#ifndef _WIN64
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == INTERFACE_DETAIL_HEADER_SIZE);
#endif

constexpr DWORD MAX_REQUEST = 0x7FFFFFFF;
// More interfaces than the device object can number; ends a list that never says "no more".
constexpr DWORD MAX_LISTED_INTERFACES = 256;
// "A device which does not exist was specified", which not every SDK names.
constexpr DWORD ERROR_DEVICE_DOES_NOT_EXIST = 433;

const GUID& class_guid(UsbInterfaceClass cls) {
    switch (cls) {
        case UsbInterfaceClass::PRINTER: return GUID_DEVINTERFACE_USBPRINT;
        case UsbInterfaceClass::GENERIC: return GENERIC_DRIVER_GUID;
        case UsbInterfaceClass::DEVICE: break;
    }
    return GUID_DEVINTERFACE_USB_DEVICE;
}

bool is_gone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_DEV_NOT_EXIST || error == ERROR_DEVICE_DOES_NOT_EXIST;
}

UsbResult failure(DWORD error) {
    if (is_gone(error)) return UsbResult::failed(UsbStatus::DEVICE_GONE, error);
    if (error == ERROR_ACCESS_DENIED) return UsbResult::failed(UsbStatus::NO_ACCESS, error);
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
        return UsbResult::failed(UsbStatus::NOT_SERVED, error);
    return UsbResult::failed(UsbStatus::REQUEST_FAILED, error);
}

DWORD bounded(uint32_t timeout_ms) {
    return std::max<uint32_t>(timeout_ms, 1);
}

// The first string of a device's hardware-ID property; empty when it cannot be read.
std::string hardware_id(HDEVINFO set, SP_DEVINFO_DATA& info) {
    std::vector<char> buffer;
    DWORD size = 0;
    while (!api.SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr,
                                                  reinterpret_cast<PBYTE>(buffer.data()),
                                                  static_cast<DWORD>(buffer.size()), &size)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return {};
        buffer.assign(size + 1, 0);
    }
    buffer.push_back(0);
    return std::string(buffer.data());
}

int32_t dword_property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    DWORD value = 0;
    if (!api.SetupDiGetDeviceRegistryPropertyA(set, &info, property, nullptr, reinterpret_cast<PBYTE>(&value),
                                               sizeof value, nullptr))
        return 0;
    return static_cast<int32_t>(value);
}

// The interface's path; empty when its detail record cannot be read.
std::string interface_path(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, SP_DEVINFO_DATA* info) {
    DWORD size = 0;
    api.SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &size, nullptr);
    if (size < INTERFACE_DETAIL_HEADER_SIZE) return {};
    std::vector<uint8_t> storage(size + 1, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!api.SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, size, nullptr, info)) return {};
    return std::string(detail->DevicePath);
}

// How a request uses its output buffer: the driver fills it, or only reads
// the caller's bytes from it (the data that a write sends).
enum class Output { RECEIVED, SUPPLIED };

uint8_t* data_or_null(std::vector<uint8_t>& bytes) {
    return bytes.empty() ? nullptr : bytes.data();
}

std::vector<uint8_t> copy_of(const void* bytes, size_t length) {
    if (!bytes) return std::vector<uint8_t>(length, 0);
    const auto* from = static_cast<const uint8_t*>(bytes);
    return std::vector<uint8_t>(from, from + length);
}

// A request with a bound on an overlapped handle: waited for, cancelled on
// expiry, and its end awaited (bounded). The driver works on the request's own
// copies of the caller's buffers (one copy when the caller gave one buffer for
// both), which go back to the caller only once the request has ended. A driver
// that ignores the cancel keeps the copies and the overlapped record for its
// late completion: nothing else uses them again.
class PendingRequest {
public:
    PendingRequest(const void* in, size_t in_length, const void* out, size_t out_length)
        : state_(std::make_unique<State>()) {
        state_->event = api.CreateEventA(nullptr, FALSE, FALSE, nullptr);
        state_->overlapped.hEvent = state_->event;
        state_->one_buffer = in != nullptr && in == out;
        state_->input = copy_of(in, state_->one_buffer ? std::max(in_length, out_length) : in_length);
        if (!state_->one_buffer) state_->output = copy_of(out, out_length);
        in_length_ = in_length;
        out_length_ = out_length;
    }
    ~PendingRequest() {
        if (state_ && state_->event) api.CloseHandle(state_->event);
    }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    bool ready() const { return state_->event != nullptr; }

    BOOL start(HANDLE handle, DWORD code) {
        uint8_t* in = data_or_null(state_->input);
        uint8_t* out = state_->one_buffer ? in : data_or_null(state_->output);
        return api.DeviceIoControl(handle, code, in_length_ ? in : nullptr, static_cast<DWORD>(in_length_),
                                   out_length_ ? out : nullptr, static_cast<DWORD>(out_length_), nullptr,
                                   &state_->overlapped);
    }

    // started: what start returned. On_timeout runs before the cancel (the
    // generic driver aborts its pipe).
    template <typename OnTimeout>
    UsbResult finish(HANDLE handle, BOOL started, uint32_t timeout_ms, OnTimeout on_timeout) {
        OVERLAPPED* ov = &state_->overlapped;
        if (!started) {
            DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) return failure(error);
            DWORD waited = api.WaitForSingleObject(state_->event, bounded(timeout_ms));
            if (waited == WAIT_TIMEOUT) {
                on_timeout();
                api.CancelIo(handle);
                api.WaitForSingleObject(state_->event, USB_REQUEST_BOUND_MS);
                DWORD ignored = 0;
                if (!api.GetOverlappedResult(handle, ov, &ignored, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE) {
                    // Still pending: the driver may yet write its completion.
                    static_cast<void>(state_.release());
                }
                return UsbResult::failed(UsbStatus::TIMED_OUT);
            }
            if (waited != WAIT_OBJECT_0) return failure(GetLastError());
        }
        DWORD moved = 0;
        if (!api.GetOverlappedResult(handle, ov, &moved, FALSE)) return failure(GetLastError());
        return UsbResult::done(moved);
    }
    UsbResult finish(HANDLE handle, BOOL started, uint32_t timeout_ms) {
        return finish(handle, started, timeout_ms, [] {});
    }

    // Gives the caller's output buffer what the driver left in its copy, once
    // the request has ended; nothing while the driver may still hold it.
    void give_output(void* out) const {
        if (!state_ || !out || out_length_ == 0) return;
        const std::vector<uint8_t>& from = state_->one_buffer ? state_->input : state_->output;
        std::memcpy(out, from.data(), out_length_);
    }

private:
    struct State {
        HANDLE event = nullptr;
        OVERLAPPED overlapped{};
        bool one_buffer = false;
        std::vector<uint8_t> input, output;
    };
    std::unique_ptr<State> state_;
    size_t in_length_ = 0, out_length_ = 0;
};

// The one transfer event of the bulk pipes: manual reset, created signalled on
// first use and kept for the run, with the overlapped record that uses it. A
// transfer whose driver ignores the cancel keeps both, with its data, and the
// next transfer starts a fresh pair.
struct PipeTransfer {
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
};
std::unique_ptr<PipeTransfer> pipe_state;

PipeTransfer* pipe_transfer_state() {
    if (!pipe_state) {
        HANDLE event = api.CreateEventA(nullptr, TRUE, TRUE, nullptr);
        if (!event) return nullptr;
        pipe_state = std::make_unique<PipeTransfer>();
        pipe_state->event = event;
        pipe_state->overlapped.hEvent = event;
    }
    return pipe_state.get();
}

HANDLE open_path(const std::string& path) {
    return api.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

class Win32UsbHandle final : public UsbHandle, UsbPrinterClassFacet, UsbEzusbFacet, UsbGenericFacet {
public:
    Win32UsbHandle(UsbDriver driver, std::string path, HANDLE handle)
        : driver_(driver), path_(std::move(path)), handle_(handle) {}
    ~Win32UsbHandle() override { close(); }
    Win32UsbHandle(const Win32UsbHandle&) = delete;
    Win32UsbHandle& operator=(const Win32UsbHandle&) = delete;

    UsbDriver driver() const override { return driver_; }
    UsbResult close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return UsbResult::done(0);
        BOOL closed = api.CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed ? UsbResult::done(0) : UsbResult::failed(UsbStatus::REQUEST_FAILED, GetLastError());
    }

    UsbResult bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) override {
        return pipe_transfer(buffer, length, timeout_ms, true);
    }
    UsbResult bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) override {
        return pipe_transfer(const_cast<uint8_t*>(buffer), length, timeout_ms, false);
    }

    UsbPrinterClassFacet* printer_class() override { return driver_ == UsbDriver::PRINTER_CLASS ? this : nullptr; }
    UsbEzusbFacet* ezusb() override { return driver_ == UsbDriver::EZUSB ? this : nullptr; }
    UsbGenericFacet* generic() override { return driver_ == UsbDriver::GENERIC ? this : nullptr; }

private:
    UsbResult bulk_write_pieces(const uint8_t* buffer, size_t length, size_t piece,
                                uint32_t piece_timeout_ms) override {
        if (gone_) return UsbResult::failed(UsbStatus::DEVICE_GONE);
        if (piece == 0) return UsbResult::done(0);
        // One handle for the whole write: the pieces follow each other on it.
        HANDLE h = open_path(path_);
        if (h == INVALID_HANDLE_VALUE) return note(failure(GetLastError()));
        UsbResult all = UsbResult::done(0);
        for (size_t offset = 0; offset < length; offset += piece) {
            size_t n = std::min(piece, length - offset);
            UsbResult r = gone_ ? UsbResult::failed(UsbStatus::DEVICE_GONE)
                                : transfer_on(h, const_cast<uint8_t*>(buffer) + offset, n, piece_timeout_ms, false);
            if (r.ok() && r.count == n) {
                all.count += n;
            } else if (all.ok()) {
                all.status = r.ok() ? UsbStatus::REQUEST_FAILED : r.status;
                all.os_error = r.os_error;
            }
        }
        api.CloseHandle(h);
        return all;
    }

    // One bulk transfer on a handle of its own.
    UsbResult pipe_transfer(uint8_t* buffer, size_t length, uint32_t timeout_ms, bool in) {
        if (gone_) return UsbResult::failed(UsbStatus::DEVICE_GONE);
        HANDLE h = open_path(path_);
        if (h == INVALID_HANDLE_VALUE) return note(failure(GetLastError()));
        UsbResult r = transfer_on(h, buffer, length, timeout_ms, in);
        api.CloseHandle(h);
        return r;
    }

    // One bulk transfer on an open pipe handle, with the shared event. The
    // driver moves the data in a copy of its own, read back once it has ended.
    UsbResult transfer_on(HANDLE h, uint8_t* buffer, size_t length, uint32_t timeout_ms, bool in) {
        PipeTransfer* pipe = pipe_transfer_state();
        if (!pipe) return UsbResult::failed(UsbStatus::REQUEST_FAILED, GetLastError());
        DWORD asked = static_cast<DWORD>(std::min<size_t>(length, MAX_REQUEST));
        auto data = std::make_unique<std::vector<uint8_t>>(std::max<size_t>(asked, 1), 0);
        if (!in && asked) std::memcpy(data->data(), buffer, asked);
        BOOL started = in ? api.ReadFile(h, data->data(), asked, nullptr, &pipe->overlapped)
                          : api.WriteFile(h, data->data(), asked, nullptr, &pipe->overlapped);
        UsbResult r;
        bool still_pending = false;
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            r = failure(GetLastError());
        } else {
            DWORD waited = api.WaitForSingleObject(pipe->event, bounded(timeout_ms));
            DWORD moved = 0;
            if (waited == WAIT_OBJECT_0 && api.GetOverlappedResult(h, &pipe->overlapped, &moved, FALSE)) {
                r = UsbResult::done(moved);
                if (in) std::memcpy(buffer, data->data(), std::min<size_t>(moved, asked));
            } else if (waited == WAIT_OBJECT_0) {
                r = failure(GetLastError());
            } else if (waited == WAIT_TIMEOUT) {
                api.CancelIo(h);
                api.WaitForSingleObject(pipe->event, USB_REQUEST_BOUND_MS);
                DWORD ignored = 0;
                still_pending = !api.GetOverlappedResult(h, &pipe->overlapped, &ignored, FALSE) &&
                                GetLastError() == ERROR_IO_INCOMPLETE;
                r = UsbResult::failed(UsbStatus::TIMED_OUT);
            } else {
                r = failure(GetLastError());
            }
        }
        if (still_pending) {
            // The driver may yet complete into the data, the record and the event.
            static_cast<void>(data.release());
            static_cast<void>(pipe_state.release());
        } else {
            api.ResetEvent(pipe->event);
        }
        return note(r);
    }

    // A synchronous-looking driver request, bounded. Out is given back only
    // when the driver fills it; one buffer for both goes in and comes back.
    template <typename OnTimeout>
    UsbResult ioctl(DWORD code, const void* in, size_t in_length, void* out, size_t out_length, Output use,
                    uint32_t timeout_ms, OnTimeout on_timeout) {
        if (gone_) return UsbResult::failed(UsbStatus::DEVICE_GONE);
        if (handle_ == INVALID_HANDLE_VALUE) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        PendingRequest request(in, in_length, out, out_length);
        if (!request.ready()) return UsbResult::failed(UsbStatus::REQUEST_FAILED, GetLastError());
        UsbResult r = request.finish(handle_, request.start(handle_, code), timeout_ms, on_timeout);
        if (use == Output::RECEIVED) request.give_output(out);
        return note(r);
    }
    UsbResult ioctl(DWORD code, const void* in, size_t in_length, void* out, size_t out_length, Output use,
                    uint32_t timeout_ms) {
        return ioctl(code, in, in_length, out, out_length, use, timeout_ms, [] {});
    }

    UsbResult note(const UsbResult& r) {
        if (r.status == UsbStatus::DEVICE_GONE) gone_ = true;
        return r;
    }

    // Printer class driver.
    UsbResult port_status(uint8_t& status, uint32_t timeout_ms) override {
        uint8_t byte = 0;
        UsbResult r = ioctl(IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, 0, &byte, 1, Output::RECEIVED, timeout_ms);
        if (r.ok() && r.count < 1) r = UsbResult::failed(UsbStatus::REQUEST_FAILED);
        if (r.ok()) status = byte;
        return r;
    }
    UsbResult vendor_get_command(uint8_t request, uint16_t value, uint8_t* reply, size_t length,
                                 uint32_t timeout_ms) override {
        auto input = encode_vendor_get_input(request, value);
        return ioctl(IOCTL_USBPRINT_VENDOR_GET_COMMAND, input.data(), input.size(), reply, length, Output::RECEIVED,
                     timeout_ms);
    }

    // EZ-USB driver.
    UsbResult vendor_request(const EzusbVendorRequest& request, uint32_t timeout_ms) override {
        EzusbRecord record = encode_ezusb_vendor_request(request);
        return ioctl(IOCTL_Ezusb_VENDOR_REQUEST, record.data(), record.size(), nullptr, 0, Output::RECEIVED,
                     timeout_ms);
    }
    UsbResult vendor_or_class_request(const EzusbVendorOrClassRequest& request, uint8_t* data, size_t length,
                                      uint32_t timeout_ms) override {
        EzusbRecord record = encode_ezusb_vendor_or_class_request(request);
        return ioctl(IOCTL_EZUSB_VENDOR_OR_CLASS_REQUEST, record.data(), record.size(), data, length,
                     request.direction ? Output::RECEIVED : Output::SUPPLIED, timeout_ms);
    }
    UsbResult anchor_download(uint16_t address, const uint8_t* data, size_t length, uint32_t timeout_ms) override {
        auto input = encode_anchor_download_input(address);
        return ioctl(IOCTL_EZUSB_ANCHOR_DOWNLOAD, input.data(), input.size(), const_cast<uint8_t*>(data), length,
                     Output::SUPPLIED, timeout_ms);
    }
    UsbResult bulk_write_on_pipe(uint32_t pipe, const uint8_t* data, size_t length, uint32_t timeout_ms) override {
        auto input = encode_bulk_write_input(pipe);
        return ioctl(IOCTL_EZUSB_BULK_WRITE, input.data(), input.size(), const_cast<uint8_t*>(data), length,
                     Output::SUPPLIED, timeout_ms);
    }

    // Generic driver: one buffer in and out, as the driver takes its small requests.
    template <typename T>
    UsbResult small_request(DWORD code, T& value) {
        T buffer = value;
        UsbResult r =
            ioctl(code, &buffer, sizeof buffer, &buffer, sizeof buffer, Output::RECEIVED, USB_REQUEST_BOUND_MS);
        if (r.ok() && r.count == 0) r = UsbResult::failed(UsbStatus::REQUEST_FAILED);
        if (r.ok()) value = buffer;
        return r;
    }
    UsbResult driver_version(uint32_t& v) override { return small_request(DEVREQ_DRIVER_VERSION, v); }
    UsbResult usbdi_version(uint32_t& v) override { return small_request(DEVREQ_USBDI_VERSION, v); }
    UsbResult alt_setting(uint8_t& s) override { return small_request(DEVREQ_ALT_SETTING, s); }
    UsbResult device_address(uint8_t& a) override { return small_request(DEVREQ_ADDRESS, a); }
    UsbResult name_request(DWORD code, char* name, size_t length) {
        std::vector<char> buffer(std::max<size_t>(length, 1), 0);
        UsbResult r = ioctl(code, buffer.data(), buffer.size(), buffer.data(), buffer.size(), Output::RECEIVED,
                            USB_REQUEST_BOUND_MS);
        if (r.ok()) std::memcpy(name, buffer.data(), std::min(length, buffer.size()));
        return r;
    }
    UsbResult device_name(char* name, size_t length) override { return name_request(DEVREQ_DEVICE_NAME, name, length); }
    UsbResult friendly_name(char* name, size_t length) override {
        return name_request(DEVREQ_FRIENDLY_NAME, name, length);
    }

    // The record's statuses decide; the bytes moved are those behind its header.
    static UsbResult judge_record(UsbResult r, const std::vector<uint8_t>& record, size_t header_counted) {
        if (!r.ok()) return r;
        TransferRecord back = decode_transfer_record(record.data());
        if (back.nt_status != 0 || back.usbd_status != 0)
            return UsbResult::failed(UsbStatus::REQUEST_FAILED, back.usbd_status);
        r.count = transfer_bytes_moved(r.count, header_counted);
        return r;
    }

    UsbResult control_transfer(const UsbSetup& setup, uint8_t* data, size_t length, uint32_t timeout_ms) override {
        std::vector<uint8_t> record = control_transfer_request(setup, data, length, timeout_ms);
        // The driver keeps the time-out itself; the wait allows it a bound more.
        UsbResult r = ioctl(DEVREQ_CONTROL_TRANSFER, record.data(), record.size(), record.data(), record.size(),
                            Output::RECEIVED, timeout_ms + USB_REQUEST_BOUND_MS);
        r = judge_record(r, record, TRANSFER_RECORD_HEADER_SIZE);
        if (r.ok() && (setup.request_type & USB_DIRECTION_IN)) {
            r.count = std::min(r.count, length);
            std::memcpy(data, record.data() + TRANSFER_RECORD_HEADER_SIZE, r.count);
        }
        return r;
    }

    UsbResult endpoint_transfer(uint8_t endpoint, UsbTransferMode mode, uint8_t* data, size_t length,
                                uint32_t timeout_ms) override {
        if (gone_) return UsbResult::failed(UsbStatus::DEVICE_GONE);
        if (handle_ == INVALID_HANDLE_VALUE) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        bool in = (endpoint & USB_DIRECTION_IN) != 0;
        std::vector<uint8_t> record = mode == UsbTransferMode::DIRECT
                                          ? direct_transfer_request(endpoint)
                                          : buffered_transfer_request(endpoint, in ? nullptr : data, length);
        UsbResult r;
        if (mode == UsbTransferMode::DIRECT) {
            // The record goes in alone; the data travel in the output buffer, either way.
            r = ioctl(DEVREQ_DIRECT_TRANSFER, record.data(), record.size(), data, length,
                      in ? Output::RECEIVED : Output::SUPPLIED, timeout_ms, [&] { abort_pipe(endpoint); });
        } else {
            r = ioctl(DEVREQ_BUFFERED_TRANSFER, record.data(), record.size(), record.data(), record.size(),
                      Output::RECEIVED, timeout_ms, [&] { abort_pipe(endpoint); });
        }
        r = judge_record(r, record, mode == UsbTransferMode::DIRECT ? 0 : TRANSFER_RECORD_HEADER_SIZE);
        if (r.ok() && in && mode == UsbTransferMode::BUFFERED) {
            r.count = std::min(r.count, length);
            std::memcpy(data, record.data() + TRANSFER_RECORD_HEADER_SIZE, r.count);
        }
        return r;
    }

    UsbResult abort_pipe(uint8_t endpoint) override {
        return ioctl(DEVREQ_ABORT_PIPE, &endpoint, 1, nullptr, 0, Output::RECEIVED, USB_REQUEST_BOUND_MS);
    }

    UsbDriver driver_;
    std::string path_;
    HANDLE handle_;
    bool gone_ = false;
};
}  // namespace

UsbListStatus NativePlatform::usb_list(UsbInterfaceClass cls, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    if (!usb_allowed()) return UsbListStatus::NO_USB;
    const GUID& guid = class_guid(cls);
    HDEVINFO set = api.SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return UsbListStatus::NO_LIST;

    if (cls == UsbInterfaceClass::GENERIC) {
        // The generic driver's devices are counted by their interfaces.
        for (DWORD i = 0; i < MAX_LISTED_INTERFACES; ++i) {
            SP_DEVICE_INTERFACE_DATA iface{};
            iface.cbSize = sizeof iface;
            if (!api.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &iface)) {
                if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
                devices.push_back({});  // a number skipped: listed without a path
                continue;
            }
            SP_DEVINFO_DATA info{};
            info.cbSize = sizeof info;
            UsbDeviceRecord r;
            r.path = interface_path(set, iface, &info);
            if (!r.path.empty()) {
                r.hardware_id = hardware_id(set, info);
                r.bus_number = dword_property(set, info, SPDRP_BUSNUMBER);
                r.address = dword_property(set, info, SPDRP_ADDRESS);
            }
            devices.push_back(std::move(r));
        }
    } else {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        for (DWORD i = 0; api.SetupDiEnumDeviceInfo(set, i, &info); ++i) {
            UsbDeviceRecord r;
            r.hardware_id = hardware_id(set, info);
            SP_DEVICE_INTERFACE_DATA iface{};
            iface.cbSize = sizeof iface;
            if (api.SetupDiEnumDeviceInterfaces(set, &info, &guid, 0, &iface))
                r.path = interface_path(set, iface, nullptr);
            r.bus_number = dword_property(set, info, SPDRP_BUSNUMBER);
            r.address = dword_property(set, info, SPDRP_ADDRESS);
            devices.push_back(std::move(r));
        }
    }
    api.SetupDiDestroyDeviceInfoList(set);
    return UsbListStatus::LISTED;
}

UsbOpenResult NativePlatform::usb_open(UsbDriver driver, const std::string& path) {
    if (!usb_allowed()) return {UsbStatus::NOT_SERVED, nullptr, {}};
    HANDLE h = open_path(path);
    if (h == INVALID_HANDLE_VALUE) {
        UsbResult r = failure(GetLastError());
        return {r.status == UsbStatus::OK ? UsbStatus::REQUEST_FAILED : r.status, nullptr, {}};
    }
    return {UsbStatus::OK, std::make_unique<Win32UsbHandle>(driver, path, h), {}};
}

bool NativePlatform::usb_ezusb_by_instance_name() {
    return true;
}
