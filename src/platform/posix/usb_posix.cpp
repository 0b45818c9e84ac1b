#include "platform/native_platform.h"

UsbListStatus NativePlatform::usb_list(UsbInterfaceClass /*cls*/, std::vector<UsbDeviceRecord>& devices) {
    devices.clear();
    return UsbListStatus::NO_USB;  // the libusb backend comes with the USB transport
}

UsbOpenResult NativePlatform::usb_open(UsbDriver /*driver*/, const std::string& /*path*/) {
    return {UsbStatus::NOT_SERVED, nullptr, {}};
}

bool NativePlatform::usb_ezusb_by_instance_name() {
    return false;
}
