#include "platform/win32/usb_win32_api.h"

Win32UsbApi win32_usb_api;
