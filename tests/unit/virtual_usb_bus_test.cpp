// The simulator's USB side on its own: the bus and each model, driven
// through the seam as a backend would be.
#include <gtest/gtest.h>

#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "sim_platform.h"
#include "ti_dsp_core.h"
#include "usb_printer_front.h"

namespace {
constexpr uint8_t GS = 0x1D;
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t STANDARD_IN = 0x80;

class SimUsb : public ::testing::Test {
protected:
    // Lists one class and expects the listing itself to succeed, so tests of failing listings call
    // usb_list directly.
    std::vector<UsbDeviceRecord> listed(UsbInterfaceClass cls) {
        std::vector<UsbDeviceRecord> r;
        EXPECT_EQ(sim.usb_list(cls, r), UsbListStatus::LISTED);
        return r;
    }
    std::vector<std::string> ids(UsbInterfaceClass cls) {
        std::vector<std::string> r;
        for (const auto& d : listed(cls)) r.push_back(d.hardware_id);
        return r;
    }
    // The first listed device of the class whose ID begins with prefix, opened through driver.
    std::unique_ptr<UsbHandle> open(UsbInterfaceClass cls, const std::string& prefix, UsbDriver driver) {
        for (const auto& d : listed(cls)) {
            if (d.hardware_id.compare(0, prefix.size(), prefix) == 0) {
                // A failed open is recorded as a test failure but does not stop the test; the
                // caller then gets whatever handle came with the result.
                UsbOpenResult r = sim.usb_open(driver, d.path);
                EXPECT_EQ(r.status, UsbStatus::OK) << prefix;
                return std::move(r.handle);
            }
        }
        ADD_FAILURE() << "no " << prefix << " listed";
        return nullptr;
    }
    // Sends a standard GET_DESCRIPTOR through the generic driver. Type and index share one 16-bit
    // value, type in the high byte: string 3 is 3 << 8 | 3 = 0x0303. A refused request gives an
    // empty vector, which is how the tests recognise a stall.
    std::vector<uint8_t> descriptor(UsbHandle& h, uint8_t type, uint8_t index, uint16_t language, size_t length) {
        std::vector<uint8_t> d(length);
        UsbResult r = h.generic()->control_transfer(
            {STANDARD_IN, GET_DESCRIPTOR, uint16_t(type << 8 | index), language}, d.data(), d.size(), 5000);
        d.resize(r.ok() ? r.count : 0);
        return d;
    }
    // The result is cut to the bytes that arrived and the status is not checked, so a timeout or a
    // short answer shows up as a shorter vector.
    std::vector<uint8_t> read(UsbHandle& h, size_t n, uint32_t timeout_ms = 1000) {
        std::vector<uint8_t> d(n);
        UsbResult r = h.bulk_read(d.data(), n, timeout_ms);
        d.resize(r.count);
        return d;
    }
    void write(UsbHandle& h, const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(h.bulk_write(bytes.data(), bytes.size(), 500).ok());
    }

    // Each test gets its own platform, so clock, bus and device paths start afresh.
    SimPlatform sim;
};

TEST_F(SimUsb, ListsByClassInOrderOfArrivalAndEachStayHasItsOwnPath) {
    auto printer = usb_dsp_printer(sim.clock, 0x1001);
    auto chip = std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2131);
    auto dsp = std::make_shared<TiDspCore>(sim.clock);
    sim.usb.plug(printer);
    sim.usb.plug(chip);
    sim.usb.plug(dsp);
    EXPECT_EQ(ids(UsbInterfaceClass::PRINTER), (std::vector<std::string>{"USB\\VID_0F0F&PID_1001&REV_0100"}));
    // The DEVICE class lists all three units in the order they were plugged, while PRINTER and
    // GENERIC each pick out one of them.
    EXPECT_EQ(ids(UsbInterfaceClass::DEVICE),
              (std::vector<std::string>{"USB\\VID_0F0F&PID_1001&REV_0100", "USB\\VID_0547&PID_2131&REV_0001",
                                        "USB\\VID_0451&PID_9001&REV_0100"}));
    EXPECT_EQ(ids(UsbInterfaceClass::GENERIC), (std::vector<std::string>{"USB\\VID_0451&PID_9001&REV_0100"}));
    std::vector<UsbDeviceRecord> all = listed(UsbInterfaceClass::DEVICE);
    // The chip was plugged second and has address 2.
    EXPECT_EQ(all[1].address, 2);
    EXPECT_NE(all[0].path, all[1].path);

    // Each device opens only through its drivers.
    EXPECT_EQ(sim.usb_open(UsbDriver::PRINTER_CLASS, all[1].path).status, UsbStatus::NOT_SERVED);
    EXPECT_EQ(sim.usb_open(UsbDriver::EZUSB, all[1].path).status, UsbStatus::OK);
    EXPECT_EQ(sim.usb_open(UsbDriver::GENERIC, all[2].path).status, UsbStatus::OK);
    // A path that is not on the bus reports a missing device, which is a different answer from
    // NOT_SERVED for a present device with the wrong driver.
    EXPECT_EQ(sim.usb_open(UsbDriver::EZUSB, "no such path").status, UsbStatus::DEVICE_GONE);
}

TEST_F(SimUsb, ADeviceThatLeftStaysGoneForItsHandlesEvenWhenItIsBack) {
    auto printer = usb_dsp_printer(sim.clock, 0x1001);
    sim.usb.plug(printer);
    std::string old_path = listed(UsbInterfaceClass::PRINTER)[0].path;
    auto h = open(UsbInterfaceClass::PRINTER, "USB\\VID_0F0F&PID_1001", UsbDriver::PRINTER_CLASS);

    // The same model leaves now and is plugged again after 3000 ms of virtual time, so the bus is
    // empty of printers until the clock is advanced.
    sim.usb.replace(*printer, printer, 3000);
    uint8_t status = 0;
    EXPECT_EQ(h->printer_class()->port_status(status, 1000).status, UsbStatus::DEVICE_GONE);
    EXPECT_TRUE(listed(UsbInterfaceClass::PRINTER).empty());
    sim.clock.advance_ms(3000);
    ASSERT_EQ(listed(UsbInterfaceClass::PRINTER).size(), 1u);
    // The path belongs to one stay on the bus and not to the device, so a caller has to list again
    // after a restart.
    EXPECT_NE(listed(UsbInterfaceClass::PRINTER)[0].path, old_path);
    // The old handle is not revived by the return of the same model object; it stays tied to the
    // stay in which it was opened.
    EXPECT_EQ(h->printer_class()->port_status(status, 1000).status, UsbStatus::DEVICE_GONE);
    EXPECT_EQ(sim.usb_open(UsbDriver::PRINTER_CLASS, old_path).status, UsbStatus::DEVICE_GONE);
    EXPECT_EQ(sim.usb.arrivals(*printer), 2);
}

TEST_F(SimUsb, ListingFaultsAndDevicesThatCannotBeDescribed) {
    auto no_id = std::make_shared<UsbModel>(sim.clock, printer_class_descriptors(0x1000, "A", "1"),
                                            std::set<UsbDriver>{UsbDriver::PRINTER_CLASS});
    // An unreadable ID and a missing interface path are separate faults: each leaves its device in
    // the list with only that one part absent.
    no_id->hardware_id_readable = false;
    auto no_path = std::make_shared<UsbModel>(sim.clock, printer_class_descriptors(0x1000, "B", "2"),
                                              std::set<UsbDriver>{UsbDriver::PRINTER_CLASS});
    no_path->interface_detail = false;
    sim.usb.plug(no_id);
    sim.usb.plug(no_path);
    std::vector<UsbDeviceRecord> r = listed(UsbInterfaceClass::PRINTER);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].hardware_id, "");
    EXPECT_NE(r[0].path, "");
    EXPECT_EQ(r[1].hardware_id, "USB\\VID_0F0F&PID_1000&REV_0100");
    EXPECT_EQ(r[1].path, "");
    EXPECT_EQ(sim.usb_open(UsbDriver::PRINTER_CLASS, "").status, UsbStatus::DEVICE_GONE);

    sim.usb.fail_listings(1);
    // The vector still holds the two records from the listing above, so this also shows that a
    // failed listing clears what the caller passed in.
    EXPECT_EQ(sim.usb_list(UsbInterfaceClass::PRINTER, r), UsbListStatus::NO_LIST);
    EXPECT_TRUE(r.empty());
    // The count given to fail_listings is used up by one failed call, and the next listing works
    // again.
    EXPECT_EQ(sim.usb_list(UsbInterfaceClass::PRINTER, r), UsbListStatus::LISTED);
    sim.usb.no_usb = true;
    EXPECT_EQ(sim.usb_list(UsbInterfaceClass::PRINTER, r), UsbListStatus::NO_USB);
}

TEST_F(SimUsb, EzusbInstanceNamesCountTheDriversDevicesInListOrder) {
    sim.usb.ezusb_instance_names = true;
    // The printer is plugged first to show that it takes no instance number: the numbering covers
    // the EZ-USB driver's devices, so first is 0 and second is 1.
    sim.usb.plug(usb_dsp_printer(sim.clock, 0x1001));
    auto first = std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2131);
    auto second = std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2131);
    sim.usb.plug(first);
    sim.usb.plug(second);
    EXPECT_TRUE(sim.usb_ezusb_by_instance_name());
    auto h = sim.usb_open(UsbDriver::EZUSB, "\\\\.\\Ezusb-1").handle;
    ASSERT_TRUE(h);
    uint8_t byte = 0x5A;
    // One downloaded byte leaves an event in the chip that took it, which tells the two otherwise
    // identical chips apart.
    EXPECT_TRUE(h->ezusb()->anchor_download(0, &byte, 1, 1000).ok());
    EXPECT_TRUE(first->events().empty());
    EXPECT_EQ(second->events().size(), 1u);
    // Two chips use up the numbers 0 and 1, so 2 is one past the end.
    EXPECT_EQ(sim.usb_open(UsbDriver::EZUSB, "\\\\.\\Ezusb-2").status, UsbStatus::DEVICE_GONE);
}

TEST_F(SimUsb, DescriptorsAnswerGetDescriptorInTwoSteps) {
    UsbDescriptorSet layout = printer_class_descriptors(0x1001, "KESTRAVO DSP", "A000001");
    layout.languages = {0x0407, 0x0409};
    // A five-byte descriptor whose first byte is its own length. It has to appear inside the
    // configuration between the interface and its endpoints.
    layout.configurations[0].interfaces[0].class_specific = {{5, 0x24, 0x01, 0x10, 0x01}};
    auto device = std::make_shared<UsbModel>(sim.clock, layout, std::set<UsbDriver>{UsbDriver::GENERIC});
    sim.usb.plug(device);
    auto h = open(UsbInterfaceClass::GENERIC, "USB\\VID_0F0F", UsbDriver::GENERIC);

    // Multi-byte fields are sent low byte first: vendor 0x0F0F as 0F 0F, product 0x1001 as 01 10
    // and release 0x0100 as 00 01. The closing 1, 2, 3 are the string indices and the last 1 is
    // the number of configurations.
    EXPECT_EQ(descriptor(*h, 1, 0, 0, 18),
              (std::vector<uint8_t>{18, 1, 0x10, 0x01, 0, 0, 0, 64, 0x0F, 0x0F, 0x01, 0x10, 0x00, 0x01, 1, 2, 3, 1}));
    // The first step reads just the nine-byte header, because only its total length field tells
    // how much to ask for in the second step.
    std::vector<uint8_t> head = descriptor(*h, 2, 0, 0, 9);
    ASSERT_EQ(head.size(), 9u);
    size_t total = head[2] | head[3] << 8;
    // Configuration, interface, class-specific and two endpoint descriptors make 9 + 9 + 5 + 7 + 7
    // = 37 bytes.
    EXPECT_EQ(total, 9u + 9 + 5 + 7 + 7);
    std::vector<uint8_t> config = descriptor(*h, 2, 0, 0, total);
    ASSERT_EQ(config.size(), total);
    // The descriptors start at offsets 0, 9, 18, 23 and 30. Adding 1 gives a descriptor's type
    // byte, and adding 2 gives an endpoint's address.
    EXPECT_EQ(config[9 + 1], 4);      // the interface
    EXPECT_EQ(config[18 + 1], 0x24);  // the class-specific descriptor before the endpoints
    EXPECT_EQ(config[23 + 2], 0x01);  // bulk OUT first
    EXPECT_EQ(config[30 + 2], 0x82);
    EXPECT_TRUE(descriptor(*h, 2, 1, 0, 9).empty()) << "one configuration only";

    // String 0 is the language list: two header bytes and two per language, so two languages make
    // 6 bytes.
    EXPECT_EQ(descriptor(*h, 3, 0, 0, 255), (std::vector<uint8_t>{6, 3, 0x07, 0x04, 0x09, 0x04}));
    // Asking for two bytes still reports the full length: 2 + 7 characters of 2 bytes each = 16.
    EXPECT_EQ(descriptor(*h, 3, 3, 0x0409, 2), (std::vector<uint8_t>{16, 3}));
    std::vector<uint8_t> serial = descriptor(*h, 3, 3, 0x0409, 16);
    // The text is UTF-16 with the low byte first. Each \000 in the literal is one zero byte
    // followed by the next digit, and the explicit length 14 is needed because those zeros would
    // otherwise end the string.
    EXPECT_EQ(std::string(serial.begin() + 2, serial.end()), std::string("A\0000\0000\0000\0000\0000\0001\0", 14));
    EXPECT_TRUE(descriptor(*h, 3, 3, 0x0411, 255).empty()) << "a language it does not list";

    uint32_t version = 0;
    EXPECT_TRUE(h->generic()->driver_version(version).ok());
    EXPECT_EQ(version, UsbModel::DIRECT_TRANSFER_DRIVER);
}

// Plays the loader sequence on four chips: hold the processor, download the image, release the
// processor. The release after a load is what makes the chip leave the bus and return as another
// device.
TEST_F(SimUsb, EzusbChipsInCoreTakeTheLoaderAndComeBackAsAnFxUnitInDownloadMode) {
    struct Case {
        // CPUCS is the control register of the EZ-USB processor. Its address depends on the chip
        // family, 0x7F92 or 0xE600 here, so it has to go with the product.
        uint16_t vendor, product, cpucs;
        size_t image;
    };
    for (const Case& c : {Case{0x0547, 0x2131, 0x7F92, 6976}, Case{0x0547, 0x2235, 0x7F92, 6976},
                          Case{0x0547, 0x1002, 0x7F92, 6976}, Case{0x04B4, 0x6473, 0xE600, 16384}}) {
        // A new platform per case keeps the bus to one chip, so r.at(0) is the chip under test and
        // the counts below stay at 1.
        SimPlatform fresh;
        auto chip = std::make_shared<EzusbChip>(fresh.clock, c.vendor, c.product);
        fresh.usb.plug(chip);
        std::vector<UsbDeviceRecord> r;
        fresh.usb_list(UsbInterfaceClass::DEVICE, r);
        auto h = fresh.usb_open(UsbDriver::EZUSB, r.at(0).path).handle;
        ASSERT_TRUE(h);
        std::vector<uint8_t> image(c.image, 0x02);
        // Request 0xA0 writes to CPUCS; the last value is the byte written, 1 to hold the
        // processor in reset and 0 to let it run.
        EXPECT_TRUE(h->ezusb()->vendor_request({0xA0, c.cpucs, 0, 1, 0, 1}, 1000).ok()) << c.product;
        EXPECT_TRUE(h->ezusb()->anchor_download(0, image.data(), image.size(), 1000).ok()) << c.product;
        EXPECT_TRUE(h->ezusb()->vendor_request({0xA0, c.cpucs, 0, 1, 0, 0}, 1000).ok()) << c.product;
        EXPECT_EQ(chip->loaded_image(), image);
        // The three events are the hold, the download and the release, so index 1 is the download.
        // It must have come while the processor was held.
        ASSERT_EQ(chip->events().size(), 3u);
        EXPECT_EQ(chip->events()[1].kind, EzusbChip::Event::WRITE);
        EXPECT_TRUE(chip->events()[1].while_held);

        // The chip goes away as soon as it is released, before any time has passed, so the next
        // request on the same handle fails.
        EXPECT_EQ(h->ezusb()->vendor_request({0xA0, c.cpucs, 0, 1, 0, 1}, 1000).status, UsbStatus::DEVICE_GONE);
        // The replacement appears once restart_ms has passed.
        fresh.clock.advance_ms(chip->restart_ms);
        fresh.usb_list(UsbInterfaceClass::PRINTER, r);
        ASSERT_EQ(r.size(), 1u) << c.product;
        EXPECT_EQ(r[0].hardware_id, "USB\\VID_0F0F&PID_FFFF&REV_0100");
        fresh.usb_list(UsbInterfaceClass::DEVICE, r);
        EXPECT_EQ(r.size(), 1u) << "the chip itself has gone";
    }
}

TEST_F(SimUsb, AChipHeldThroughAnotherCpucsOrNeverLoadedStaysInCore) {
    auto fx1 = std::make_shared<EzusbChip>(sim.clock, 0x04B4, 0x6473);
    sim.usb.plug(fx1);
    auto h = open(UsbInterfaceClass::DEVICE, "USB\\VID_04B4", UsbDriver::EZUSB);
    // This chip answers only at 0xE600. A write to the other family's address is refused and must
    // not leave the chip held.
    EXPECT_FALSE(h->ezusb()->vendor_request({0xA0, 0x7F92, 0, 1, 0, 1}, 1000).ok());
    EXPECT_FALSE(fx1->held());
    EXPECT_TRUE(h->ezusb()->vendor_request({0xA0, 0xE600, 0, 1, 0, 1}, 1000).ok());
    EXPECT_TRUE(h->ezusb()->vendor_request({0xA0, 0xE600, 0, 1, 0, 0}, 1000).ok()) << "released without a load";
    // Ten seconds is ample time for a restart. The chip keeps its ID because it was released with
    // no image loaded.
    sim.clock.advance_ms(10000);
    EXPECT_EQ(ids(UsbInterfaceClass::DEVICE), (std::vector<std::string>{"USB\\VID_04B4&PID_6473&REV_0001"}));
}

TEST_F(SimUsb, TheUnitFirmwareChipAnswersItsKindAndTakesThePrepareRequest) {
    auto chip = std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x1002);
    auto plain = std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2131);
    sim.usb.plug(chip);
    sim.usb.plug(plain);
    auto h = open(UsbInterfaceClass::DEVICE, "USB\\VID_0547&PID_1002", UsbDriver::EZUSB);
    uint8_t kind = 0;
    // The chip fills in the kind here. The first field is 1 when an answer is read and 0 when
    // bytes are sent, as in the prepare request below.
    UsbResult r = h->ezusb()->vendor_or_class_request({1, 2, 0, 0, 0xA2, 7, 0}, &kind, 1, 1000);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(kind, 4);
    uint8_t zeros[2] = {0, 0};
    EXPECT_TRUE(h->ezusb()->vendor_or_class_request({0, 2, 0, 0, 0xA2, 0x2000, 0}, zeros, 2, 1000).ok());
    EXPECT_EQ(chip->events().back().kind, EzusbChip::Event::PREPARE);

    auto p = open(UsbInterfaceClass::DEVICE, "USB\\VID_0547&PID_2131", UsbDriver::EZUSB);
    // The plain chip is present and open but does not know the request, so the failure is
    // REQUEST_FAILED and not DEVICE_GONE.
    EXPECT_EQ(p->ezusb()->vendor_or_class_request({1, 2, 0, 0, 0xA2, 7, 0}, &kind, 1, 1000).status,
              UsbStatus::REQUEST_FAILED);
}

TEST_F(SimUsb, TiDspTakesItsBootOverEitherDriverAndComesBackInDownloadMode) {
    for (UsbDriver driver : {UsbDriver::EZUSB, UsbDriver::GENERIC}) {
        SimPlatform fresh;
        auto dsp = std::make_shared<TiDspCore>(fresh.clock);
        fresh.usb.plug(dsp);
        std::vector<UsbDeviceRecord> r;
        // The same core is listed under both classes, and each driver is given the path from its
        // own class.
        fresh.usb_list(driver == UsbDriver::EZUSB ? UsbInterfaceClass::DEVICE : UsbInterfaceClass::GENERIC, r);
        auto h = fresh.usb_open(driver, r.at(0).path).handle;
        ASSERT_TRUE(h);
        std::vector<uint8_t> boot(1000, 0x11);
        if (driver == UsbDriver::EZUSB) {
            // 1000 bytes in pieces of 64 make 15 full pieces and one of 40, hence the 16 pieces
            // expected below.
            for (size_t at = 0; at < boot.size(); at += 64) {
                size_t n = std::min<size_t>(64, boot.size() - at);
                EXPECT_TRUE(h->ezusb()->bulk_write_on_pipe(0, boot.data() + at, n, 1000).ok());
            }
            EXPECT_EQ(dsp->pieces().size(), 16u);
        } else {
            EXPECT_TRUE(
                h->generic()
                    ->endpoint_transfer(TiDspCore::BULK_OUT, UsbTransferMode::DIRECT, boot.data(), boot.size(), 5000)
                    .ok());
            // The generic driver sends the whole boot in one transfer, so the core sees a single
            // piece.
            EXPECT_EQ(dsp->pieces(), std::vector<size_t>{1000});
        }
        EXPECT_EQ(dsp->boot(), boot);
        // Nothing in the sent data closes the boot. The core waits for boot_quiet_ms without
        // further pieces and then needs restart_ms to come back.
        fresh.clock.advance_ms(dsp->boot_quiet_ms + dsp->restart_ms);
        fresh.usb_list(UsbInterfaceClass::PRINTER, r);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].hardware_id, "USB\\VID_0F0F&PID_6FFF&REV_0100");
        uint8_t b = 0;
        EXPECT_EQ(h->bulk_write(&b, 1, 500).status, UsbStatus::DEVICE_GONE);
    }
}

TEST_F(SimUsb, ARefusedBootPieceOrALostUnitLeavesNoDownloadModeUnit) {
    auto refusing = std::make_shared<TiDspCore>(sim.clock);
    // The 3 picks the third write. Of the four pieces sent below, the first, second and fourth
    // arrive, which gives the count of 3.
    refusing->add_fault({UsbRequestKind::BULK_WRITE_ON_PIPE, UsbFaultKind::STALL, 3});
    auto lost = std::make_shared<TiDspCore>(sim.clock);
    // With nothing to come back as, this core accepts its boot and leaves the bus for good.
    lost->comes_back_as = nullptr;
    sim.usb.plug(refusing);
    sim.usb.plug(lost);
    std::vector<UsbDeviceRecord> r = listed(UsbInterfaceClass::DEVICE);
    uint8_t piece[64] = {};
    for (const auto& d : r) {
        auto h = sim.usb_open(UsbDriver::EZUSB, d.path).handle;
        // The results are left unchecked because one of the writes to the refusing core is meant
        // to fail.
        for (int i = 0; i < 4; ++i) h->ezusb()->bulk_write_on_pipe(0, piece, sizeof piece, 1000);
    }
    EXPECT_TRUE(refusing->boot_refused());
    EXPECT_EQ(refusing->pieces().size(), 3u) << "the refused piece never arrived";
    sim.clock.advance_ms(10000);
    // The one core still listed is the refusing one; the other has booted and gone.
    EXPECT_EQ(ids(UsbInterfaceClass::DEVICE), (std::vector<std::string>{"USB\\VID_0451&PID_9001&REV_0100"}));
    EXPECT_TRUE(lost->booted());
    EXPECT_TRUE(ids(UsbInterfaceClass::PRINTER).empty());
}

TEST_F(SimUsb, RunTimePrinterAnswersItsQueriesAndComesBackInDownloadMode) {
    auto printer = usb_dsp_printer(sim.clock, 0x1001);
    printer->printer().firmware().identity.version = "1.11";
    sim.usb.plug(printer);
    auto h = open(UsbInterfaceClass::PRINTER, "USB\\VID_0F0F&PID_1001", UsbDriver::PRINTER_CLASS);

    uint8_t status = 0;
    EXPECT_TRUE(h->printer_class()->port_status(status, 1000).ok());
    EXPECT_EQ(status, PORT_STATUS_READY);
    // The reply has two bytes in front of the 29-byte record. The version sits at offset 9 of the
    // record, so at 11 of the reply.
    std::vector<uint8_t> reply(31);
    UsbResult got = h->printer_class()->vendor_get_command(5, 0, reply.data(), reply.size(), 1000);
    EXPECT_EQ(got.count, 31u);
    EXPECT_EQ(std::string(reply.begin() + 2 + 9, reply.begin() + 2 + 13), "1.11");

    write(*h, {ENQ});
    // ENQ over the pipes brings the same record without the two leading bytes, so the version is
    // at 9 here.
    std::vector<uint8_t> record = read(*h, 29);
    EXPECT_EQ(std::string(record.begin() + 9, record.begin() + 13), "1.11");
    write(*h, {GS, GS, 'M'});
    // Eighteen bytes are asked for but the name has 12, so read() returns the shorter vector.
    std::vector<uint8_t> model = read(*h, 18);
    EXPECT_EQ(std::string(model.begin(), model.end()), "KESTRAVO DSP");
    write(*h, {0x1B, 0x5B, 0x5E, 0x5D, 0x1B, 0x5E, 0x6A, 0x7C, 0x5E, 0x1D, 0x54, 0x49, 0x01});
    std::vector<uint8_t> serial = read(*h, 7, 8000);
    EXPECT_EQ(std::string(serial.begin(), serial.end()), "A000001");

    // This command restarts the printer. It drops off the bus at once and returns only after
    // restart_ms, under the other product ID.
    write(*h, {GS, 0x5B, 0x7D});
    EXPECT_EQ(h->printer_class()->port_status(status, 1000).status, UsbStatus::DEVICE_GONE);
    EXPECT_TRUE(ids(UsbInterfaceClass::PRINTER).empty());
    sim.clock.advance_ms(printer->printer().timing.restart_ms);
    EXPECT_EQ(ids(UsbInterfaceClass::PRINTER), (std::vector<std::string>{"USB\\VID_0F0F&PID_6FFF&REV_0100"}));

    // In download mode the loader speaks the download protocol over the pipes.
    auto loader = open(UsbInterfaceClass::PRINTER, "USB\\VID_0F0F&PID_6FFF", UsbDriver::PRINTER_CLASS);
    write(*loader, {GS, 0x02, 0xB0});
    // The last two bytes are the data for the page chosen by the command before. The loader
    // acknowledges with 0x06, and 0x34 lands at offset 1 of page 0xB0.
    write(*loader, {GS, 0x11, 0x00, 0x00, 0x02, 0x00, 0x12, 0x34});
    EXPECT_EQ(read(*loader, 1), std::vector<uint8_t>{0x06});
    EXPECT_EQ(printer->printer().page(0xB0)[1], 0x34);
}

TEST_F(SimUsb, ADfuBootShowsItsDownloadMarksOnlyInDownloadMode) {
    // The product ID is the same before and after the restart, so the ID cannot show the mode and
    // the status record has to.
    auto unit = usb_dsp_printer(sim.clock, DFU_BOOT_PRODUCT, DFU_BOOT_PRODUCT);
    unit->download_status_record = dfu_download_record();
    sim.usb.plug(unit);
    // Opens a new handle on each call, since one opened before the restart would stay dead
    // afterwards.
    auto record = [&] {
        auto h = open(UsbInterfaceClass::PRINTER, "USB\\VID_0F0F&PID_1100", UsbDriver::PRINTER_CLASS);
        std::vector<uint8_t> reply(31);
        h->printer_class()->vendor_get_command(5, 0, reply.data(), reply.size(), 1000);
        return std::string(reply.begin() + 2, reply.end());
    };
    EXPECT_EQ(record().find("|D|L|L|D|M|"), std::string::npos);
    {
        // The block limits this handle to the restart command.
        auto h = open(UsbInterfaceClass::PRINTER, "USB\\VID_0F0F&PID_1100", UsbDriver::PRINTER_CLASS);
        write(*h, {GS, 0x5B, 0x7D});
    }
    sim.clock.advance_ms(unit->printer().timing.restart_ms);
    EXPECT_NE(record().find("|D|L|L|D|M|"), std::string::npos);
}

TEST_F(SimUsb, FaultsStallOrTimeOutARequestAndACloseCanBeRefused) {
    auto printer = usb_dsp_printer(sim.clock, 0x1001);
    // The 1 makes the fault hit the first port status request alone; the second one succeeds.
    printer->add_fault({UsbRequestKind::PORT_STATUS, UsbFaultKind::STALL, 1});
    printer->add_fault({UsbRequestKind::VENDOR_GET_COMMAND, UsbFaultKind::TIME_OUT, 0});
    printer->refuse_close = true;
    sim.usb.plug(printer);
    auto h = open(UsbInterfaceClass::PRINTER, "USB\\VID_0F0F", UsbDriver::PRINTER_CLASS);
    uint8_t status = 0;
    EXPECT_EQ(h->printer_class()->port_status(status, 1000).status, UsbStatus::REQUEST_FAILED);
    EXPECT_TRUE(h->printer_class()->port_status(status, 1000).ok()) << "only the first";
    uint8_t reply[31];
    uint64_t before = sim.clock.now_us();
    EXPECT_EQ(h->printer_class()->vendor_get_command(5, 0, reply, sizeof reply, 1000).status, UsbStatus::TIMED_OUT);
    // The request uses up its full timeout: 1000 ms is 1000000 microseconds.
    EXPECT_EQ(sim.clock.now_us() - before, 1000u * 1000);
    EXPECT_EQ(printer->open_handles(), 1);
    // A refused close reports failure, yet the handle is finished all the same: the count drops to
    // 0 and later requests fail as REQUEST_FAILED.
    EXPECT_FALSE(h->close().ok());
    EXPECT_EQ(printer->open_handles(), 0);
    EXPECT_EQ(h->printer_class()->port_status(status, 1000).status, UsbStatus::REQUEST_FAILED) << "closed";
}

TEST_F(SimUsb, APrinterThatDiesAtItsRestartNeverComesBack) {
    auto printer = usb_dsp_printer(sim.clock, 0x1001);
    printer->printer().set_dies_at_restart(true);
    sim.usb.plug(printer);
    auto h = open(UsbInterfaceClass::PRINTER, "USB\\VID_0F0F&PID_1001", UsbDriver::PRINTER_CLASS);
    write(*h, {GS, 0x5B, 0x7D});
    // A minute gives a restart ample time, so an empty list means that the printer is not coming
    // back.
    sim.clock.advance_ms(60000);
    EXPECT_TRUE(ids(UsbInterfaceClass::DEVICE).empty());
    // The single arrival is the plug at the start of the test.
    EXPECT_EQ(sim.usb.arrivals(*printer), 1);
}
}  // namespace
