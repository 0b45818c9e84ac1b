#include "platform/win32/win32_platform.h"

bool Win32Platform::usb_list(UsbInterfaceClass /*cls*/, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    return true;  // SetupAPI enumeration comes with the USB transport
}

std::unique_ptr<UsbHandle> Win32Platform::usb_open(const std::string& /*path*/) {
    return nullptr;
}
