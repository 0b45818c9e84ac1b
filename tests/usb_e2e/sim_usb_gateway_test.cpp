// The gateway answers a control request only when its index and data length
// are those of the driver's request, as a real unit's firmware would judge them.
#include "sim_usb_gateway.h"

#include <gtest/gtest.h>

#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint8_t CLASS_INTERFACE_IN = 0xA1;
constexpr uint8_t VENDOR_INTERFACE_IN = 0xC1;
constexpr uint8_t GET_PORT_STATUS = 1;
constexpr uint8_t STATUS_RECORD = 5;
constexpr size_t STATUS_REPLY = 31;
constexpr uint32_t WAIT_MS = 1000;
constexpr uint32_t WRITE_WAIT_MS = 500;

// The printer's handle through the system, as the utility opens it.
std::unique_ptr<UsbHandle> open_printer(SimUsbGateway& gateway) {
    gateway.follow();
    std::vector<UsbDeviceRecord> list;
    if (native_platform().usb_list(UsbInterfaceClass::PRINTER, list) != UsbListStatus::LISTED || list.size() != 1)
        return nullptr;
    return native_platform().usb_open(UsbDriver::PRINTER_CLASS, list[0].path).handle;
}

TEST(SimUsbGateway, APrinterRequestWithAnotherIndexOrLengthStalls) {
    SimUsbGateway gateway;
    gateway.with_sim([&] { gateway.bus().plug(usb_dsp_printer(gateway.clock(), KESTRAVO_DSP)); });
    gateway.follow();
    std::vector<UsbDeviceRecord> list;
    ASSERT_EQ(native_platform().usb_list(UsbInterfaceClass::GENERIC, list), UsbListStatus::LISTED);
    ASSERT_EQ(list.size(), 1u);
    UsbOpenResult opened = native_platform().usb_open(UsbDriver::GENERIC, list[0].path);
    ASSERT_NE(opened.handle, nullptr);
    UsbGenericFacet* g = opened.handle->generic();
    ASSERT_NE(g, nullptr);
    struct Case {
        uint8_t type, request;
        uint16_t index;
        size_t length;
        bool answered;
    };
    const Case cases[] = {
        {CLASS_INTERFACE_IN, GET_PORT_STATUS, 0, 1, true},
        {CLASS_INTERFACE_IN, GET_PORT_STATUS, 1, 1, false},
        {CLASS_INTERFACE_IN, GET_PORT_STATUS, 0, 2, false},
        {VENDOR_INTERFACE_IN, STATUS_RECORD, 0, STATUS_REPLY, true},
        {VENDOR_INTERFACE_IN, STATUS_RECORD, 0x100, STATUS_REPLY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.type) << " index " << c.index << " length " << c.length);
        std::vector<uint8_t> data(c.length);
        UsbResult r = g->control_transfer({c.type, c.request, 0, c.index}, data.data(), data.size(), WAIT_MS);
        EXPECT_EQ(r.ok(), c.answered);
    }
    opened.handle->close();
}

// A write the model never completes takes the program's whole time-out; a unit
// that leaves in the middle of a write is gone for the program, not stalled.
TEST(SimUsbGateway, APipeThatNeverCompletesTimesOutAndAUnitThatLeavesIsGone) {
    SimUsbGateway gateway;
    auto unit = usb_dsp_printer(gateway.clock(), KESTRAVO_DSP);
    unit->add_fault({UsbRequestKind::BULK_WRITE, UsbFaultKind::TIME_OUT, 1});
    // The second write this fault sees: the one that timed out was taken by the fault before.
    unit->add_fault({UsbRequestKind::BULK_WRITE, UsbFaultKind::LEAVES, 2});
    gateway.with_sim([&] { gateway.bus().plug(unit); });
    std::unique_ptr<UsbHandle> h = open_printer(gateway);
    ASSERT_NE(h, nullptr);
    const uint8_t byte = 0x05;
    EXPECT_EQ(h->bulk_write(&byte, 1, WRITE_WAIT_MS).status, UsbStatus::TIMED_OUT);
    EXPECT_TRUE(h->bulk_write(&byte, 1, WRITE_WAIT_MS).ok());
    EXPECT_EQ(h->bulk_write(&byte, 1, WRITE_WAIT_MS).status, UsbStatus::DEVICE_GONE);
    h->close();
    gateway.with_sim([&] { EXPECT_TRUE(gateway.bus().present().empty()); });
}

// A unit unplugged as a write is about to reach it is gone for that write; the
// writes before reached the model, and the hook saw each one's length.
TEST(SimUsbGateway, AUnitUnpluggedBeforeAWriteIsGoneForIt) {
    SimUsbGateway gateway;
    auto unit = usb_dsp_printer(gateway.clock(), KESTRAVO_DSP);
    gateway.with_sim([&] { gateway.bus().plug(unit); });
    std::vector<size_t> seen;
    gateway.before_bulk_out = [&](UsbModel& model, size_t length) {
        seen.push_back(length);
        if (seen.size() == 2) gateway.bus().unplug(model);
    };
    std::unique_ptr<UsbHandle> h = open_printer(gateway);
    ASSERT_NE(h, nullptr);
    const uint8_t bytes[] = {0x1B, 0x40, 0x0A};
    EXPECT_TRUE(h->bulk_write(bytes, 1, WRITE_WAIT_MS).ok());
    EXPECT_EQ(h->bulk_write(bytes, sizeof bytes, WRITE_WAIT_MS).status, UsbStatus::DEVICE_GONE);
    h->close();
    EXPECT_EQ(seen, (std::vector<size_t>{1, sizeof bytes}));
    gateway.with_sim([&] { EXPECT_EQ(unit->count(UsbRequestKind::BULK_WRITE), 1u); });
}
}  // namespace
