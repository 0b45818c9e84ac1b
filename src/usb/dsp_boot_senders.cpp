#include "usb/dsp_boot_senders.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/console.h"
#include "images/dsp_boot_image.h"
#include "images/loader_images.h"
#include "platform/platform.h"
#include "platform/trace.h"
#include "usb/unit_kinds.h"
#include "usb/usb_device_object.h"
#include "usb/usb_failure_log.h"

namespace {
constexpr uint32_t EZUSB_BOOT_PIPE = 0;

struct FileCloser {
    // unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_boot_file() {
    return File(std::fopen(BOOT_FILE_NAME, "rb"));
}

// The built-in boot goes to the DSP's RAM, which a power cycle clears, so a
// stand-in may go too; the operator is told.
void say_if_placeholder() {
    if (dsp_boot_image_is_placeholder()) con_printf("%s", PLACEHOLDER_LOADER_LINE);
}

bool is_ti_dsp_in_core(const UsbDevice& device) {
    return device.vendor() == TI_CORE_KIND.vendor && device.product() == TI_CORE_KIND.product;
}

// One piece on the EZ-USB pipe; a refusal is named in the log.
bool send_piece(UsbEzusbFacet* ezusb, const uint8_t* data, size_t length) {
    trace_note(TraceNote::COMMAND, "DSP boot piece");
    // Without an EZ-USB facet, as with a null handle, the piece counts as failed and is logged
    // like a refused write.
    UsbResult r = ezusb ? ezusb->bulk_write_on_pipe(EZUSB_BOOT_PIPE, data, length, EZUSB_BOOT_PIECE_TIMEOUT_MS)
                        : UsbResult::failed(UsbStatus::NOT_SERVED);
    if (r.ok()) return true;
    usb_report_failure("DSP boot piece on the EZ-USB pipe", r);
    return false;
}
}  // namespace

int dsp_send_boot() {
    return dsp_send_boot_outcome() == DspBootOutcome::FAILED ? 0 : 1;
}

DspBootOutcome dsp_send_boot_outcome() {
    UsbDevice device(UsbInterfaceClass::GENERIC, true);
    uint8_t n = device.device_count();
    bool found = is_ti_dsp_in_core(device);
    // The device is tested as constructed first, then indices 1 to n - 1 are opened in turn. The
    // loop stops at the first match, which leaves device on the DSP for the transfer.
    for (uint8_t i = 1; !found && i < n; ++i) {
        device.open(i);
        found = is_ti_dsp_in_core(device);
    }
    DspBootOutcome result = DspBootOutcome::NO_DSP;
    // A DSP without a bulk OUT endpoint also ends as NO_DSP.
    UsbEndpoint* out = found ? device.bulk_out : nullptr;
    if (out) {
        out->timeout_ms = DSP_BOOT_TRANSFER_TIMEOUT_MS;
        std::vector<uint8_t> boot;
        bool send = true;
        if (File f = open_boot_file()) {
            boot.resize(DSP_BOOT_FILE_MAX);
            // Cut down to the bytes actually read. An empty boot.bix sends nothing and does not
            // fall back to the built-in image, so the result stays NOTHING_TO_SEND.
            boot.resize(std::fread(boot.data(), 1, boot.size(), f.get()));
            send = !boot.empty();
        } else {
            boot.assign(DSP_BOOT_IMAGE.begin(), DSP_BOOT_IMAGE.end());
            say_if_placeholder();
        }
        result = DspBootOutcome::NOTHING_TO_SEND;
        if (send) {
            uint32_t length = static_cast<uint32_t>(boot.size());
            trace_note(TraceNote::COMMAND, "DSP boot image");
            if (out->transfer(boot.data(), length)) {
                result = DspBootOutcome::SENT;
            } else {
                usb_report_failure("DSP boot transfer on the generic driver",
                                   UsbResult::failed(out->last_status, out->last_error));
                result = DspBootOutcome::FAILED;
            }
        }
    }
    // Every outcome passes here. The endpoint's last status has been logged by now, before the
    // device is closed.
    device.close_reporting();
    return result;
}

int ezusb_send_boot_file(UsbHandle* handle) {
    UsbEzusbFacet* ezusb = handle ? handle->ezusb() : nullptr;
    int result;
    if (File f = open_boot_file()) {
        // Every piece goes, the short last one too: a boot without its tail is a corrupted boot.
        uint8_t piece[EZUSB_BOOT_PIECE];
        size_t got;
        // A file of 150 bytes goes as 64, 64 and 22.
        while ((got = std::fread(piece, 1, sizeof piece, f.get())) > 0) {
            if (!send_piece(ezusb, piece, got)) break;
        }
        result = 0;
    } else {
        say_if_placeholder();
        // Holds unless a piece is refused; the pieces after a refused one are not sent.
        result = 1;
        for (size_t at = 0; at < DSP_BOOT_IMAGE.size(); at += EZUSB_BOOT_PIECE) {
            size_t length = std::min(EZUSB_BOOT_PIECE, DSP_BOOT_IMAGE.size() - at);
            if (!send_piece(ezusb, DSP_BOOT_IMAGE.data() + at, length)) {
                result = 0;
                break;
            }
        }
    }
    // The wait follows a refused piece too, not just a complete boot.
    platform().sleep_ms(EZUSB_BOOT_SETTLE_MS);
    return result;
}
