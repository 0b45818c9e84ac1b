#include "platform/posix/posix_platform.h"

std::unique_ptr<SerialPort> PosixPlatform::serial_open(unsigned /*port_number*/) {
    return nullptr;  // the termios backend comes with the link
}
