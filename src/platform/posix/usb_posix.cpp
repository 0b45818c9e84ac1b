#include "platform/posix/posix_platform.h"

bool PosixPlatform::usb_list(UsbInterfaceClass /*cls*/, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    return true;  // the libusb backend comes with the USB transport
}

std::unique_ptr<UsbHandle> PosixPlatform::usb_open(const std::string& /*path*/) {
    return nullptr;
}
