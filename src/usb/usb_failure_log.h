// One console line for a USB request that failed where the system's result
// does not tell it, so an operator can tell a missing driver from a unit that
// does not answer.
#pragma once

#include "platform/platform.h"

const char* usb_status_text(UsbStatus status);
// "USB request failed: <what>: <how>"
void usb_report_failure(const char* what, const UsbResult& result);
