// Runs the Win32 USB backend under wine: every interface class lists, and an
// open of a path that names no device fails as gone, without a hang.
#include <cstdio>

#include "platform/platform.h"

namespace {
const char* class_name(UsbInterfaceClass cls) {
    switch (cls) {
        case UsbInterfaceClass::PRINTER: return "printer";
        case UsbInterfaceClass::DEVICE: return "device";
        case UsbInterfaceClass::GENERIC: return "generic";
    }
    return "?";
}
}  // namespace

int main() {
    Platform& p = native_platform();
    int failures = 0;
    for (UsbInterfaceClass cls : {UsbInterfaceClass::PRINTER, UsbInterfaceClass::DEVICE, UsbInterfaceClass::GENERIC}) {
        std::vector<UsbDeviceRecord> devices;
        UsbListStatus status = p.usb_list(cls, devices);
        std::printf("%s: %s, %zu devices\n", class_name(cls), status == UsbListStatus::LISTED ? "listed" : "no list",
                    devices.size());
        if (status != UsbListStatus::LISTED) ++failures;
    }
    for (UsbDriver driver : {UsbDriver::PRINTER_CLASS, UsbDriver::EZUSB, UsbDriver::GENERIC}) {
        UsbOpenResult opened = p.usb_open(driver, "\\\\.\\Ezusb-9");
        std::printf("open of a missing device: %s\n", opened.handle ? "opened" : "refused");
        if (opened.handle || opened.status == UsbStatus::OK) ++failures;
    }
    std::printf(failures ? "USB PROBE FAILED\n" : "USB PROBE DONE\n");
    return failures ? 1 : 0;
}
