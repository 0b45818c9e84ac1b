// The libusb backend end to end: the utility's own USB functions over real
// libusb, against devices that umockdev puts behind the usbfs requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "images/dsp_boot_image.h"
#include "images/loader_images.h"
#include "mock_usb_bus.h"
#include "platform/platform.h"
#include "usb/dsp_boot_senders.h"
#include "usb/usb_devices.h"
#include "usb/usb_driver_requests.h"
#include "usb/usb_transfer.h"

namespace {
// Each test plugs emulated devices into a bus of its own, calls the utility's USB functions on
// them, and compares the results with what the devices received. The layout helpers fix a device's
// descriptors, on_control scripts its answers, and its log records the requests in order. Several
// tests compare that log whole, so the order of claim, transfer and release is pinned along with
// the data. The bus has to exist before the first call into the utility, because the calls look
// for devices on it.
constexpr uint16_t PRINTER = 0x0F0F;
constexpr uint8_t PRINTER_CLASS = 7;
// The loader writes 1 here to hold the chip's processor and 0 to let it run. These writes are kept
// apart from the memory image.
constexpr uint16_t CPUCS = 0x7F92;
constexpr uint16_t CPUCS_FX1 = 0xE600;
// Sent as two pieces, 4096 + 2880 bytes, so the memory written ends at 0x1B3F, below CPUCS.
constexpr size_t LOADER_LENGTH = 6976;
// Four pieces of 4096 bytes, 0x0000 to 0x3FFF, which also stays clear of CPUCS_FX1.
constexpr size_t FX1_LOADER_LENGTH = 16384;
constexpr uint16_t TI = 0x0451;
constexpr uint16_t TI_CORE = 0x9001;
constexpr uid_t NOBODY = 65534;
// An upper bound only: the wait ends as soon as its condition holds, so a generous value does not
// slow a passing run.
constexpr auto HOT_PLUG_WAIT = std::chrono::seconds(3);

// The layout always puts the device on bus 1, so port 4 gives the path "usb:1:4"; 0x0100 is the
// revision that appears as REV_0100 in the hardware id.
MockDeviceLayout printer(uint16_t product, uint8_t port) {
    MockDeviceLayout s{PRINTER, product, 0x0100, 1, port, {}};
    // Each endpoint is an address, a transfer type and a packet size. Type 2 is bulk, and bit 7 of
    // the address marks the IN direction, so 0x01 carries data to the printer and 0x82 carries its
    // answers. Naming usblp as the interface's driver is what makes an open detach it first.
    s.interfaces = {{0, PRINTER_CLASS, {{0x01, 2, 512}, {0x82, 2, 512}}, "usblp"}};
    return s;
}

MockDeviceLayout ezusb_chip(uint16_t vendor, uint16_t product, uint8_t port) {
    MockDeviceLayout s{vendor, product, 0x0001, 1, port, {}};
    // Class 0xFF is vendor-specific, which keeps the device out of a list by printer class
    // whatever its vendor id is.
    s.interfaces = {{0, 0xFF, {{0x81, 3, 16}, {0x02, 2, 64}, {0x82, 2, 64}}, ""}};
    return s;
}

// The chip's memory as the 0xA0 writes leave it.
struct ChipMemory {
    // Keyed by address, so walking it yields the image in memory order however the pieces arrived,
    // and a byte written twice counts once in size().
    std::map<uint16_t, uint8_t> bytes;
    // Kept in order of arrival, since {1, 0} means held and then released, while {0, 1} would
    // leave the chip stopped.
    std::vector<uint8_t> cpucs_writes;
};

// Stands in for the chip's boot code: it stores 0xA0 writes, answers the 0xA2 query and stalls the
// rest. The 0xA2 request in the OUT direction is stalled too, and the load is still expected to
// return 0. The handler holds its own share of the memory, so it stays valid for as long as the
// device keeps the handler.
void serve_firmware_load(MockUsbDevice& chip, std::shared_ptr<ChipMemory> memory, uint16_t cpucs = CPUCS) {
    chip.on_control([memory, cpucs](const MockSetup& s, const std::vector<uint8_t>& out) {
        MockControlAnswer a;
        // 0x40 is a vendor request to the device and 0xC0 the same with the IN bit set, so the
        // direction alone separates the prepare request from the query, which both use 0xA2.
        if (s.request_type == 0x40 && s.request == 0xA0) {
            // Only a write that starts exactly at the register counts as a register write; any
            // other start address is taken as memory.
            if (s.value == cpucs)
                memory->cpucs_writes.push_back(out.at(0));
            else
                for (size_t i = 0; i < out.size(); ++i) memory->bytes[static_cast<uint16_t>(s.value + i)] = out[i];
        } else if (s.request_type == 0xC0 && s.request == 0xA2) {
            a.data = {4};
        } else {
            a.kind = MockControlAnswer::STALL;
        }
        return a;
    });
}

// Polls until the condition holds or the wait is over. The condition is tried before the clock is
// read, so it is tested at least once, and the steady clock keeps the limit unaffected by changes
// to the system time.
template <typename Condition>
bool eventually(Condition condition) {
    auto end = std::chrono::steady_clock::now() + HOT_PLUG_WAIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(UsbBackend, ListsPrintersByClassAndEveryDeviceInPortOrder) {
    MockUsbBus bus;
    // The ports are added as 4, 2, 1, 3, so a sorted result cannot come from the order of adding.
    bus.add(printer(0x6FFF, 4));
    bus.add(ezusb_chip(0x0547, 0x2131, 2));
    bus.add(printer(0x1100, 1));
    // It has the printer vendor id but a vendor-specific interface, so a list that went by vendor
    // instead of class would wrongly include it.
    MockDeviceLayout not_a_printer = ezusb_chip(PRINTER, 0x7000, 3);
    bus.add(not_a_printer);

    std::vector<UsbDeviceRecord> printers;
    ASSERT_EQ(native_platform().usb_list(UsbInterfaceClass::PRINTER, printers), UsbListStatus::LISTED);
    ASSERT_EQ(printers.size(), 2u);
    EXPECT_EQ(printers[0].hardware_id, "USB\\VID_0F0F&PID_1100&REV_0100");
    EXPECT_EQ(printers[0].path, "usb:1:1");
    EXPECT_EQ(printers[1].path, "usb:1:4");
    // The record counts buses from 0 while the path keeps the system's number, so "usb:1:4"
    // belongs to bus_number 0.
    EXPECT_EQ(printers[1].bus_number, 0);
    EXPECT_EQ(printers[1].address, 4);

    struct Case {
        uint16_t vendor, product;
        int count;
    };
    // Product 0 matches any product. Three devices carry the PRINTER vendor id, yet the count is 2
    // and 0x7000 gives 0, because this vendor's units are counted among printer-class devices;
    // 0x0547 is found without that class.
    for (Case c : {Case{PRINTER, 0, 2}, Case{PRINTER, 0x6FFF, 1}, Case{PRINTER, 0x7000, 0}, Case{0x0547, 0x2131, 1},
                   Case{0x04B4, 0, 0}}) {
        EXPECT_EQ(usb_count_devices(c.vendor, c.product), c.count) << std::hex << c.vendor << "/" << c.product;
    }
    // The first bus is bus 0, so the port is the whole answer.
    EXPECT_EQ(usb_device_port(PRINTER, 0x6FFF, 0), 4);
    EXPECT_EQ(usb_device_port(0x0547, 0x2131, 0), 2);
    // The 1 is the port: 0x1100 sits at port 1, whereas index 1 of the list above is 0x6FFF.
    EXPECT_EQ(usb_product_id_at(PRINTER, 1), 0x1100);
}

TEST(UsbBackend, PrinterIsClaimedFromItsKernelDriverAndAnswersClassAndVendorRequests) {
    MockUsbBus bus;
    MockUsbDevice& p = bus.add(printer(0x6FFF, 3));
    p.on_control([](const MockSetup& s, const std::vector<uint8_t>&) {
        MockControlAnswer a;
        // 0xA1 is a class request and 0xC1 a vendor request, both IN and addressed to the
        // interface. Request 1 is the printer class's port status; of the vendor ones, 5 answers,
        // 7 stays silent and 6 falls through to the stall.
        if (s.request_type == 0xA1 && s.request == 1)
            a.data = {0x18};
        else if (s.request_type == 0xC1 && s.request == 5)
            a.data = {0xAA, 0xBB, 'R', 'E', 'A', 'D', 'Y'};
        else if (s.request_type == 0xC1 && s.request == 7)
            a.kind = MockControlAnswer::SILENT;
        else
            a.kind = MockControlAnswer::STALL;
        return a;
    });

    UsbHandle* h = usb_open_device(PRINTER, 0x6FFF, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(usb_get_port_status(h), 0x18);
    char record[STATUS_RECORD_BUFFER] = {};
    EXPECT_EQ(usb_get_status_record(h, record), 0);
    // The device sent seven bytes, and the leading 0xAA and 0xBB are not passed on: 'R' lands in
    // record[0] and the text ends at record[5].
    EXPECT_EQ(std::string(record, 5), "READY");
    EXPECT_EQ(record[5], 0);
    // A request the printer stalls is a failed one, not an empty answer.
    uint8_t reply[31] = {};
    EXPECT_EQ(h->printer_class()->vendor_get_command(6, 0, reply, sizeof reply, 1000).status,
              UsbStatus::REQUEST_FAILED);
    // One it never answers is cancelled at its time-out, and the printer is still served after.
    EXPECT_EQ(h->printer_class()->vendor_get_command(7, 0, reply, sizeof reply, 50).status, UsbStatus::TIMED_OUT);
    EXPECT_EQ(usb_get_port_status(h), 0x18);
    usb_close_device(h);

    // Each control line gives request type, request, value, index and the length asked for, which
    // is 31 even where seven bytes came back. The stalled request is logged like an answered one,
    // while the silent one shows only as a discard on endpoint 00. The closing release and attach
    // undo the claim and detach in reverse order.
    std::vector<std::string> expected = {"detach 0 usblp",
                                         "claim 0",
                                         "control a1 01 0000 0000 1",
                                         "control c1 05 0000 0000 31",
                                         "control c1 06 0000 0000 31",
                                         "discard 00",
                                         "control a1 01 0000 0000 1",
                                         "release 0",
                                         "attach 0"};
    EXPECT_EQ(p.log(), expected);
}

// Root opens anything: a test that needs a refusal gives up root for good (it has its own process).
bool left_root() {
    // The group ids go first, because a process that has given up its root user id may no longer
    // change them. Setting the real, effective and saved ids together leaves no way back. A
    // process that is not root passes at once.
    return geteuid() != 0 || (setresgid(NOBODY, NOBODY, NOBODY) == 0 && setresuid(NOBODY, NOBODY, NOBODY) == 0);
}

TEST(UsbBackend, PrinterWithoutAccessIsCountedAndItsOpenNamesTheRulesFile) {
    if (!left_root()) GTEST_SKIP() << "cannot leave root";
    MockUsbBus bus;
    MockUsbDevice& p = bus.add(printer(0x6FFF, 3));
    bus.refuse_access(p);

    EXPECT_EQ(usb_count_devices(PRINTER, 0x6FFF), 1);
    std::vector<UsbDeviceRecord> list;
    ASSERT_EQ(native_platform().usb_list(UsbInterfaceClass::PRINTER, list), UsbListStatus::LISTED);
    ASSERT_EQ(list.size(), 1u);
    // The platform call is used here because its result carries the status and the advice;
    // usb_open_device reduces the same refusal to a null handle.
    UsbOpenResult opened = native_platform().usb_open(UsbDriver::PRINTER_CLASS, list[0].path);
    EXPECT_EQ(opened.status, UsbStatus::NO_ACCESS);
    EXPECT_EQ(opened.handle, nullptr);
    EXPECT_NE(opened.advice.find("udev/70-pressforge.rules"), std::string::npos) << opened.advice;
    EXPECT_EQ(usb_open_device(PRINTER, 0x6FFF, 0), nullptr);
}

TEST(UsbBackend, OnlyUnitsTheRulesFileCoversAreToldToInstallIt) {
    if (!left_root()) GTEST_SKIP() << "cannot leave root";
    struct Case {
        uint16_t vendor, product;
        bool advised;
    };
    // Vendors 0x04B4 and TI each appear once with advice and once without, so the advice must
    // depend on vendor and product together.
    const Case cases[] = {{PRINTER, 0x6FFF, true}, {0x0547, 0x2235, true},  {0x04B4, 0x6473, true}, {TI, TI_CORE, true},
                          {TI, 0x1234, false},     {0x04B4, 0x8613, false}, {0x1234, 0x5678, false}};
    MockUsbBus bus;
    // Ports rise with the cases and the list comes in port order, which is what lets list[i] be
    // checked against cases[i].
    uint8_t port = 1;
    for (const Case& c : cases) {
        MockDeviceLayout d{c.vendor, c.product, 0x0100, 1, port++, {}};
        d.interfaces = {{0, 0xFF, {{0x01, 2, 64}}, ""}};
        bus.refuse_access(bus.add(d));
    }
    std::vector<UsbDeviceRecord> list;
    ASSERT_EQ(native_platform().usb_list(UsbInterfaceClass::GENERIC, list), UsbListStatus::LISTED);
    // This must stop the test on a mismatch, because the loop below indexes cases by position in
    // the list.
    ASSERT_EQ(list.size(), std::size(cases));
    for (size_t i = 0; i < list.size(); ++i) {
        UsbOpenResult opened = native_platform().usb_open(UsbDriver::GENERIC, list[i].path);
        EXPECT_EQ(opened.status, UsbStatus::NO_ACCESS) << list[i].hardware_id;
        EXPECT_EQ(!opened.advice.empty(), cases[i].advised) << list[i].hardware_id << ": " << opened.advice;
    }
}

TEST(UsbBackend, BulkWritesInPiecesAndReadsZeroFilledOrTimesOut) {
    MockUsbBus bus;
    MockUsbDevice& p = bus.add(printer(0x6FFF, 3));
    UsbHandle* h = usb_open_device(PRINTER, 0x6FFF, 0);
    ASSERT_NE(h, nullptr);
    // Drops the detach and claim made by the open, so the expected log starts at the first bulk
    // piece.
    p.clear_log();

    // More than two full pieces: 4096 + 4096 + 1808 = 10000.
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(usb_write(h, data.data(), data.size()), data.size());
    EXPECT_EQ(p.bulk_out_bytes(), data);

    uint8_t answer[29];
    // Filled with a value the device never sends, so the zeros found after the answer must have
    // been written by usb_read.
    std::fill(std::begin(answer), std::end(answer), 0xEE);
    p.queue_bulk_in({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Ten bytes arrive, but the call reports all 29 asked for: the rest is zeroed and counted. The
    // return value therefore does not tell how much the printer sent.
    EXPECT_EQ(usb_read(h, answer, sizeof answer, 1000), sizeof answer);
    EXPECT_EQ(answer[9], 10);
    EXPECT_EQ(answer[10], 0);
    EXPECT_EQ(answer[28], 0);

    // With nothing queued the read is cancelled after 50 ms and returns 0, which appears as
    // "discard 82" in the log. The one-byte read that follows shows the pipe still works.
    EXPECT_EQ(usb_read(h, answer, sizeof answer, 50), 0u);
    p.queue_bulk_in({0x42});
    EXPECT_EQ(usb_read(h, answer, 1, 1000), 1u);
    EXPECT_EQ(answer[0], 0x42);

    std::vector<std::string> expected = {"bulk-out 01 4096", "bulk-out 01 4096", "bulk-out 01 1808",
                                         "bulk-in 82 10",    "discard 82",       "bulk-in 82 1"};
    EXPECT_EQ(p.log(), expected);

    // A printer that takes nothing: the piece is cancelled at its time-out.
    p.set_bulk_out_silent(true);
    EXPECT_EQ(usb_write(h, data.data(), 100), 0u);
    EXPECT_EQ(p.log().back(), "discard 01");
    usb_close_device(h);
}

TEST(UsbBackend, EzusbChipTakesTheLoaderItAsksForAndComesBackUnderANewIdentity) {
    MockUsbBus bus;
    MockUsbDevice& chip = bus.add(ezusb_chip(0x0547, 0x1002, 5));
    auto memory = std::make_shared<ChipMemory>();
    serve_firmware_load(chip, memory);
    ASSERT_EQ(usb_count_devices(0x0547, 0x1002), 1);

    UsbHandle* h = usb_open_device(0x0547, 0x1002, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->ezusb(), nullptr);
    // The false keeps the prepare request in the sequence, and LOADER_ASK_DEVICE makes the load
    // query the chip before it picks an image.
    EXPECT_EQ(ezusb_load_firmware(h, false, LOADER_ASK_DEVICE), 0);

    // The chip answered 4 to the query: the FX loader, whole, between hold and release.
    EXPECT_EQ(memory->cpucs_writes, (std::vector<uint8_t>{1, 0}));
    ASSERT_EQ(memory->bytes.size(), LOADER_LENGTH);
    std::vector<uint8_t> written, fx(LOADER_IMAGE_FX.begin(), LOADER_IMAGE_FX.end());
    // Brings the image to the length that is sent, so the comparison also covers any zero padding
    // after its last byte.
    fx.resize(LOADER_LENGTH);
    for (auto [address, byte] : memory->bytes) written.push_back(byte);
    EXPECT_EQ(memory->bytes.begin()->first, 0);
    EXPECT_EQ(written, fx);
    // No "release 0" at the end, because the handle is still open here and is used again after the
    // chip has left.
    std::vector<std::string> expected = {"claim 0",
                                         "control c0 a2 0007 0000 1",
                                         "control 40 a2 2000 0000 2",
                                         "control 40 a0 7f92 0000 1",
                                         "control 40 a0 0000 0000 4096",
                                         "control 40 a0 1000 0000 2880",
                                         "control 40 a0 7f92 0000 1"};
    EXPECT_EQ(chip.log(), expected);

    // The loader runs: the chip leaves and a unit in download mode arrives in its place.
    bus.remove(chip);
    // The same port as the chip, so the old handle's path names a live device again and only the
    // handle's own state can tell that its chip is gone.
    bus.add(printer(0xFFFF, 5));
    // The change may not be visible at once after add(), so the count is repeated until the new
    // unit shows up.
    EXPECT_TRUE(eventually([] { return usb_count_devices(PRINTER, 0xFFFF) == 1; }));
    EXPECT_EQ(usb_count_devices(0x0547, 0x1002), 0);
    // The old handle stays useless although a device is back in its place.
    EXPECT_EQ(usb_get_port_status(h), PORT_STATUS_FAILED);
    // The handle must report the device as gone, which is distinct from the REQUEST_FAILED of a
    // stalled request.
    EXPECT_EQ(h->ezusb()->vendor_request({0xA0, CPUCS, 0, 1, 0, 1}, 1000).status, UsbStatus::DEVICE_GONE);
    EXPECT_EQ(h->bulk_write(memory->cpucs_writes.data(), 1, 100).status, UsbStatus::DEVICE_GONE);
    usb_close_device(h);

    std::vector<uint8_t> bank(64, 0x5A);
    UsbHandle* unit = usb_open_device(PRINTER, 0xFFFF, 0);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(usb_write(unit, bank.data(), bank.size()), bank.size());
    usb_close_device(unit);
}

TEST(UsbBackend, Fx1ChipTakesItsWholeLoaderUnderItsOwnCpucs) {
    MockUsbBus bus;
    MockUsbDevice& chip = bus.add(ezusb_chip(0x04B4, 0x6473, 2));
    auto memory = std::make_shared<ChipMemory>();
    serve_firmware_load(chip, memory, CPUCS_FX1);

    UsbHandle* h = usb_open_device(0x04B4, 0x6473, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ezusb_load_firmware(h, true, LOADER_FX1), 0);
    // Closed before the log is compared, so the release belongs to the expected lines.
    usb_close_device(h);

    EXPECT_EQ(memory->cpucs_writes, (std::vector<uint8_t>{1, 0}));
    std::vector<uint8_t> written, fx1(LOADER_IMAGE_FX1.begin(), LOADER_IMAGE_FX1.end());
    fx1.resize(FX1_LOADER_LENGTH);
    for (auto [address, byte] : memory->bytes) written.push_back(byte);
    EXPECT_EQ(written, fx1);
    // No prepare when it is skipped; the memory goes in 4096-byte pieces from 0.
    std::vector<std::string> expected = {"claim 0",
                                         "control 40 a0 e600 0000 1",
                                         "control 40 a0 0000 0000 4096",
                                         "control 40 a0 1000 0000 4096",
                                         "control 40 a0 2000 0000 4096",
                                         "control 40 a0 3000 0000 4096",
                                         "control 40 a0 e600 0000 1",
                                         "release 0"};
    EXPECT_EQ(chip.log(), expected);
}

TEST(UsbBackend, TiDspOnTheEzusbDriverTakesTheBootOnPipeZeroOnly) {
    // Pipe 0 is the first endpoint of interface 0: the boot goes there in
    // 64-byte pieces when it is a bulk OUT one, and nowhere else when it is not.
    struct Case {
        const char* what;
        std::vector<MockEndpoint> endpoints;
        int result;
        bool boot_sent;
    };
    const Case cases[] = {
        {"bulk OUT first", {{0x01, 2, 64}, {0x81, 2, 64}}, 1, true},
        {"bulk IN first", {{0x81, 2, 64}, {0x01, 2, 64}}, 0, false},
    };
    const std::vector<uint8_t> boot(DSP_BOOT_IMAGE.begin(), DSP_BOOT_IMAGE.end());
    MockUsbBus bus;
    std::vector<MockUsbDevice*> dsps;
    uint8_t port = 1;
    for (const Case& c : cases) {
        MockDeviceLayout dsp{TI, TI_CORE, 0x0100, 1, port++, {}};
        dsp.interfaces = {{0, 0xFF, c.endpoints, ""}};
        dsps.push_back(&bus.add(dsp));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The last argument picks among matching devices in port order, so index i opens the
        // device built from cases[i].
        UsbHandle* h = usb_open_device(TI, TI_CORE, static_cast<int>(i));
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_EQ(ezusb_send_boot_file(h), c.result) << c.what;
        usb_close_device(h);
        EXPECT_EQ(dsps[i]->bulk_out_bytes(), c.boot_sent ? boot : std::vector<uint8_t>{}) << c.what;
        // Every bulk line must be a full 64-byte piece, the last one included, so this also
        // requires the boot image to be a multiple of 64 bytes. In the bulk IN case there are no
        // such lines, and the empty byte check above does the work.
        for (const std::string& line : dsps[i]->log()) {
            if (line.rfind("bulk", 0) == 0) {
                EXPECT_EQ(line, "bulk-out 01 64") << c.what;
            }
        }
    }
}

TEST(UsbBackend, TiDspOnTheGenericDriverTakesTheBootInOneTransfer) {
    MockUsbBus bus;
    bus.add(printer(0x6FFF, 1));
    MockDeviceLayout dsp{0x0451, 0x9001, 0x0100, 1, 2, {}};
    // The IN endpoint comes first, the layout that gets no boot through pipe 0. This path has to
    // find the OUT endpoint 0x01 wherever it stands.
    dsp.interfaces = {{0, 0xFF, {{0x81, 2, 512}, {0x01, 2, 512}}, ""}};
    MockUsbDevice& ti = bus.add(dsp);

    // No handle is passed: the call finds, opens and closes the DSP itself, with a printer on port
    // 1 that it has to pass over.
    EXPECT_EQ(dsp_send_boot(), 1);
    std::vector<uint8_t> boot(DSP_BOOT_IMAGE.begin(), DSP_BOOT_IMAGE.end());
    EXPECT_EQ(ti.bulk_out_bytes(), boot);
    std::vector<std::string> wire;
    for (const std::string& line : ti.log()) {
        // Control requests are left out, so only the claim, the transfer and the release are
        // pinned.
        if (line.rfind("control", 0) != 0) wire.push_back(line);
    }
    // Claimed for the transfer only; no driver of the system's was set aside, so none is asked back.
    std::vector<std::string> expected = {"claim 0", "bulk-out 01 " + std::to_string(boot.size()), "release 0"};
    EXPECT_EQ(wire, expected);
}
}  // namespace
