#include "platform/win32/win32_platform.h"

UsbListStatus Win32Platform::usb_list(UsbInterfaceClass /*cls*/, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    return UsbListStatus::NO_USB;  // SetupAPI enumeration comes with the USB transport
}

UsbOpenResult Win32Platform::usb_open(UsbDriver /*driver*/, const std::string& /*path*/) {
    return {UsbStatus::NOT_SERVED, nullptr, {}};
}
