// What the boot of the DSP unit open in usb_device can take, and whether a
// new boot must go first (boot_download_needed).
#pragma once

void check_boot_capacity();
