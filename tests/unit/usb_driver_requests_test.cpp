/*
 * Checks the requests built on top of a USB handle: port status, status record and the firmware
 * load of an EZ-USB chip. The fixture shares one fake unit between a printer handle and a chip
 * handle, so the same call can be tried through the right and the wrong driver. The unit answers
 * as configured and logs events, data and time-outs, from which the tests read the order of the
 * requests. Separate checks look at the loader images themselves.
 */
#include "usb/usb_driver_requests.h"

#include <gtest/gtest.h>

#include <numeric>

#include "fake_usb.h"
#include "images/loader_images.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Cuts a longer image and fills a shorter one with zeros, which gives the exact block a load is
// expected to write.
Bytes padded(std::span<const uint8_t> image, size_t length) {
    Bytes b(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), length)));
    b.resize(length, 0);
    return b;
}

class DriverRequests : public FakeUsbTest {
protected:
    // Must be declared before the two handles: members are initialised in this order, and both
    // handles take the unit.
    std::shared_ptr<FakeUsbUnit> unit = std::make_shared<FakeUsbUnit>();
    FakeUsbHandle printer{unit, UsbDriver::PRINTER_CLASS};
    FakeUsbHandle chip{unit, UsbDriver::EZUSB};
};

TEST_F(DriverRequests, PortStatusIsTheByteOr0xFF) {
    struct Case {
        const char* what;
        UsbHandle* handle;
        UsbStatus answer;
        uint8_t byte, expected;
    };
    // A result of 0xFF stands for each kind of failure here: a failed request, the wrong driver
    // and a null handle. The configured byte stays 0x18 in those rows, so a stray read would show.
    for (const Case& c :
         {Case{"ready", &printer, UsbStatus::OK, 0x18, 0x18}, Case{"paper out", &printer, UsbStatus::OK, 0x38, 0x38},
          Case{"failed", &printer, UsbStatus::TIMED_OUT, 0x18, 0xFF},
          Case{"not the printer driver", &chip, UsbStatus::OK, 0x18, 0xFF},
          Case{"no handle", nullptr, UsbStatus::OK, 0x18, 0xFF}}) {
        unit->answer = c.answer;
        unit->port_status_byte = c.byte;
        EXPECT_EQ(usb_get_port_status(c.handle), c.expected) << c.what;
    }
}

TEST_F(DriverRequests, StatusRecordIsReplyBytesTwoToThirty) {
    unit->vendor_reply.resize(31);
    // Numbering the reply from 0x40 shows the shift: the record has to start with 0x42, the third
    // byte, and end with 0x5E, the 31st.
    std::iota(unit->vendor_reply.begin(), unit->vendor_reply.end(), uint8_t{0x40});
    char record[STATUS_RECORD_BUFFER];
    std::memset(record, 0x55, sizeof record);
    EXPECT_EQ(usb_get_status_record(&printer, record), 0);
    EXPECT_EQ(Bytes(record, record + STATUS_RECORD_LENGTH),
              Bytes(unit->vendor_reply.begin() + 2, unit->vendor_reply.end()));
    EXPECT_EQ(unit->events, (std::vector<std::string>{"vendor get 5 0 31"}));

    unit->vendor_reply = {0, 0, 'O', 'K'};  // a short reply: the rest is zeros
    EXPECT_EQ(usb_get_status_record(&printer, record), 0);
    Bytes expected(STATUS_RECORD_LENGTH, 0);
    expected[0] = 'O';
    expected[1] = 'K';
    EXPECT_EQ(Bytes(record, record + STATUS_RECORD_LENGTH), expected);
}

TEST_F(DriverRequests, FailedStatusRecordGivesTheErrorTextOfARecordsLength) {
    unit->answer = UsbStatus::DEVICE_GONE;
    char record[STATUS_RECORD_BUFFER];
    // The two handles fail for different reasons, the printer by its answer and the chip by its
    // driver, but give the same text. The 0x55 filling proves that the call writes the terminator
    // itself, behind the 29 characters, so a buffer needs room for it.
    for (UsbHandle* h : {static_cast<UsbHandle*>(&printer), static_cast<UsbHandle*>(&chip)}) {
        std::memset(record, 0x55, sizeof record);
        EXPECT_EQ(usb_get_status_record(h, record), -1);
        EXPECT_STREQ(record, "ERROR READING PRINTER STATUS ");
        EXPECT_EQ(std::strlen(record), STATUS_RECORD_LENGTH);
    }
}

TEST_F(DriverRequests, EveryLoaderChoiceHoldsWritesAndReleases) {
    struct Case {
        const char* what;
        int choice;
        bool skip_prepare;
        UsbStatus query_answer;
        uint8_t chip_kind;
        std::span<const uint8_t> image;
        size_t length;
        const char* cpucs;
    };
    // The chip is asked only for LOADER_ASK_DEVICE: an answer of 4 selects the FX image and 0 the
    // EZ-USB one. When the query fails, the 4 left in chip_kind must not count, so EZ-USB is used.
    // Choices outside the known range also fall back to it. The FX1 image differs in length and in
    // the address used to hold and release the CPU.
    const Case cases[] = {
        {"EZ-USB", LOADER_EZUSB, true, UsbStatus::OK, 0, LOADER_IMAGE_EZUSB, 6976, "7F92"},
        {"FX", LOADER_FX, true, UsbStatus::OK, 0, LOADER_IMAGE_FX, 6976, "7F92"},
        {"Vorne board", LOADER_EZUSB_VORNE, true, UsbStatus::OK, 0, LOADER_IMAGE_EZUSB_VORNE, 6976, "7F92"},
        {"FX1", LOADER_FX1, true, UsbStatus::OK, 0, LOADER_IMAGE_FX1, 16384, "E600"},
        {"asked, answers 4", LOADER_ASK_DEVICE, false, UsbStatus::OK, 4, LOADER_IMAGE_FX, 6976, "7F92"},
        {"asked, answers 0", LOADER_ASK_DEVICE, false, UsbStatus::OK, 0, LOADER_IMAGE_EZUSB, 6976, "7F92"},
        {"asked, no answer", LOADER_ASK_DEVICE, false, UsbStatus::TIMED_OUT, 4, LOADER_IMAGE_EZUSB, 6976, "7F92"},
        {"asked, prepare skipped", LOADER_ASK_DEVICE, true, UsbStatus::OK, 4, LOADER_IMAGE_FX, 6976, "7F92"},
        {"outside 0..4", 5, true, UsbStatus::OK, 0, LOADER_IMAGE_EZUSB, 6976, "7F92"},
        {"negative", -1, true, UsbStatus::OK, 0, LOADER_IMAGE_EZUSB, 6976, "7F92"},
    };
    for (const Case& c : cases) {
        unit->events.clear();
        unit->data.clear();
        unit->query_answer = c.query_answer;
        unit->chip_kind = c.chip_kind;
        EXPECT_EQ(ezusb_load_firmware(&chip, c.skip_prepare, c.choice), 0) << c.what;

        // The order is the rule under test: the memory is written only while the CPU is held,
        // since a running CPU could execute half-written code. The query and the optional prepare
        // come before the hold.
        std::vector<std::string> expected;
        if (c.choice == LOADER_ASK_DEVICE) expected.push_back("query 7");
        if (!c.skip_prepare) expected.push_back("prepare 8192");
        expected.push_back(std::string("hold ") + c.cpucs);
        expected.push_back("write 0");
        expected.push_back(std::string("release ") + c.cpucs);
        EXPECT_EQ(unit->events, expected) << c.what;
        // The memory write has a bound of its own, the CPU requests that of a control request.
        EXPECT_EQ(unit->timeout_of["write 0"], LOADER_DOWNLOAD_TIMEOUT_MS) << c.what;
        EXPECT_EQ(unit->timeout_of[std::string("hold ") + c.cpucs], USB_CONTROL_TIMEOUT_MS) << c.what;
        // The prepare and the hold each log one data entry ahead of the write, but the query logs
        // none. The write is therefore entry 1 without the prepare and entry 2 with it.
        size_t write = c.skip_prepare ? 1 : 2;
        ASSERT_GT(unit->data.size(), write);
        EXPECT_EQ(unit->data[write], padded(c.image, c.length)) << c.what;
        if (!c.skip_prepare) {
            EXPECT_EQ(unit->data[0], (Bytes{0, 0})) << c.what;
        }
    }
}

TEST_F(DriverRequests, ALoadNamesTheFirstRequestThatFailedInOneLine) {
    unit->failing["hold 7F92"] = UsbStatus::TIMED_OUT;
    unit->failing["release 7F92"] = UsbStatus::TIMED_OUT;
    // The result is 0 although two requests fail, so the printed line is the only sign of it here.
    // The hold is named because it failed first; the release fails too but adds no line.
    EXPECT_EQ(ezusb_load_firmware(&chip, true, LOADER_EZUSB), 0);
    EXPECT_EQ(printed("USB request failed: 8051 hold (CPUCS): no answer in time\n"), 1u);
    EXPECT_EQ(printed("USB request failed"), 1u);
    EXPECT_EQ(unit->events.size(), 3u);  // hold, write and release were all sent

    fake.out.clear();
    // The printer's driver does not serve chip requests, so the very first one, the prepare, is
    // the one to be named.
    EXPECT_EQ(ezusb_load_firmware(&printer, false, LOADER_FX), 0);
    EXPECT_EQ(printed("USB request failed: chip prepare (0xA2, 0x2000): not served by this device's driver\n"), 1u);
    EXPECT_EQ(printed("USB request failed"), 1u);
}

TEST_F(DriverRequests, SendingAPlaceholderLoaderSaysSo) {
    // Without a placeholder image the line would rightly be missing, so the test stops here
    // instead of failing on the count below.
    ASSERT_TRUE(loader_image_is_placeholder(LOADER_IMAGE_FX1)) << "real loaders are built in: nothing to say";
    ezusb_load_firmware(&chip, true, LOADER_FX1);
    EXPECT_EQ(printed(PLACEHOLDER_LOADER_LINE), 1u);
}

// Holds for the stand-ins and for the real loaders alike.
TEST(LoaderImages, HaveTheSizesAndLayoutOfALoader) {
    struct Case {
        const char* name;
        std::span<const uint8_t> image;
        size_t size;
    };
    const Bytes descriptor_start = {18, 1};
    const Bytes ids = {0x0F, 0x0F, 0xFF, 0xFF};
    for (const Case& c : {Case{"EZ-USB", LOADER_IMAGE_EZUSB, 6976}, Case{"FX", LOADER_IMAGE_FX, 6976},
                          Case{"Vorne", LOADER_IMAGE_EZUSB_VORNE, 6976}, Case{"FX1", LOADER_IMAGE_FX1, 16384}}) {
        ASSERT_EQ(c.image.size(), c.size) << c.name;
        const uint8_t LJMP = 0x02, SJMP = 0x80, AJMP_LOW_BITS = 0x01, AJMP_MASK = 0x1F;
        // The first byte must be an 8051 jump, as the CPU starts at address 0. AJMP keeps three
        // address bits at the top of its opcode, so only the low five are compared: 0x21 & 0x1F =
        // 0x01.
        EXPECT_TRUE(c.image[0] == LJMP || c.image[0] == SJMP || (c.image[0] & AJMP_MASK) == AJMP_LOW_BITS) << c.name;
        bool found = false;
        // The bound keeps a full 18-byte descriptor inside the image, so reading the ids at
        // offsets 8 to 11 cannot run past the end. Both ids are low byte first, as the image holds
        // them.
        for (size_t at = 0; at + 18 <= c.image.size() && !found; ++at) {
            found = std::equal(descriptor_start.begin(), descriptor_start.end(), c.image.begin() + at) &&
                    std::equal(ids.begin(), ids.end(), c.image.begin() + at + 8);
        }
        EXPECT_TRUE(found) << c.name << ": no device descriptor for 0x0F0F/0xFFFF";
    }
}
}  // namespace
