#include "platform/win32/win32_platform.h"

std::unique_ptr<SerialPort> Win32Platform::serial_open(unsigned /*port_number*/) {
    return nullptr;  // the COM port backend comes with the link
}
