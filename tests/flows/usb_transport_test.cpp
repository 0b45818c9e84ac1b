// The system's USB logic against the simulator's bus and unit models: the
// walk, the transfers, each driver's requests, the loaders and boots with the
// re-enumeration that follows them.
#include <gtest/gtest.h>

#include <numeric>

#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "images/dsp_boot_image.h"
#include "images/loader_images.h"
#include "sim_fixture.h"
#include "ti_dsp_core.h"
#include "usb/dsp_boot_senders.h"
#include "usb/usb_device_object.h"
#include "usb/usb_devices.h"
#include "usb/usb_driver_requests.h"
#include "usb/usb_transfer.h"
#include "usb_printer_front.h"

namespace {
constexpr uint8_t GS = 0x1D;
// Simulated time given to a unit to re-enumerate after its loader starts or leaves. The bus is
// counted again only after this wait.
constexpr uint32_t LOADER_RETURN_WAIT_MS = 8000;
const std::vector<uint8_t> SERIAL_ID_QUERY = {0x1B, 0x5B, 0x5E, 0x5D, 0x1B, 0x5E, 0x6A,
                                              0x7C, 0x5E, 0x1D, 0x54, 0x49, 0x01};

class UsbTransport : public SimRun {
protected:
    // Hands the device to the fixture's bus and returns the same pointer in its concrete type, so
    // a test can still read the model's counters and add faults after plugging.
    template <class T>
    std::shared_ptr<T> plug(std::shared_ptr<T> device) {
        sim.usb.plug(device);
        return device;
    }
    // Writes the query, then reads exactly length bytes on the same handle. The answer keeps
    // embedded zeros and has the requested length even after a short read, so a comparison must
    // cover padding too. The EXPECTs record a failure but let the calling test go on.
    std::string reply(UsbHandle* h, const std::vector<uint8_t>& query, size_t length, uint32_t timeout_ms = 1000) {
        EXPECT_EQ(usb_write(h, query.data(), query.size()), query.size());
        std::string answer(length, '\0');
        EXPECT_EQ(usb_read(h, reinterpret_cast<uint8_t*>(answer.data()), length, timeout_ms), length);
        return answer;
    }
    // Byte i is (i + 1) mod 256: the first is 1, the 255th is 255, the 256th is 0, and then it
    // repeats. Since it starts at 1, a zero-filled buffer does not match it.
    std::vector<uint8_t> pattern(size_t n) {
        std::vector<uint8_t> v(n);
        std::iota(v.begin(), v.end(), uint8_t{1});
        return v;
    }
    // Goes into the fixture's directory, which SetUp has made the current one, so the boot senders
    // find it by its bare name.
    void write_boot_file(size_t n) {
        std::vector<uint8_t> v = pattern(n);
        write_file(BOOT_FILE_NAME, std::string(v.begin(), v.end()));
    }
};

TEST_F(UsbTransport, TheWalkNumbersEachKindInListOrderOnItsOwnClass) {
    // Only this unit's pointer is kept, because it is the one that index 0 must open. Two devices
    // of other vendors are plugged among the printers to show that they take no index of theirs.
    auto first = plug(usb_dsp_printer(sim.clock, 0x1001));
    plug(std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2131));
    plug(usb_dsp_printer(sim.clock, 0x1001));
    sim.usb.plug_at(usb_dsp_printer(sim.clock, 0x6000), 0, 3);
    plug(std::make_shared<TiDspCore>(sim.clock));

    // Product 0 counts whatever products the vendor has: two units of 0x1001 and one of 0x6000
    // make 3.
    EXPECT_EQ(usb_count_devices(0x0F0F, 0), 3);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0x1001), 2);
    EXPECT_EQ(usb_count_devices(0x0547, 0x2131), 1);
    EXPECT_EQ(usb_count_devices(0x0451, 0x9001), 1);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0x2131), 0) << "the chip is not a printer";
    // Index 2 is the third printer plugged. The chip that was plugged between the first two does
    // not shift the numbering.
    EXPECT_EQ(usb_product_id_at(0x0F0F, 2), 0x6000);
    EXPECT_EQ(usb_device_port(0x0F0F, 0x6000, 0), 3);

    UsbHandle* h = usb_open_device(0x0F0F, 0x1001, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(first->opens(), 1);
    // The index counts only units of the requested product. Index 2 is past the two 0x1001 units
    // although the vendor has three printers on the bus.
    EXPECT_EQ(usb_open_device(0x0F0F, 0x1001, 2), nullptr);
    EXPECT_EQ(usb_close_device(h), 0);
    EXPECT_EQ(first->open_handles(), 0);

    // Plugged last, yet index 0 now gives its product and not the 0x1001 of the first printer.
    plug(usb_dsp_download_unit(sim.clock, DFU_BOOT_PRODUCT));
    EXPECT_EQ(usb_product_id_at(0x0F0F, 0), 0x1100) << "while a DFU boot is present";
    // A listing that fails gives -1, which callers can tell from 0, the answer when the listing
    // works but nothing matches.
    sim.usb.fail_listings(1);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0), -1);
}

// As on Windows, the EZ-USB driver's chips are reached by instance name.
TEST_F(UsbTransport, ChipsAreOpenedByTheEzusbDriversInstanceNames) {
    sim.usb.ezusb_instance_names = true;
    auto first = plug(std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2131));
    auto second = plug(std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2131));
    // Both chips have the same vendor and product, so only the index separates them. Index 1 has
    // to reach the second one and leave the first unopened.
    UsbHandle* h = usb_open_device(0x0547, 0x2131, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(second->open_handles(), 1);
    EXPECT_EQ(first->open_handles(), 0);
    usb_close_device(h);
}

TEST_F(UsbTransport, ARunTimePrinterAnswersThroughThePipesAndThePrinterClassDriver) {
    auto printer = plug(usb_dsp_printer(sim.clock, 0x1001));
    // Set before the queries, because the replies below are compared with these values.
    printer->printer().firmware().identity.version = "1.11";
    printer->printer().firmware().identity.serial_number = "B123456";
    UsbHandle* h = usb_open_device(0x0F0F, 0x1001, 0);
    ASSERT_NE(h, nullptr);

    EXPECT_EQ(usb_get_port_status(h), 0x18);
    char record[STATUS_RECORD_BUFFER] = {};
    EXPECT_EQ(usb_get_status_record(h, record), 0);
    // The version stands at offset 9 of the record, whether it comes through the status request or
    // as the 29-byte reply to 0x05 on the pipes.
    EXPECT_EQ(std::string(record + 9, 4), "1.11");
    EXPECT_EQ(reply(h, {0x05}, 29).substr(9, 4), "1.11");
    // The explicit length 18 keeps the padding in the expected string: 12 characters and 6 zeros.
    // Built from the literal alone, the string would end at the first zero.
    EXPECT_EQ(reply(h, {GS, GS, 'M'}, 18), std::string("KESTRAVO DSP\0\0\0\0\0\0", 18));
    EXPECT_EQ(reply(h, SERIAL_ID_QUERY, 7, 8000), "B123456");

    printer->port_status = PORT_STATUS_PAPER_OUT;
    EXPECT_EQ(usb_get_port_status(h) & 0x20, 0x20);
    // Port status and the status record travel in different requests, so each needs its own fault:
    // a stall for one, a time-out for the other.
    printer->add_fault({UsbRequestKind::PORT_STATUS, UsbFaultKind::STALL, 0});
    printer->add_fault({UsbRequestKind::VENDOR_GET_COMMAND, UsbFaultKind::TIME_OUT, 0});
    EXPECT_EQ(usb_get_port_status(h), PORT_STATUS_FAILED);
    EXPECT_EQ(usb_get_status_record(h, record), -1);
    // The buffer still held the good record from above. A failed read has to overwrite it with the
    // error text, or a caller that ignores the -1 would show an old answer.
    EXPECT_STREQ(record, STATUS_RECORD_ERROR);
    usb_close_device(h);
}

TEST_F(UsbTransport, UnitsInDownloadModeShowTheirIdentityAndADfuBootItsMark) {
    struct Case {
        std::shared_ptr<UsbPrinterFront> unit;
        uint16_t product;
        bool marked;
    };
    const Case cases[] = {
        {usb_dsp_download_unit(sim.clock), 0x6FFF, false},
        {usb_dsp_download_unit(sim.clock, DSP_UNIVERSAL_DOWNLOAD_PRODUCT), 0x6FF0, false},
        {usb_dsp_download_unit(sim.clock, DFU_BOOT_PRODUCT), 0x1100, true},
        {usb_fx_download_unit(sim.clock), 0xFFFF, false},
    };
    // All four are on the bus together, so a count of 1 for each product also shows that they are
    // told apart, even with the DFU boot present.
    for (const Case& c : cases) sim.usb.plug(c.unit);
    for (const Case& c : cases) {
        EXPECT_EQ(usb_count_devices(0x0F0F, c.product), 1) << c.product;
        UsbHandle* h = usb_open_device(0x0F0F, c.product, 0);
        char record[STATUS_RECORD_BUFFER] = {};
        EXPECT_EQ(usb_get_status_record(h, record), 0);
        // Compares two booleans, so the mark must be found in the DFU boot's record and must be
        // absent from the other three.
        EXPECT_EQ(std::string(record).find("|D|L|L|D|M|") != std::string::npos, c.marked) << c.product;
        usb_close_device(h);
    }
}

TEST_F(UsbTransport, TheEnterCommandSendsThePrinterAwayAndItComesBackInDownloadMode) {
    auto printer = plug(usb_dsp_printer(sim.clock, 0x1001));
    UsbHandle* h = usb_open_device(0x0F0F, 0x1001, 0);
    const uint8_t enter[] = {GS, 0x5B, 0x7D};
    EXPECT_EQ(usb_write(h, enter, sizeof enter), sizeof enter);
    EXPECT_EQ(usb_get_port_status(h), PORT_STATUS_FAILED) << "the handle of a unit that left";
    usb_close_device(h);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0), 0);
    sim.sleep_ms(printer->printer().timing.restart_ms);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0x6FFF), 1);

    // The loader flashes a bank it took over the pipes and goes back to run time
    // (a bank without a CRC record would otherwise be taken for a new boot).
    printer->printer_as<DspPrinter>().after_new_boot = PrinterMode::RUN_TIME;
    h = usb_open_device(0x0F0F, 0x6FFF, 0);
    std::vector<uint8_t> bank = {GS, 0x02, 0xB0, GS, 0x11, 0x00, 0x00, 0x04, 0x00, 1, 2, 3, 4};
    EXPECT_EQ(reply(h, bank, 1), "\x06");
    const uint8_t leave[] = {GS, 0xFF};
    EXPECT_EQ(usb_write(h, leave, sizeof leave), sizeof leave);
    usb_close_device(h);
    sim.sleep_ms(LOADER_RETURN_WAIT_MS);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0x1001), 1);
    EXPECT_EQ(printer->printer_as<DspPrinter>().flash_bank(0)[3], 4);
}

TEST_F(UsbTransport, EveryLoaderChoiceHoldsWritesAndReleasesAndTheChipComesBackAsAnFxUnit) {
    // One row per loader choice. A kind_answer of 0 leaves the chip model's default answer in
    // place, and cpucs is the address that both the hold and the release must use.
    struct Case {
        uint16_t vendor, product;
        int choice;
        bool skip_prepare;
        uint8_t kind_answer;
        std::span<const uint8_t> image;
        size_t length;
        uint16_t cpucs;
    };
    // For LOADER_ASK_DEVICE the chip's answer selects the image: 4 gives the FX one and 2 the
    // EZUSB one. The last row passes the bare number 7 and expects the EZUSB image.
    const Case cases[] = {
        {0x0547, 0x2131, LOADER_EZUSB, true, 0, LOADER_IMAGE_EZUSB, 6976, 0x7F92},
        {0x0547, 0x2235, LOADER_FX, true, 0, LOADER_IMAGE_FX, 6976, 0x7F92},
        {0x0547, 0x2131, LOADER_EZUSB_VORNE, true, 0, LOADER_IMAGE_EZUSB_VORNE, 6976, 0x7F92},
        {0x0547, 0x1002, LOADER_ASK_DEVICE, false, 4, LOADER_IMAGE_FX, 6976, 0x7F92},
        {0x0547, 0x1002, LOADER_ASK_DEVICE, false, 2, LOADER_IMAGE_EZUSB, 6976, 0x7F92},
        {0x04B4, 0x6473, LOADER_FX1, true, 0, LOADER_IMAGE_FX1, 16384, 0xE600},
        {0x0547, 0x2131, 7, true, 0, LOADER_IMAGE_EZUSB, 6976, 0x7F92},
    };
    for (const Case& c : cases) {
        // A platform of its own gives each row an empty bus and a new clock. It must be set before
        // the USB calls, and the fixture's simulator is put back at the end of the row because
        // this one is destroyed there.
        SimPlatform fresh;
        set_platform(&fresh);
        auto chip = std::make_shared<EzusbChip>(fresh.clock, c.vendor, c.product);
        if (c.kind_answer) chip->kind_answer = c.kind_answer;
        fresh.usb.plug(chip);
        UsbHandle* h = usb_open_device(c.vendor, c.product, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(ezusb_load_firmware(h, c.skip_prepare, c.choice), 0);
        usb_close_device(h);

        std::vector<EzusbChip::Event::Kind> kinds;
        for (const auto& e : chip->events()) kinds.push_back(e.kind);
        std::vector<EzusbChip::Event::Kind> wanted;
        // Only LOADER_ASK_DEVICE puts a query and a preparation before the hold. The hold, write
        // and release then follow in that order for every row.
        if (c.choice == LOADER_ASK_DEVICE) wanted = {EzusbChip::Event::QUERY, EzusbChip::Event::PREPARE};
        wanted.insert(wanted.end(), {EzusbChip::Event::HOLD, EzusbChip::Event::WRITE, EzusbChip::Event::RELEASE});
        EXPECT_EQ(kinds, wanted) << c.choice;
        // Counting from the end works with and without the two leading events. Of five events the
        // hold is index 2, of three it is index 0, and the write and the release follow it.
        EXPECT_EQ(chip->events()[kinds.size() - 3].address, c.cpucs);
        EXPECT_EQ(chip->events()[kinds.size() - 1].address, c.cpucs);
        std::vector<uint8_t> expected(c.image.begin(), c.image.end());
        // Brings the image to the length the loader writes, with zeros where the image is shorter.
        // The comparison therefore covers the padding as well as the code.
        expected.resize(c.length, 0);
        std::vector<uint8_t> written(chip->memory().begin(), chip->memory().begin() + c.length);
        EXPECT_EQ(chip->events()[kinds.size() - 2].length, c.length) << c.choice;
        EXPECT_EQ(written, expected) << c.choice;

        fresh.sleep_ms(LOADER_RETURN_WAIT_MS);
        // The old identity must be gone and the new one present, which shows a re-enumeration and
        // not a second device.
        EXPECT_EQ(usb_count_devices(c.vendor, c.product), 0);
        EXPECT_EQ(usb_count_devices(0x0F0F, 0xFFFF), 1) << c.choice;
        set_platform(&sim);
    }
}

TEST_F(UsbTransport, ALoaderThatNeverComesBackOrAFailedHoldIsNamedInTheLog) {
    auto lost = plug(std::make_shared<EzusbChip>(sim.clock, 0x0547, 0x2235));
    // With nothing to come back as, the load still succeeds, but afterwards the unit is found
    // under neither its old identity nor the FX one.
    lost->comes_back_as = nullptr;
    UsbHandle* h = usb_open_device(0x0547, 0x2235, 0);
    EXPECT_EQ(ezusb_load_firmware(h, true, LOADER_FX), 0);
    usb_close_device(h);
    sim.sleep_ms(LOADER_RETURN_WAIT_MS);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0xFFFF), 0);
    EXPECT_EQ(usb_count_devices(0x0547, 0x2235), 0);

    auto stalling = plug(std::make_shared<EzusbChip>(sim.clock, 0x04B4, 0x6473));
    // Number 1 is the first vendor request. With the preparation skipped, that is the hold.
    stalling->add_fault({UsbRequestKind::VENDOR_REQUEST, UsbFaultKind::STALL, 1});
    h = usb_open_device(0x04B4, 0x6473, 0);
    // The status is 0 even though the hold stalled. The failure can be seen only in the log and in
    // the chip staying on the bus under its old identity.
    EXPECT_EQ(ezusb_load_firmware(h, true, LOADER_FX1), 0);
    usb_close_device(h);
    EXPECT_NE(out().find("USB request failed"), std::string::npos) << out();
    sim.sleep_ms(LOADER_RETURN_WAIT_MS);
    EXPECT_EQ(usb_count_devices(0x04B4, 0x6473), 1) << "released without a hold: the loader does not run";
}

TEST_F(UsbTransport, TheEzusbSenderGivesTheBuiltInBootIn5120PiecesAndTheDspComesBack) {
    auto dsp = plug(std::make_shared<TiDspCore>(sim.clock));
    UsbHandle* h = usb_open_device(0x0451, 0x9001, 0);
    ASSERT_NE(h, nullptr);
    uint64_t before = sim.clock.now_us();
    EXPECT_EQ(ezusb_send_boot_file(h), 1);
    // The clock is in microseconds, so sending must take at least 3 simulated seconds.
    EXPECT_GE(sim.clock.now_us() - before, 3000u * 1000);
    usb_close_device(h);
    // 5120 pieces of 64 bytes are 327,680 bytes, which is the whole built-in image, with no short
    // piece at the end.
    EXPECT_EQ(dsp->pieces(), std::vector<size_t>(5120, 64));
    EXPECT_EQ(dsp->boot(), std::vector<uint8_t>(DSP_BOOT_IMAGE.begin(), DSP_BOOT_IMAGE.end()));
    sim.sleep_ms(dsp->restart_ms);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0x6FFF), 1);
    EXPECT_EQ(usb_count_devices(0x0451, 0x9001), 0);
}

TEST_F(UsbTransport, TheEzusbSenderSendsBootBixWholeAndStopsAtARefusedPiece) {
    // A file of SIZE_MAX means that no boot file is written. The number in refused is the piece
    // that stalls, counted from 1, and pieces lists those the DSP took before it.
    struct Case {
        size_t file;
        int refused;  // 0: none
        std::vector<size_t> pieces;
        int result;
    };
    // Every row expects 0, even where the file is sent whole. Only the complete built-in boot of
    // the test above gives 1, so 0 from this sender does not mean failure. An empty file sends
    // nothing and is not replaced by the built-in boot.
    const Case cases[] = {
        {128, 0, {64, 64}, 0}, {100, 0, {64, 36}, 0},                              // the short last piece goes too
        {0, 0, {}, 0},         {256, 2, {64}, 0},     {SIZE_MAX, 3, {64, 64}, 0},  // the built-in boot
    };
    for (const Case& c : cases) {
        SimPlatform fresh;
        set_platform(&fresh);
        // The directory is shared by all rows, so the file of the row before must go. Otherwise
        // the SIZE_MAX row would send the 256-byte file in place of the built-in boot.
        std::filesystem::remove(dir / BOOT_FILE_NAME);
        if (c.file != SIZE_MAX) write_boot_file(c.file);
        auto dsp = std::make_shared<TiDspCore>(fresh.clock);
        if (c.refused) dsp->add_fault({UsbRequestKind::BULK_WRITE_ON_PIPE, UsbFaultKind::STALL, c.refused});
        fresh.usb.plug(dsp);
        UsbHandle* h = usb_open_device(0x0451, 0x9001, 0);
        EXPECT_EQ(ezusb_send_boot_file(h), c.result) << c.file;
        usb_close_device(h);
        EXPECT_EQ(dsp->pieces(), c.pieces) << c.file;
        // After a refusal the DSP holds only part of the boot, so the contents are compared only
        // for files sent to the end.
        if (c.file != SIZE_MAX && !c.refused) {
            EXPECT_EQ(dsp->boot(), pattern(c.file));
        }
        fresh.sleep_ms(dsp->restart_ms);
        // The DSP restarts only after it has received some data and no piece was refused. In the
        // other rows it must not appear in download mode.
        bool back = c.file > 0 && !c.refused;
        EXPECT_EQ(usb_count_devices(0x0F0F, 0x6FFF), back ? 1 : 0) << c.file;
        set_platform(&sim);
    }
}

// Devices on the generic driver: a Cypress device and a TI DSP of another
// product before the TI DSP in core.
class DspBootSender : public UsbTransport {
protected:
    struct Devices {
        std::shared_ptr<UsbModel> cypress;
        std::shared_ptr<TiDspCore> other_ti, dsp;
    };
    // Plugs the two unwanted devices first and the DSP last, so that a sender walking in list
    // order has to open and reject both before it reaches its target. The pointers are returned
    // for the checks on each.
    static Devices dsp_behind_others(SimPlatform& on) {
        UsbDescriptorSet other = printer_class_descriptors(0x8613, "other", "");
        other.vendor = 0x04B4;
        Devices d{std::make_shared<UsbModel>(on.clock, other, std::set<UsbDriver>{UsbDriver::GENERIC}),
                  std::make_shared<TiDspCore>(on.clock, 0x9002), std::make_shared<TiDspCore>(on.clock)};
        on.usb.plug(d.cypress);
        on.usb.plug(d.other_ti);
        on.usb.plug(d.dsp);
        return d;
    }
};

TEST_F(DspBootSender, SendsBootBixInOneTransferToTheDspInCoreAfterSkippingOthers) {
    struct Case {
        size_t file;  // SIZE_MAX: none, the built-in boot
        size_t sent;  // 0: no transfer
    };
    // A file 10 bytes over DSP_BOOT_FILE_MAX is cut to the maximum. An empty file counts as
    // present, so nothing is sent, while a missing one brings in the built-in boot.
    for (const Case& c : {Case{1000, 1000}, Case{DSP_BOOT_FILE_MAX + 10, DSP_BOOT_FILE_MAX}, Case{0, 0},
                          Case{SIZE_MAX, DSP_BOOT_IMAGE.size()}}) {
        SimPlatform fresh;
        set_platform(&fresh);
        std::filesystem::remove(dir / BOOT_FILE_NAME);
        if (c.file != SIZE_MAX) write_boot_file(c.file);
        Devices d = dsp_behind_others(fresh);

        // The result is 1 for the empty file too, so it does not show that anything was sent. The
        // transfers below do.
        EXPECT_EQ(dsp_send_boot(), 1) << c.file;
        EXPECT_EQ(d.cypress->opens(), 1);
        EXPECT_EQ(d.other_ti->opens(), 1);
        EXPECT_TRUE(d.other_ti->pieces().empty());
        if (c.sent) {
            // An ASSERT, because the next lines index the first transfer. Exactly one is allowed:
            // unlike the other sender, this one does not cut the boot into 64-byte pieces.
            ASSERT_EQ(d.dsp->endpoint_transfers().size(), 1u) << c.file;
            EXPECT_EQ(d.dsp->endpoint_transfers()[0].endpoint, TiDspCore::BULK_OUT);
            EXPECT_EQ(d.dsp->endpoint_transfers()[0].timeout_ms, DSP_BOOT_TRANSFER_TIMEOUT_MS);
            EXPECT_EQ(d.dsp->pieces(), std::vector<size_t>{c.sent}) << c.file;
        } else {
            EXPECT_TRUE(d.dsp->endpoint_transfers().empty());
        }
        EXPECT_EQ(d.dsp->open_handles(), 0);
        // The DSP starts only after a quiet time following the data and then needs its restart
        // time, so both have to pass before it is counted.
        fresh.sleep_ms(d.dsp->boot_quiet_ms + d.dsp->restart_ms);
        EXPECT_EQ(usb_count_devices(0x0F0F, 0x6FFF), c.sent ? 1 : 0) << c.file;
        set_platform(&sim);
    }
}

TEST_F(DspBootSender, ATransferThatTimesOutIsAbortedAndFails) {
    // Only the target's pointer is needed here. The other two devices stay on the bus in front of
    // it.
    std::shared_ptr<TiDspCore> dsp = dsp_behind_others(sim).dsp;
    dsp->add_fault({UsbRequestKind::ENDPOINT_TRANSFER, UsbFaultKind::TIME_OUT, 0});
    EXPECT_EQ(dsp_send_boot(), 0);
    EXPECT_NE(out().find("USB request failed"), std::string::npos) << out();
    // Ten simulated seconds give the DSP ample time to return, so its absence means that the boot
    // did not run.
    sim.sleep_ms(10000);
    EXPECT_EQ(usb_count_devices(0x0F0F, 0x6FFF), 0);
}

TEST_F(DspBootSender, WithoutATiDspInCoreNothingIsSentAndACloseThatFailsIsReported) {
    UsbDescriptorSet other = printer_class_descriptors(0x8613, "other", "");
    other.vendor = 0x04B4;
    auto cypress = plug(std::make_shared<UsbModel>(sim.clock, other, std::set<UsbDriver>{UsbDriver::GENERIC}));
    cypress->refuse_close = true;
    // Finding no DSP still gives 1, and so does the refused close, which is visible only in the
    // log.
    EXPECT_EQ(dsp_send_boot(), 1);
    EXPECT_NE(out().find("Failed to close handle to driver."), std::string::npos) << out();
    EXPECT_TRUE(cypress->endpoint_transfers().empty());
}

// The device object over a model's own descriptor set: language, strings,
// endpoints past a class-specific descriptor, and the transfer mode the
// driver's version allows.
TEST_F(UsbTransport, TheDeviceObjectReadsAModelsDescriptorSet) {
    struct Case {
        std::vector<uint16_t> languages;
        uint32_t driver_version;
        uint16_t language;
        UsbTransferMode mode;
    };
    // 0x0409 is preferred even when it is listed second. Without it the first listed language is
    // used, and an empty list gives 0. The first two rows also stand on either side of the version
    // from which transfers are direct: 0x01050400 is buffered, 0x01050500 is not.
    const Case cases[] = {
        {{0x0407, 0x0409}, 0x01050500, 0x0409, UsbTransferMode::DIRECT},
        {{0x0407}, 0x01050400, 0x0407, UsbTransferMode::BUFFERED},
        {{}, 0x01060000, 0, UsbTransferMode::DIRECT},
    };
    for (const Case& c : cases) {
        SimPlatform fresh;
        set_platform(&fresh);
        UsbDescriptorSet layout = printer_class_descriptors(0x1001, "KESTRAVO DSP", "A1");
        layout.languages = c.languages;
        UsbInterfaceLayout& i = layout.configurations[0].interfaces[0];
        // The leading 5 is the descriptor's own length. A parser has to step over the block by
        // that count to reach the endpoints behind it.
        i.class_specific = {{5, 0x24, 0x01, 0x10, 0x01}};
        // Placed right after the first endpoint, this second bulk OUT at 0x03 would win if the
        // search kept the last match.
        i.endpoints.insert(i.endpoints.begin() + 1, UsbEndpointLayout{0x03, USB_ATTR_BULK, 64, 0});
        auto model = std::make_shared<UsbModel>(fresh.clock, layout, std::set<UsbDriver>{UsbDriver::GENERIC});
        model->driver_version = c.driver_version;
        fresh.usb.plug(model);

        // The constructor finds and opens the device, so the platform must be set and the model
        // plugged before this line.
        UsbDevice device(UsbInterfaceClass::GENERIC, true);
        ASSERT_TRUE(device.is_open());
        EXPECT_EQ(device.vendor(), 0x0F0F);
        EXPECT_EQ(device.product(), 0x1001);
        EXPECT_EQ(device.language_id, c.language);
        EXPECT_EQ(device.device_address, 1);
        // The serial number is "A1". Without a language no strings are read, and the field stays
        // empty.
        EXPECT_EQ(device.serial_number[0], c.languages.empty() ? 0 : 'A');
        ASSERT_NE(device.bulk_out, nullptr);
        ASSERT_NE(device.bulk_in, nullptr);
        EXPECT_EQ(device.bulk_out->address, 0x01) << "the first of two bulk OUT endpoints";
        EXPECT_EQ(device.bulk_in->address, 0x82);
        uint8_t data[16] = {};
        uint32_t length = sizeof data;
        EXPECT_TRUE(device.bulk_out->transfer(data, length));
        EXPECT_EQ(length, sizeof data);
        ASSERT_EQ(model->endpoint_transfers().size(), 1u);
        EXPECT_EQ(model->endpoint_transfers()[0].mode, c.mode);
        size_t string_reads = 0;
        for (const UsbSetup& s : model->control_requests()) {
            // The high byte of the value is the descriptor type, 3 for strings, and the low byte
            // is the string's index: 0x0302 asks for string 2. Index 0 is the language list
            // itself, which is read before a language is chosen, so it is left out.
            if (s.value >> 8 == 3 && (s.value & 0xFF) != 0) {
                EXPECT_EQ(s.index, c.language);
                ++string_reads;
            }
        }
        EXPECT_EQ(string_reads, c.languages.empty() ? 0u : 6u) << "three strings in two steps each";
        // Closed by hand so that the handle count can be checked while the model's platform is
        // still the current one.
        device.close();
        EXPECT_EQ(model->open_handles(), 0);
        set_platform(&sim);
    }
}
}  // namespace
