/*
 * Sends requests through the facet a handle offers: port status and status record through the
 * printer class one, the 8051 loader through the EZ-USB one. A null handle or a missing facet ends
 * like a refused request, in the same error value or failure note. The loader sequence is query if
 * asked for, prepare unless skipped, hold, download, release; it carries on after a failure and
 * reports only the first.
 */
#include "usb/usb_driver_requests.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "base/console.h"
#include "images/loader_images.h"
#include "platform/platform.h"
#include "platform/trace.h"
#include "usb/usb_failure_log.h"

namespace {
constexpr uint8_t STATUS_RECORD_REQUEST = 5;
constexpr size_t STATUS_REPLY_BUFFER = 64;
// The 2 bytes before the record plus its 29 make 31, well within the reply buffer.
constexpr size_t STATUS_REPLY_ASKED = 31;
constexpr size_t STATUS_RECORD_OFFSET = 2;

constexpr uint8_t FIRMWARE_LOAD_REQUEST = 0xA0;
constexpr uint8_t CPU_HOLD = 1;
constexpr uint8_t CPU_RUN = 0;
constexpr uint8_t CHIP_REQUEST = 0xA2;
constexpr uint16_t CHIP_QUERY_VALUE = 7;
constexpr uint16_t CHIP_PREPARE_VALUE = 0x2000;
constexpr uint8_t CHIP_ANSWER_FX = 4;
constexpr uint8_t DEVICE_TO_HOST = 1;
constexpr uint8_t HOST_TO_DEVICE = 0;
constexpr uint8_t VENDOR_TYPE = 2;
constexpr uint8_t DEVICE_RECIPIENT = 0;
constexpr size_t PREPARE_DATA_LENGTH = 2;

UsbResult not_served() {
    return UsbResult::failed(UsbStatus::NOT_SERVED);
}

// The first failure of one load, and only that one, reaches the log.
class FailureNote {
public:
    void check(const char* what, const UsbResult& r) {
        // A success leaves noted_ alone, so a failure in a later step can still be the first.
        if (r.ok() || noted_) return;
        noted_ = true;
        usb_report_failure(what, r);
    }

private:
    bool noted_ = false;
};

// Writes one byte into the chip through the firmware load request: value carries the CPUCS
// address, data the state, 1 to hold the 8051 and 0 to let it run.
UsbResult set_cpu(UsbEzusbFacet* ezusb, uint16_t cpucs, uint8_t state) {
    if (!ezusb) return not_served();
    EzusbVendorRequest r;
    r.request = FIRMWARE_LOAD_REQUEST;
    r.value = cpucs;
    r.index = 0;
    r.length = 1;
    r.direction = HOST_TO_DEVICE;
    r.data = state;
    return ezusb->vendor_request(r, USB_CONTROL_TIMEOUT_MS);
}

UsbResult chip_request(UsbEzusbFacet* ezusb, uint8_t direction, uint16_t value, uint8_t* data, size_t length) {
    if (!ezusb) return not_served();
    EzusbVendorOrClassRequest r;
    r.direction = direction;
    r.type = VENDOR_TYPE;
    r.recipient = DEVICE_RECIPIENT;
    r.request = CHIP_REQUEST;
    r.value = value;
    r.index = 0;
    return ezusb->vendor_or_class_request(r, data, length, USB_CONTROL_TIMEOUT_MS);
}

std::span<const uint8_t> loader_image(int choice) {
    switch (choice) {
        case LOADER_FX: return LOADER_IMAGE_FX;
        case LOADER_EZUSB_VORNE: return LOADER_IMAGE_EZUSB_VORNE;
        case LOADER_FX1: return LOADER_IMAGE_FX1;
        // Any unlisted choice gets the EZ-USB image. LOADER_ASK_DEVICE has no image of its own and
        // must be resolved before the call.
        default: return LOADER_IMAGE_EZUSB;
    }
}
}  // namespace

uint8_t usb_get_port_status(UsbHandle* handle) {
    UsbPrinterClassFacet* printer = handle ? handle->printer_class() : nullptr;
    uint8_t status = 0;
    if (!printer || !printer->port_status(status, USB_CONTROL_TIMEOUT_MS).ok()) return PORT_STATUS_FAILED;
    return status;
}

int usb_get_status_record(UsbHandle* handle, char* buffer) {
    // Zero-filled, so a reply shorter than asked leaves zeros in the record instead of stray stack
    // bytes.
    uint8_t reply[STATUS_REPLY_BUFFER] = {};
    UsbPrinterClassFacet* printer = handle ? handle->printer_class() : nullptr;
    if (printer &&
        printer->vendor_get_command(STATUS_RECORD_REQUEST, 0, reply, STATUS_REPLY_ASKED, USB_CONTROL_TIMEOUT_MS).ok()) {
        // Copies 29 bytes without a terminating zero; the error text below takes 30 with its zero,
        // so the buffer must have room for that.
        std::memcpy(buffer, reply + STATUS_RECORD_OFFSET, STATUS_RECORD_LENGTH);
        return 0;
    }
    std::memcpy(buffer, STATUS_RECORD_ERROR, sizeof STATUS_RECORD_ERROR);
    return -1;
}

int ezusb_load_firmware(UsbHandle* handle, bool skip_prepare, int choice) {
    UsbEzusbFacet* ezusb = handle ? handle->ezusb() : nullptr;
    FailureNote note;
    std::vector<uint8_t> image(FX2_CODE_MEMORY, 0);

    if (choice == LOADER_ASK_DEVICE) {
        trace_note(TraceNote::COMMAND, "chip query");
        // The image's first byte doubles as the one-byte answer: 4 picks LOADER_FX, anything else
        // LOADER_EZUSB. It is cleared again before the loader is copied in.
        UsbResult asked = chip_request(ezusb, DEVICE_TO_HOST, CHIP_QUERY_VALUE, image.data(), 1);
        // A failed query leaves the byte 0: the EZ-USB loader.
        choice = asked.ok() && image[0] == CHIP_ANSWER_FX ? LOADER_FX : LOADER_EZUSB;
        image[0] = 0;
    }
    // Follows the query, since it needs the final choice. Only LOADER_FX1 gets 16384 bytes and
    // CPUCS at 0xE600; LOADER_FX shares 6976 bytes and 0x7F92 with the rest.
    size_t length = choice == LOADER_FX1 ? FX2_CODE_MEMORY : EZUSB_CODE_MEMORY;
    uint16_t cpucs = choice == LOADER_FX1 ? CPUCS_FX1 : CPUCS_EZUSB;
    std::span<const uint8_t> loader = loader_image(choice);
    // A loader larger than length is cut; behind a smaller one the zeros remain and are downloaded
    // with it.
    std::copy_n(loader.begin(), std::min(loader.size(), length), image.begin());

    if (!skip_prepare) {
        uint8_t zeros[PREPARE_DATA_LENGTH] = {};
        trace_note(TraceNote::COMMAND, "chip prepare");
        note.check("chip prepare (0xA2, 0x2000)",
                   chip_request(ezusb, HOST_TO_DEVICE, CHIP_PREPARE_VALUE, zeros, sizeof zeros));
    }
    trace_note(TraceNote::COMMAND, "8051 hold");
    // The hold must precede the download, because the 8051 runs from the memory being overwritten;
    // the release comes last so that it starts on the complete loader.
    note.check("8051 hold (CPUCS)", set_cpu(ezusb, cpucs, CPU_HOLD));
    trace_note(TraceNote::COMMAND, "loader download");
    note.check("loader write into the chip's memory",
               ezusb ? ezusb->anchor_download(0, image.data(), length, LOADER_DOWNLOAD_TIMEOUT_MS) : not_served());
    trace_note(TraceNote::COMMAND, "8051 release");
    note.check("8051 release (CPUCS)", set_cpu(ezusb, cpucs, CPU_RUN));
    if (loader_image_is_placeholder(loader)) con_printf("%s", PLACEHOLDER_LOADER_LINE);
    return 0;
}
