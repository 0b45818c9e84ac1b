// The tests need umockdev's preload library in front of libusb; a run without
// it skips (77) instead of testing the machine's real bus.
#include <gtest/gtest.h>

#include <cstdio>

#include "mock_usb_bus.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) && !MockUsbBus::wrapped()) {
        std::fprintf(stderr, "not under umockdev-wrapper: skipped\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
