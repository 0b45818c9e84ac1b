/*
 * Checks how USB devices are counted, opened and described by vendor, product and index. The
 * vendor chooses the interface class to walk, hardware ids in that class are matched by prefix,
 * and the index counts the matches in list order. Opening also picks the driver and hands back a
 * handle that the caller closes with usb_close_device. UsbWalk fills the fake list with matches
 * and near misses, while the tests on the plain fixture add their own devices.
 */
#include "usb/usb_devices.h"

#include <gtest/gtest.h>

#include "fake_usb.h"

namespace {
using Class = UsbInterfaceClass;

class UsbWalk : public FakeUsbTest {
protected:
    // The order of the add calls decides the indices the tests expect: p0 and p1 are matches 0 and
    // 1 for 0x0F0F/0x6FFF. The base SetUp runs first, so the devices are added to a fake that is
    // ready.
    void SetUp() override {
        FakeUsbTest::SetUp();
        fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_6FFF&REV_0100", "p0");
        fake.add(Class::PRINTER, "usb\\vid_0f0f&pid_6fff", "p1");
        fake.add(Class::PRINTER, "", "no-id");
        fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_6FFF&REV_0100", "");  // no interface detail
        fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_6FF", "cut-short");
        fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_FFFF&MI_00", "p2");
        fake.add(Class::DEVICE, "USB\\VID_0547&PID_2131&REV_0001", "d0");
        fake.add(Class::DEVICE, "USB\\VID_0F0F&PID_6FFF", "d1");  // same product under the device class
        fake.add(Class::DEVICE, "USB\\VID_0547&PID_2131&REV_0001", "d2");
    }
};

TEST_F(UsbWalk, CountsByCaseFreePrefixWithinTheVendorsClass) {
    struct Case {
        uint32_t vendor, product;
        int count;
    };
    // Product 0 matches on the vendor alone: p0, p1, cut-short and p2 make 4, while the entries
    // without an id or a path do not count. Wider numbers are cut to 16 bits, so 0x16FFF counts as
    // 0x6FFF.
    for (const Case& c :
         {Case{0x0F0F, 0x6FFF, 2}, Case{0x0F0F, 0, 4}, Case{0x0F0F, 0xFFFF, 1}, Case{0x10F0F, 0x16FFF, 2},
          Case{0x0547, 0x2131, 2}, Case{0x0547, 0, 2}, Case{0x0451, 0x9001, 0}, Case{0x0F0F, 0x1100, 0}}) {
        EXPECT_EQ(usb_count_devices(c.vendor, c.product), c.count) << std::hex << c.vendor << " " << c.product;
    }
}

TEST_F(UsbWalk, OpensTheIndexedMatchThroughItsVendorsDriver) {
    struct Case {
        uint32_t vendor, product;
        int index;
        const char* path;  // null: nothing opens
        UsbDriver driver;
    };
    // The last row shows that the index counts matches, not list entries: d1 stands between d0 and
    // d2 but has another vendor, so index 1 is d2.
    const Case cases[] = {
        {0x0F0F, 0x6FFF, 0, "p0", UsbDriver::PRINTER_CLASS},
        {0x0F0F, 0x6FFF, 1, "p1", UsbDriver::PRINTER_CLASS},
        {0x0F0F, 0x6FFF, 2, nullptr, {}},
        {0x0F0F, 0x6FFF, -1, nullptr, {}},
        {0x0F0F, 0xFFFF, 0, "p2", UsbDriver::PRINTER_CLASS},
        {0x0547, 0x2131, 1, "d2", UsbDriver::EZUSB},
    };
    for (const Case& c : cases) {
        fake.opens.clear();
        UsbHandle* h = usb_open_device(c.vendor, c.product, c.index);
        // Must stop the test on a mismatch, since the handle is used below without a further null
        // check.
        ASSERT_EQ(h != nullptr, c.path != nullptr) << c.index;
        if (!c.path) {
            EXPECT_TRUE(fake.opens.empty());
            continue;
        }
        ASSERT_EQ(fake.opens.size(), 1u);
        EXPECT_EQ(fake.opens[0].path, c.path);
        EXPECT_EQ(fake.opens[0].driver, c.driver);
        EXPECT_EQ(h->driver(), c.driver);
        EXPECT_EQ(usb_close_device(h), 0);
    }
}

TEST_F(UsbWalk, ProductZeroOpensNothingWithoutAWalk) {
    EXPECT_EQ(usb_open_device(0x0F0F, 0, 0), nullptr);
    EXPECT_EQ(usb_open_device(0x0F0F, 0x10000, 0), nullptr);  // cut to 16 bits it is 0
    EXPECT_EQ(fake.lists, 0u);
    EXPECT_TRUE(fake.opens.empty());
}

TEST_F(UsbWalk, EzusbChipsByInstanceNameWhereTheDriverNamesThem) {
    fake.ezusb_by_instance = true;
    UsbHandle* h = usb_open_device(0x0547, 0x2131, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(fake.opens.back().path, "\\\\.\\Ezusb-1");
    usb_close_device(h);
    // Nine more chips join d0 and d2, so index 10 does exist among the 11 matches and only the
    // one-digit name stands in the way.
    for (int i = 0; i < 9; ++i) fake.add(Class::DEVICE, "USB\\VID_0547&PID_2131", "more" + std::to_string(i));
    fake.opens.clear();
    EXPECT_EQ(usb_open_device(0x0547, 0x2131, 10), nullptr);  // no one-digit name reaches it
    EXPECT_TRUE(fake.opens.empty());
}

TEST_F(UsbWalk, RefusedOpenGivesTheBackendsAdviceOnce) {
    fake.refusal = {UsbStatus::NO_ACCESS, nullptr, "no permission for p0: install the rules file (see README)"};
    EXPECT_EQ(usb_open_device(0x0F0F, 0x6FFF, 0), nullptr);
    // The second attempt fails in the same way but must not print the advice again.
    EXPECT_EQ(usb_open_device(0x0F0F, 0x6FFF, 0), nullptr);
    EXPECT_EQ(fake.out, "no permission for p0: install the rules file (see README)\n");
}

TEST_F(UsbWalk, WithoutADeviceListEveryQuerySaysSo) {
    for (UsbListStatus s : {UsbListStatus::NO_LIST, UsbListStatus::NO_USB}) {
        fake.list_status = s;
        EXPECT_EQ(usb_count_devices(0x0F0F, 0), -1);
        EXPECT_EQ(usb_open_device(0x0F0F, 0x6FFF, 0), nullptr);
        EXPECT_EQ(usb_product_id_at(0x0F0F, 0), 0);
        EXPECT_EQ(usb_device_port(0x0F0F, 0x6FFF, 0), -2);
        // Product 0 gives -1 here where a real product gives -2, so callers can tell the two
        // apart.
        EXPECT_EQ(usb_device_port(0x0F0F, 0, 0), -1);
    }
}

TEST_F(FakeUsbTest, ProductIdAtPrefersTheWinningProduct) {
    fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_6fff&REV_0100", "a");
    fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_FFFF", "b");
    EXPECT_EQ(usb_product_id_at(0x0F0F, 0), 0x6FFF);
    EXPECT_EQ(usb_product_id_at(0x0F0F, 1), 0xFFFF);
    EXPECT_EQ(usb_product_id_at(0x0F0F, 2), 0);
    fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_1100", "c");
    // Once a 0x1100 device is present it is the answer for each index tried, even 5, which lies
    // behind the three devices.
    for (int index : {0, 1, 5}) EXPECT_EQ(usb_product_id_at(0x0F0F, index), 0x1100) << index;
}

TEST_F(FakeUsbTest, DevicePortIsBusByteTimes256PlusHubPort) {
    fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_6FFF", "a", 0, 3);
    fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_6FFF", "b", 1, 2);
    fake.add(Class::PRINTER, "USB\\VID_0F0F&PID_6FFF", "c", 0x100, 0x1FF);  // low bytes only, signed
    struct Case {
        uint32_t product;
        int index, port;
    };
    // Bus 1 and port 2 give 1 * 256 + 2 = 258. For the third device the low bytes are 0 and 0xFF,
    // and 0xFF read as signed is -1, so the result is -1. An index behind the last match gives 0.
    for (const Case& c :
         {Case{0x6FFF, 0, 3}, Case{0x6FFF, 1, 258}, Case{0x6FFF, 2, -1}, Case{0x6FFF, 3, 0}, Case{0, 0, -1}}) {
        EXPECT_EQ(usb_device_port(0x0F0F, c.product, c.index), c.port) << c.index;
    }
}

TEST(Hex4Value, ReadsFourDigitsEitherCase) {
    struct Case {
        const char* text;
        uint16_t value;
    };
    // Reading stops after four characters, so the text behind 1100 does not matter. A character
    // that is no hex digit raises no error and still yields a value.
    for (const Case& c : {Case{"6FFF", 0x6FFF}, Case{"6fff", 0x6FFF}, Case{"1100&REV", 0x1100}, Case{"0a0B", 0x0A0B},
                          Case{"G123", 0x7123}}) {
        EXPECT_EQ(hex4_value(c.text), c.value) << c.text;
    }
}

TEST(UsbInterfaceGuid, PrinterClassOnlyForTheMakersVendor) {
    EXPECT_EQ(usb_interface_guid(0x0F0F), UsbInterfaceClass::PRINTER);
    EXPECT_EQ(usb_interface_guid(0x10F0F), UsbInterfaceClass::PRINTER);
    EXPECT_EQ(usb_interface_guid(0x0547), UsbInterfaceClass::DEVICE);
    EXPECT_EQ(usb_interface_guid(0x0451), UsbInterfaceClass::DEVICE);
}
}  // namespace
