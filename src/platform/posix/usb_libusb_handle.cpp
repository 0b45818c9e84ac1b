// An open USB device over libusb: the data pipes and each driver's requests
// carried as the bulk and control transfers the Windows drivers would make.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/native_platform.h"
#include "platform/posix/usb_libusb.h"

namespace {
constexpr uint8_t GET_PORT_STATUS = 1;
constexpr uint8_t REQUEST_TYPE_CLASS_INTERFACE_IN = 0xA1;
constexpr uint8_t REQUEST_TYPE_VENDOR_INTERFACE_IN = 0xC1;
constexpr uint8_t REQUEST_TYPE_VENDOR_DEVICE_OUT = 0x40;
constexpr uint8_t FIRMWARE_LOAD_REQUEST = 0xA0;
// Upper bound on one firmware control transfer: anchor_download cuts an image of 10000 bytes into
// pieces of 4096, 4096 and 1808.
constexpr size_t ANCHOR_PIECE = 4096;
constexpr size_t ADDRESS_SPACE = 0x10000;
// The length field of a USB setup packet has 16 bits, so control() refuses more than this instead
// of letting the cast cut it down.
constexpr uint16_t CONTROL_LENGTH_MAX = 0xFFFF;
constexpr unsigned DIRECTION_SHIFT = 7;
constexpr unsigned TYPE_SHIFT = 5;
constexpr uint8_t RECIPIENT_MASK = 0x1F;
constexpr uint8_t TYPE_MASK = 0x03;
// Both versions are reported as the first driver that moves data straight
// from the caller's buffer, which is what a libusb transfer does.
constexpr uint32_t DIRECT_TRANSFER_DRIVER_VERSION = 0x01050500;
// usb_interfaces_of keeps only the endpoints of alternate setting 0, and nothing in this class
// selects another one.
constexpr uint8_t ALTERNATE_SETTING_USED = 0;

constexpr long US_PER_MS = 1000;

void LIBUSB_CALL on_transfer_done(libusb_transfer* t) {
    *static_cast<int*>(t->user_data) = 1;
}

// A finished transfer's status as the synchronous calls report it; one
// cancelled for an interruption counts as timed out.
int transfer_result(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
        case LIBUSB_TRANSFER_TIMED_OUT:
        case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
        default: return LIBUSB_ERROR_IO;
    }
}

// libusb errors are negative, and the sign is dropped for the caller: LIBUSB_ERROR_TIMEOUT (-7)
// becomes TIMED_OUT with os_error 7. The count is kept on failure too, so a transfer that timed
// out can still report the bytes it moved.
UsbResult moved(int libusb_result, size_t count) {
    UsbStatus s = usb_status_of(libusb_result);
    return {s, count, s == UsbStatus::OK ? 0u : static_cast<uint32_t>(-libusb_result)};
}

class LibusbHandle final : public UsbHandle, UsbPrinterClassFacet, UsbEzusbFacet, UsbGenericFacet {
public:
    // Takes over the opened handle. A data_interface of -1 means there is none, which only the
    // GENERIC driver may pass; for the others the number must be present in interfaces, since
    // data_ is dereferenced here and later without a check.
    LibusbHandle(UsbDriver driver, libusb_device_handle* handle, std::string path,
                 std::vector<UsbInterfaceInfo> interfaces, int data_interface)
        : driver_(driver), handle_(handle), path_(std::move(path)), interfaces_(std::move(interfaces)) {
        if (data_interface >= 0) {
            // The search must run on the member: the parameter has been moved from by now, and
            // data_ has to point at an element that lives as long as this object.
            data_ = usb_interface_numbered(interfaces_, static_cast<uint8_t>(data_interface));
            // The driver that opened the handle already claimed its interface.
            if (driver_ != UsbDriver::GENERIC) claimed_.push_back(data_->number);
        }
    }
    // A handle the caller has already closed is null by now, which makes this second close() do
    // nothing.
    ~LibusbHandle() override { close(); }

    UsbDriver driver() const override { return driver_; }

    // Releases come before libusb_close because they need the open handle; where automatic
    // detaching was switched on, releasing is also what gives the interface back to the kernel
    // driver. A failed release does not stop the others, and the last failure is the one reported.
    // The handle is closed in either case.
    UsbResult close() override {
        if (!handle_) return UsbResult::done(0);
        UsbResult result = UsbResult::done(0);
        for (uint8_t number : claimed_) {
            int r = libusb_release_interface(handle_, number);
            // A device that has left has let go of everything already.
            if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NO_DEVICE && r != LIBUSB_ERROR_NOT_FOUND) {
                result = moved(r, 0);
            }
        }
        libusb_close(handle_);
        handle_ = nullptr;
        return result;
    }

    // Reads from the first bulk IN endpoint of the data interface. Under the GENERIC driver the
    // first transfer claims the interface; the other drivers find it in claimed_ already.
    UsbResult bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) override {
        const UsbEndpointInfo* in = data_ ? data_->first(LIBUSB_TRANSFER_TYPE_BULK, true) : nullptr;
        if (!in) return UsbResult::failed(UsbStatus::NOT_SERVED);
        if (UsbResult held = hold_interface(data_->number); !held.ok()) return held;
        return read_endpoint(*in, buffer, length, timeout_ms);
    }

    UsbResult bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) override {
        const UsbEndpointInfo* out = data_ ? data_->first(LIBUSB_TRANSFER_TYPE_BULK, false) : nullptr;
        if (!out) return UsbResult::failed(UsbStatus::NOT_SERVED);
        if (UsbResult held = hold_interface(data_->number); !held.ok()) return held;
        return write_endpoint(*out, buffer, length, timeout_ms);
    }

    UsbPrinterClassFacet* printer_class() override { return driver_ == UsbDriver::PRINTER_CLASS ? this : nullptr; }
    UsbEzusbFacet* ezusb() override { return driver_ == UsbDriver::EZUSB ? this : nullptr; }
    UsbGenericFacet* generic() override { return driver_ == UsbDriver::GENERIC ? this : nullptr; }

    // ---- printer class driver ----
    UsbResult port_status(uint8_t& status, uint32_t timeout_ms) override {
        // The answer lands in a local, so the caller's status stays unchanged unless exactly one
        // byte arrived. A transfer that succeeds with no data counts as a failed request.
        uint8_t byte = 0;
        UsbResult r =
            control({REQUEST_TYPE_CLASS_INTERFACE_IN, GET_PORT_STATUS, 0, data_->number}, &byte, 1, timeout_ms);
        if (r.ok() && r.count != 1) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        if (r.ok()) status = byte;
        return r;
    }

    // The index field carries the interface number. A reply shorter than length is still a
    // success; the result's count tells how much of reply is filled.
    UsbResult vendor_get_command(uint8_t request, uint16_t value, uint8_t* reply, size_t length,
                                 uint32_t timeout_ms) override {
        return control({REQUEST_TYPE_VENDOR_INTERFACE_IN, request, value, data_->number}, reply, length, timeout_ms);
    }

    // ---- EZ-USB driver ----
    UsbResult vendor_request(const EzusbVendorRequest& request, uint32_t timeout_ms) override {
        uint8_t type =
            static_cast<uint8_t>(REQUEST_TYPE_VENDOR_DEVICE_OUT | (request.direction ? USB_DIRECTION_IN : 0));
        if (!request.direction) {
            // The record carries one data byte: a longer host-to-device stage has nothing to send.
            if (request.length > 1) return UsbResult::failed(UsbStatus::NOT_SERVED);
            // A mutable copy, since the request is const while control() takes one buffer type for
            // both directions. With length 0 the pointer is passed but no data stage follows.
            uint8_t byte = request.data;
            return control({type, request.request, request.value, request.index}, &byte, request.length, timeout_ms);
        }
        std::vector<uint8_t> answer(request.length);
        return control({type, request.request, request.value, request.index}, answer.data(), answer.size(), timeout_ms);
    }

    UsbResult vendor_or_class_request(const EzusbVendorOrClassRequest& request, uint8_t* data, size_t length,
                                      uint32_t timeout_ms) override {
        // Builds the request type byte: direction in bit 7, type in bits 5 and 6, recipient in
        // bits 0 to 4. Direction 1, type 1 and recipient 1 give 0x80 | 0x20 | 0x01 = 0xA1. The
        // masks keep an oversized type or recipient from spilling into its neighbours.
        uint8_t type =
            static_cast<uint8_t>((request.direction ? 1u : 0u) << DIRECTION_SHIFT |
                                 (request.type & TYPE_MASK) << TYPE_SHIFT | (request.recipient & RECIPIENT_MASK));
        return control({type, request.request, request.value, request.index}, data, length, timeout_ms);
    }

    UsbResult anchor_download(uint16_t address, const uint8_t* data, size_t length, uint32_t timeout_ms) override {
        // The chip's memory ends at 64 KiB; an image that does not fit is not written at all.
        if (length > ADDRESS_SPACE - address) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        // The time-out bounds the whole write: each piece gets what the ones before it left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        size_t written = 0;
        while (written < length) {
            // Rounded up, so that 0.4 ms left still gives the piece 1 ms instead of ending the
            // download early. A timeout_ms of 0 leaves nothing for the first piece, and a
            // non-empty image then ends as TIMED_OUT with 0 bytes written.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {UsbStatus::TIMED_OUT, written, 0};
            size_t piece = std::min(ANCHOR_PIECE, length - written);
            // The sum fits 16 bits because of the size check at the top: address 0xF000 with
            // 0x1000 bytes just passes, and its last byte goes to 0xFFFF.
            UsbSetup setup{REQUEST_TYPE_VENDOR_DEVICE_OUT, FIRMWARE_LOAD_REQUEST,
                           static_cast<uint16_t>(address + written), 0};
            UsbResult r =
                control(setup, const_cast<uint8_t*>(data + written), piece, static_cast<uint32_t>(left.count()));
            // On an error, only the pieces completed before this one are counted; a short piece,
            // below, adds the bytes it did move.
            if (!r.ok()) return {r.status, written, r.os_error};
            if (r.count != piece) return {UsbStatus::REQUEST_FAILED, written + r.count, 0};
            written += piece;
        }
        return UsbResult::done(written);
    }

    UsbResult bulk_write_on_pipe(uint32_t pipe, const uint8_t* data, size_t length, uint32_t timeout_ms) override {
        // A pipe is a zero-based position in the descriptor order of the data interface, not an
        // endpoint address: with endpoints 0x81 and 0x02, pipe 1 is 0x02. No claim is needed, as
        // this facet exists only for the driver whose interface was claimed at open.
        const UsbEndpointInfo* e = pipe < data_->endpoints.size() ? &data_->endpoints[pipe] : nullptr;
        if (!e || e->is_in() || e->transfer_type() != LIBUSB_TRANSFER_TYPE_BULK) {
            return UsbResult::failed(UsbStatus::NOT_SERVED);
        }
        return write_endpoint(*e, data, length, timeout_ms);
    }

    // ---- generic driver ----
    UsbResult driver_version(uint32_t& version) override { return report(version, DIRECT_TRANSFER_DRIVER_VERSION); }
    UsbResult usbdi_version(uint32_t& version) override { return report(version, DIRECT_TRANSFER_DRIVER_VERSION); }
    UsbResult alt_setting(uint8_t& setting) override { return report(setting, ALTERNATE_SETTING_USED); }

    UsbResult device_address(uint8_t& address) override {
        return report(address, libusb_get_device_address(libusb_get_device(handle_)));
    }

    UsbResult device_name(char* name, size_t length) override { return give_path(name, length); }
    UsbResult friendly_name(char* name, size_t length) override { return give_path(name, length); }

    UsbResult control_transfer(const UsbSetup& setup, uint8_t* data, size_t length, uint32_t timeout_ms) override {
        return control(setup, data, length, timeout_ms);
    }

    UsbResult endpoint_transfer(uint8_t endpoint, UsbTransferMode /*mode*/, uint8_t* data, size_t length,
                                uint32_t timeout_ms) override {
        const UsbInterfaceInfo* holder = nullptr;
        // All interfaces are searched, not just the data interface, so the claim below must be for
        // the one that holds the endpoint.
        const UsbEndpointInfo* e = find_endpoint(endpoint, holder);
        if (!e ||
            (e->transfer_type() != LIBUSB_TRANSFER_TYPE_BULK && e->transfer_type() != LIBUSB_TRANSFER_TYPE_INTERRUPT)) {
            return UsbResult::failed(UsbStatus::NOT_SERVED);
        }
        if (UsbResult held = hold_interface(holder->number); !held.ok()) return held;
        // The direction comes from the endpoint address, so the same data pointer is filled for an
        // IN endpoint and sent for an OUT one.
        return e->is_in() ? read_endpoint(*e, data, length, timeout_ms) : write_endpoint(*e, data, length, timeout_ms);
    }

    // Every transfer here has ended (or was cancelled by libusb) before it
    // returned, so nothing is ever left pending on a pipe.
    UsbResult abort_pipe(uint8_t endpoint) override {
        const UsbInterfaceInfo* holder = nullptr;
        if (!find_endpoint(endpoint, holder)) return UsbResult::failed(UsbStatus::NOT_SERVED);
        return usable();
    }

private:
    // Once the device has left, the handle stays useless, also after a device
    // comes back in the same place: that one is a new open.
    UsbResult usable() const {
        if (!handle_) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        if (gone_) return UsbResult::failed(UsbStatus::DEVICE_GONE);
        return UsbResult::done(0);
    }

    UsbResult settle(int libusb_result, size_t count) {
        // Sets the flag that usable() tests, so later requests answer DEVICE_GONE without calling
        // libusb.
        if (libusb_result == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
        return moved(libusb_result, count);
    }

    UsbResult control(const UsbSetup& setup, uint8_t* data, size_t length, uint32_t timeout_ms) {
        if (UsbResult u = usable(); !u.ok()) return u;
        if (length > CONTROL_LENGTH_MAX) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        int r = libusb_control_transfer(handle_, setup.request_type, setup.request, setup.value, setup.index, data,
                                        static_cast<uint16_t>(length), usb_bounded_ms(timeout_ms));
        // A control transfer returns its byte count and its error in the same number; a negative
        // one counts as 0 bytes moved.
        return settle(r, r > 0 ? static_cast<size_t>(r) : 0);
    }

    int transfer(const UsbEndpointInfo& e, uint8_t* data, size_t length, int& moved_bytes, uint32_t timeout_ms) {
        moved_bytes = 0;
        int n = static_cast<int>(length);
        unsigned ms = usb_bounded_ms(timeout_ms);
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t) return LIBUSB_ERROR_NO_MEM;
        int completed = 0;
        if (e.transfer_type() == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
            libusb_fill_interrupt_transfer(t, handle_, e.address, data, n, on_transfer_done, &completed, ms);
        } else {
            libusb_fill_bulk_transfer(t, handle_, e.address, data, n, on_transfer_done, &completed, ms);
        }
        int r = libusb_submit_transfer(t);
        if (r != LIBUSB_SUCCESS) {
            libusb_free_transfer(t);
            return r;
        }
        // The synchronous calls of libusb would wait out the whole time-out
        // through any signal; this wait also ends when the run is interrupted.
        bool cancelled = false;
        while (!completed) {
            if (!cancelled && interruption_pending()) cancelled = libusb_cancel_transfer(t) == LIBUSB_SUCCESS;
            timeval slice{0, static_cast<suseconds_t>(INTERRUPT_LATENCY_MS * US_PER_MS)};
            int handled = libusb_handle_events_timeout_completed(usb_context(), &slice, &completed);
            // The transfer must have ended before its buffer is given back.
            if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED && !cancelled) {
                cancelled = libusb_cancel_transfer(t) == LIBUSB_SUCCESS;
            }
        }
        moved_bytes = t->actual_length;
        r = transfer_result(t->status);
        libusb_free_transfer(t);
        return r;
    }

    // A read asks for whole packets, so an answer longer than length lands
    // in the spare room instead of overflowing; only length bytes are given.
    UsbResult read_endpoint(const UsbEndpointInfo& e, uint8_t* buffer, size_t length, uint32_t timeout_ms) {
        if (UsbResult u = usable(); !u.ok()) return u;
        if (length == 0) return UsbResult::done(0);
        // An endpoint that declares a packet size of 0 is treated as 1, which avoids dividing by
        // zero below.
        size_t packet = e.max_packet ? e.max_packet : 1;
        // Rounds up to whole packets: 100 bytes with packets of 64 become 163 / 64 * 64 = 128 and
        // go through the spare room, while 128 stays 128 and lands straight in the caller's
        // buffer.
        size_t whole = (length + packet - 1) / packet * packet;
        if (whole > INT_MAX) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        std::vector<uint8_t> room;
        uint8_t* landing = buffer;
        if (whole != length) {
            room.resize(whole);
            landing = room.data();
        }
        int got = 0;
        int r = transfer(e, landing, whole, got, timeout_ms);
        // If 120 bytes arrive for a length of 100, the caller gets 100 and the other 20 are
        // dropped. Bytes that came before a time-out are handed over as well.
        size_t given = std::min(static_cast<size_t>(std::max(got, 0)), length);
        if (landing != buffer) std::memcpy(buffer, landing, given);
        return settle(r, given);
    }

    UsbResult write_endpoint(const UsbEndpointInfo& e, const uint8_t* data, size_t length, uint32_t timeout_ms) {
        if (UsbResult u = usable(); !u.ok()) return u;
        if (length > INT_MAX) return UsbResult::failed(UsbStatus::REQUEST_FAILED);
        int sent = 0;
        // libusb takes a mutable buffer for both directions; it does not write to an OUT one.
        int r = transfer(e, const_cast<uint8_t*>(data), length, sent, timeout_ms);
        return settle(r, static_cast<size_t>(std::max(sent, 0)));
    }

    UsbResult hold_interface(uint8_t number) {
        if (UsbResult u = usable(); !u.ok()) return u;
        if (std::find(claimed_.begin(), claimed_.end(), number) != claimed_.end()) return UsbResult::done(0);
        int r = libusb_claim_interface(handle_, number);
        // Recorded only on success, so close() releases nothing that was not claimed and a failed
        // claim is tried again by the next transfer.
        if (r == LIBUSB_SUCCESS) claimed_.push_back(number);
        return settle(r, 0);
    }

    // Sets holder only on a match. Both pointers refer into interfaces_ and stay good as long as
    // it is not changed.
    const UsbEndpointInfo* find_endpoint(uint8_t address, const UsbInterfaceInfo*& holder) const {
        for (const UsbInterfaceInfo& i : interfaces_) {
            for (const UsbEndpointInfo& e : i.endpoints) {
                if (e.address == address) {
                    holder = &i;
                    return &e;
                }
            }
        }
        return nullptr;
    }

    // Leaves out untouched when the handle is unusable; on success the count is the size of the
    // value, such as 4 for a uint32_t.
    template <typename T, typename V>
    UsbResult report(T& out, V value) {
        if (UsbResult u = usable(); !u.ok()) return u;
        out = static_cast<T>(value);
        return UsbResult::done(sizeof(T));
    }

    // The count includes the terminating zero when there is room for it: "usb:1:2.3" has 9
    // characters and gives 10 in a large buffer. In a buffer of 4 it gives "usb:", count 4,
    // without a terminator.
    UsbResult give_path(char* name, size_t length) {
        if (UsbResult u = usable(); !u.ok()) return u;
        if (length == 0) return UsbResult::done(0);
        size_t n = std::min(path_.size(), length);
        std::memcpy(name, path_.data(), n);
        if (n < length) name[n++] = '\0';
        return UsbResult::done(n);
    }

    UsbDriver driver_;
    libusb_device_handle* handle_;
    std::string path_;
    // Must not change after construction, because data_ points into it.
    std::vector<UsbInterfaceInfo> interfaces_;
    const UsbInterfaceInfo* data_ = nullptr;  // the interface the data pipes belong to
    std::vector<uint8_t> claimed_;
    bool gone_ = false;
};
}  // namespace

// Ownership of handle passes to the returned object. For a driver other than GENERIC the caller
// must have claimed data_interface beforehand, since it is recorded as held and released on close.
std::unique_ptr<UsbHandle> usb_libusb_handle(UsbDriver driver, libusb_device_handle* handle, std::string path,
                                             std::vector<UsbInterfaceInfo> interfaces, int data_interface) {
    return std::make_unique<LibusbHandle>(driver, handle, std::move(path), std::move(interfaces), data_interface);
}
