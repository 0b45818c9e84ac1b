#include "platform/native_platform.h"

bool NativePlatform::usb_list(UsbInterfaceClass /*cls*/, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    return true;  // SetupAPI enumeration comes with the USB transport
}

std::unique_ptr<UsbHandle> NativePlatform::usb_open(const std::string& /*path*/) {
    return nullptr;
}
