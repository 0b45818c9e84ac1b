#include "platform/posix/posix_platform.h"

UsbListStatus PosixPlatform::usb_list(UsbInterfaceClass /*cls*/, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    return UsbListStatus::NO_USB;  // the libusb backend comes with the USB transport
}

UsbOpenResult PosixPlatform::usb_open(UsbDriver /*driver*/, const std::string& /*path*/) {
    return {UsbStatus::NOT_SERVED, nullptr, {}};
}
