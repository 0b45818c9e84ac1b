/*
 * Turns the outcome of a USB request into one console line. The status becomes a fixed phrase, and
 * the system's error number is added only when the result carries a nonzero one.
 */
#include "usb/usb_failure_log.h"

#include "base/console.h"

const char* usb_status_text(UsbStatus status) {
    switch (status) {
        case UsbStatus::OK: return "done";
        case UsbStatus::TIMED_OUT: return "no answer in time";
        case UsbStatus::DEVICE_GONE: return "the device has left the bus";
        case UsbStatus::NOT_SERVED: return "not served by this device's driver";
        case UsbStatus::NO_ACCESS: return "access refused by the system";
        case UsbStatus::REQUEST_FAILED: break;
    }
    // REQUEST_FAILED and a value outside the listed cases both end here, so the caller gets a
    // printable string for every status.
    return "refused by the device";
}

void usb_report_failure(const char* what, const UsbResult& result) {
    if (result.os_error != 0) {
        con_printf("USB request failed: %s: %s (system error %lu)\n", what, usb_status_text(result.status),
                   static_cast<unsigned long>(result.os_error));
    } else {
        con_printf("USB request failed: %s: %s\n", what, usb_status_text(result.status));
    }
}
