/*
 * Drives a UsbDevice against fake units and checks what opening, string reading, the descriptor
 * walk, transfers and closing leave in the object. Free functions build raw USB descriptors, the
 * fixture puts them into a fake unit, and the unit records the requests and transfers that the
 * tests compare. A second constructor argument of true opens the device at once, while false
 * leaves that to open(). The unit must therefore be set up before a device of the first kind is
 * constructed.
 */
#include "usb/usb_device_object.h"

#include <gtest/gtest.h>

#include "fake_usb.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Two-byte fields go low byte first, as USB requires: vendor 0x0451 becomes 0x51, 0x04. The 64 is
// the packet size of endpoint 0, and 1, 2, 3 are the indices of the manufacturer, product and
// serial strings.
Bytes device_descriptor(uint16_t vendor, uint16_t product, uint8_t configurations = 1) {
    return {18,
            1,
            0x00,
            0x02,
            0xFF,
            0,
            0,
            64,
            static_cast<uint8_t>(vendor),
            static_cast<uint8_t>(vendor >> 8),
            static_cast<uint8_t>(product),
            static_cast<uint8_t>(product >> 8),
            0x00,
            0x01,
            1,
            2,
            3,
            configurations};
}

Bytes interface(uint8_t number, uint8_t alt, uint8_t endpoints) {
    return {9, 4, number, alt, endpoints, 0xFF, 0, 0, 0};
}

// Bit 7 of the address means IN, and the low two bits of the attributes give the kind: 1
// isochronous, 2 bulk, 3 interrupt. So 0x81 with 2 is a bulk IN endpoint.
Bytes endpoint(uint8_t address, uint8_t attributes, uint16_t max_packet = 64) {
    return {7, 5, address, attributes, static_cast<uint8_t>(max_packet), static_cast<uint8_t>(max_packet >> 8), 0};
}

// A configuration descriptor with the given descriptors behind it.
Bytes configuration(std::initializer_list<Bytes> parts) {
    Bytes set = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    uint8_t interfaces = 0;
    // Each part needs at least two bytes, since the second is read as the descriptor type. Type 4
    // raises the interface count, alternate settings included.
    for (const Bytes& p : parts) {
        set.insert(set.end(), p.begin(), p.end());
        if (p[1] == 4) ++interfaces;
    }
    // The total length covers the 9 bytes of the header too, so it is known only now: one
    // interface and two endpoints give 9 + 9 + 7 + 7 = 32.
    set[2] = static_cast<uint8_t>(set.size());
    set[3] = static_cast<uint8_t>(set.size() >> 8);
    set[4] = interfaces;
    return set;
}

// Keeps zero bytes, so a comparison covers the whole field and not just the text before a
// terminator.
std::string text_of(const std::array<uint8_t, USB_TEXT_FIELD>& field) {
    return std::string(field.begin(), field.end());
}

const Bytes CLASS_SPECIFIC = {5, 0x24, 1, 2, 3};

class DeviceObject : public FakeUsbTest {
protected:
    std::shared_ptr<FakeUsbUnit> add_unit(uint16_t vendor, uint16_t product, Bytes set) {
        auto unit = fake.add(UsbInterfaceClass::GENERIC, "USB\\VID_x", "g" + std::to_string(fake.devices.size()));
        unit->device_descriptor = device_descriptor(vendor, product);
        unit->languages = {4, 3, 0x09, 0x04};
        unit->configurations = {std::move(set)};
        return unit;
    }
    Bytes boot_set() { return configuration({interface(0, 0, 2), endpoint(0x81, 2), endpoint(0x02, 2)}); }
};

TEST_F(DeviceObject, OpenReadsTheIdsAndLinksTheFirstEndpointOfEachKind) {
    add_unit(0x0451, 0x9001,
             configuration({interface(0, 0, 5), endpoint(0x81, 2), endpoint(0x02, 2), endpoint(0x04, 2),
                            endpoint(0x83, 3, 8), endpoint(0x85, 1, 0x1000 | 0x0200)}));
    UsbDevice device(UsbInterfaceClass::GENERIC, false);
    ASSERT_TRUE(device.open(0));
    EXPECT_EQ(device.vendor(), 0x0451);
    EXPECT_EQ(device.product(), 0x9001);
    EXPECT_EQ(device.device_address, 5);
    ASSERT_NE(device.bulk_out, nullptr);
    EXPECT_EQ(device.bulk_out->address, 0x02);  // the first of two bulk OUT endpoints
    ASSERT_NE(device.bulk_in, nullptr);
    EXPECT_EQ(device.bulk_in->address, 0x81);
    ASSERT_NE(device.interrupt_in, nullptr);
    EXPECT_EQ(device.interrupt_in->address, 0x83);
    EXPECT_EQ(device.interrupt_out, nullptr);
    ASSERT_NE(device.iso_in, nullptr);
    // The packet size 0x1200 holds 0x200 bytes in its low 11 bits and 2 in bits 11 and 12, meaning
    // two extra packets: 3 packets, 0x600 bytes in all.
    EXPECT_EQ(device.iso_in->packets_per_frame, 3);
    EXPECT_EQ(device.iso_in->max_packet_size, 0x200 * 3);
    EXPECT_EQ(device.bulk_out->timeout_ms, ENDPOINT_DEFAULT_TIMEOUT_MS);
    // Slot 0 holds the control endpoint, which has no descriptor in the set, yet its fields must
    // look like those of one. Endpoints from descriptors start at slot 1.
    const UsbEndpoint& control = *device.active_interface->endpoints[0];
    EXPECT_EQ(control.max_packet_size, 64);
    EXPECT_EQ(control.length, 7);
    EXPECT_EQ(control.type, 5);
    EXPECT_EQ(control.direct, 0u);
}

TEST_F(DeviceObject, StringsAskedInThePreferredLanguage) {
    struct Case {
        const char* what;
        Bytes table;
        uint16_t language;
    };
    for (const Case& c :
         {Case{"0x0409 listed second", {6, 3, 0x07, 0x04, 0x09, 0x04}, 0x0409},
          Case{"only 0x0407", {4, 3, 0x07, 0x04}, 0x0407}, Case{"none", {2, 3}, 0}, Case{"no table", {}, 0}}) {
        fake.devices.clear();
        auto unit = add_unit(0x0451, 0x9001, boot_set());
        unit->languages = c.table;
        UsbDevice device(UsbInterfaceClass::GENERIC, true);
        EXPECT_EQ(device.language_id, c.language) << c.what;
        size_t strings = 0;
        for (const UsbSetup& s : unit->control_requests) {
            // A descriptor request carries the type in the high byte of its value and the index in
            // the low byte. Type 3 with index 0 is the language table itself, so it is not
            // counted.
            if (s.value >> 8 == 3 && (s.value & 0xFF) != 0) {
                EXPECT_EQ(s.index, c.language) << c.what;
                ++strings;
            }
        }
        EXPECT_EQ(strings, 6u) << c.what;  // three strings, each in two steps
        EXPECT_EQ(device.manufacturer[0], 'A') << c.what;
    }
}

TEST_F(DeviceObject, DescriptorsBetweenInterfaceAndEndpointsAreSteppedOver) {
    add_unit(0x0451, 0x9001,
             configuration({interface(0, 0, 2), CLASS_SPECIFIC, endpoint(0x81, 2), CLASS_SPECIFIC, endpoint(0x02, 2),
                            interface(0, 1, 1), endpoint(0x03, 2)}));
    UsbDevice device(UsbInterfaceClass::GENERIC, true);
    const UsbConfiguration& c = *device.configurations[0];
    ASSERT_EQ(c.interface_object_count, 2);
    const UsbInterface& first = *c.interfaces[0];
    EXPECT_EQ(first.endpoints[1]->address, 0x81);
    EXPECT_EQ(first.endpoints[2]->address, 0x02);
    EXPECT_EQ(first.endpoints[3], nullptr);
    // The skipped class descriptors count as consumed, 33 bytes in all; otherwise the walk would
    // look for the next interface too early.
    EXPECT_EQ(first.consumed, 9 + 5 + 7 + 5 + 7);
    EXPECT_EQ(first.same_number_count, 2);
    EXPECT_EQ(c.interfaces[1]->alternate_setting, 1);
    EXPECT_EQ(c.interfaces[1]->endpoints[1]->address, 0x03);
}

TEST_F(DeviceObject, DescriptorsThatLieAboutTheirLengthsEndTheWalk) {
    // A length of 0 cannot move the walk forward, so it must stop there: the OUT endpoint in front
    // is kept, the IN endpoint behind is not reached.
    Bytes set = configuration({interface(0, 0, 3), endpoint(0x02, 2), Bytes{0, 5}, endpoint(0x81, 2)});
    add_unit(0x0451, 0x9001, set);
    UsbDevice device(UsbInterfaceClass::GENERIC, true);
    ASSERT_NE(device.bulk_out, nullptr);
    EXPECT_EQ(device.bulk_in, nullptr);

    set[2] = 200;  // a total length past what came
    fake.devices.clear();
    add_unit(0x0451, 0x9001, set);
    EXPECT_TRUE(device.open(0));
}

TEST_F(DeviceObject, OldDriversGetBufferedTransfers) {
    struct Case {
        uint32_t version;
        uint32_t direct;
        UsbTransferMode mode;
    };
    // The change to direct transfers lies above version 0x01050400 and no higher than 0x01050500.
    // The mode is checked at the unit as well, since the endpoint's flag alone does not show how
    // the data went out.
    for (const Case& c : {Case{0x01050400, 0, UsbTransferMode::BUFFERED}, Case{0x01050500, 1, UsbTransferMode::DIRECT},
                          Case{0x02000000, 1, UsbTransferMode::DIRECT}}) {
        fake.devices.clear();
        auto unit = add_unit(0x0451, 0x9001, boot_set());
        unit->version = c.version;
        UsbDevice device(UsbInterfaceClass::GENERIC, true);
        ASSERT_NE(device.bulk_out, nullptr);
        EXPECT_EQ(device.bulk_out->direct, c.direct) << std::hex << c.version;
        EXPECT_EQ(device.bulk_in->direct, c.direct) << std::hex << c.version;
        uint8_t data[10] = {};
        uint32_t length = sizeof data;
        EXPECT_TRUE(device.bulk_out->transfer(data, length));
        EXPECT_EQ(unit->modes.back(), c.mode);
    }
}

TEST_F(DeviceObject, ATransferThatRunsOutOfTimeIsFalse) {
    auto unit = add_unit(0x0451, 0x9001, boot_set());
    unit->transfer_answer = UsbStatus::TIMED_OUT;
    UsbDevice device(UsbInterfaceClass::GENERIC, true);
    device.bulk_out->timeout_ms = 5000;
    uint8_t data[100] = {};
    uint32_t length = sizeof data;
    EXPECT_FALSE(device.bulk_out->transfer(data, length));
    // The length goes in as 100 and comes back as 0, so a caller has to set it again before a
    // retry.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(device.bulk_out->last_status, UsbStatus::TIMED_OUT);
    EXPECT_EQ(unit->timeouts, (std::vector<uint32_t>{5000}));
    EXPECT_EQ(unit->events.back(), "transfer 2");
}

TEST_F(DeviceObject, OpenFailsPastTheCountAndWithoutAnInterface) {
    add_unit(0x0451, 0x9001, boot_set());
    UsbDevice device(UsbInterfaceClass::GENERIC, false);
    EXPECT_EQ(device.device_count(), 1);
    EXPECT_FALSE(device.open(1));
    EXPECT_TRUE(fake.opens.empty());

    fake.devices[0].unit->configurations = {configuration({})};
    EXPECT_FALSE(device.open(0));
    EXPECT_TRUE(device.is_open());  // kept open until the next open or close
    EXPECT_EQ(device.bulk_out, nullptr);

    fake.devices[0].unit->configurations = {boot_set()};
    fake.devices[0].unit->alt = 3;  // no interface object has it: nothing current
    // An alternate setting that matches nothing is no failure, unlike a set without interfaces.
    // True from open() therefore does not promise that bulk_out is set.
    EXPECT_TRUE(device.open(0));
    EXPECT_EQ(device.bulk_out, nullptr);
}

TEST_F(DeviceObject, DriverNamesFillTheirWholeFieldAndAFailureLeavesItZero) {
    auto unit = add_unit(0x0451, 0x9001, boot_set());
    // The name reaches the last byte of the field and leaves no room for a terminator, so readers
    // must go by the field's size.
    unit->device_name_text = std::string(USB_TEXT_FIELD, 'n');
    UsbDevice device(UsbInterfaceClass::GENERIC, true);
    EXPECT_EQ(unit->name_lengths, (std::vector<size_t>{USB_TEXT_FIELD, USB_TEXT_FIELD}));
    EXPECT_EQ(text_of(device.device_name), std::string(USB_TEXT_FIELD, 'n'));
    EXPECT_EQ(device.friendly_name[0], 'F');

    unit->name_answer = UsbStatus::REQUEST_FAILED;  // no name left over from the device opened before
    ASSERT_TRUE(device.open(0));
    EXPECT_EQ(text_of(device.device_name), std::string(USB_TEXT_FIELD, '\0'));
    EXPECT_EQ(text_of(device.friendly_name), std::string(USB_TEXT_FIELD, '\0'));
}

TEST_F(DeviceObject, APathLongerThanItsFieldIsOpenedWhole) {
    add_unit(0x0451, 0x9001, boot_set());
    const std::string path = "\\\\?\\usb#vid_0451&pid_9001#" + std::string(300, '7');
    fake.devices[0].record.path = path;
    UsbDevice device(UsbInterfaceClass::GENERIC, false);
    ASSERT_TRUE(device.open(0));
    ASSERT_EQ(fake.opens.size(), 1u);
    EXPECT_EQ(fake.opens[0].path, path);
    EXPECT_EQ(device.device_path, path.substr(0, DEVICE_PATH_FIELD - 1));
}

TEST_F(DeviceObject, CloseThatTheSystemRefusesRaisesItsTextAndClearsAll) {
    auto unit = add_unit(0x0451, 0x9001, boot_set());
    unit->close_answer = UsbStatus::REQUEST_FAILED;
    {
        UsbDevice device(UsbInterfaceClass::GENERIC, true);
        try {
            device.close();
            ADD_FAILURE() << "no error raised";
        } catch (const UsbDeviceError& e) {
            EXPECT_STREQ(e.what(), "Failed to close handle to driver.");
        }
        // The handle and the endpoint links are gone even though close() raised, which is what
        // lets the same object open again below.
        EXPECT_FALSE(device.is_open());
        EXPECT_EQ(device.bulk_out, nullptr);
        EXPECT_TRUE(device.open(0));
    }  // destroyed open: the error is reported, not raised
    // An exception leaving a destructor would end the program, so the text is printed. It appears
    // once because the first failure was raised and caught without printing.
    EXPECT_EQ(fake.out, "Failed to close handle to driver.\n");
}
}  // namespace
