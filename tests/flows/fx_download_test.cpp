#include <gtest/gtest.h>

#include <functional>

#include "download/bank_download.h"
#include "download_flow.h"
#include "fx_printer.h"
#include "multidrop_bus.h"
#include "printer_check_values.h"
#include "tarplen_printer.h"

namespace {
constexpr uint32_t SEARCH_BAUD = 19200;
// The boot, the LRC words and the CRC record share this page. Tests tell them apart by address:
// the boot lies below FX_BOOT, the LRC at 0x2000 and the CRC record at 0x2132.
constexpr uint8_t PAGE_A2 = 0xA2;

class FxDownload : public DownloadFlow {
protected:
    // GoogleTest builds a new fixture for each test, so flash contents and faults set on this
    // printer do not carry over. Tests that loop over cases make a printer per case instead.
    std::shared_ptr<FxPrinter> printer = std::make_shared<FxPrinter>();

    // An image is the boot followed by equally long banks, so bank 2 starts at FX_BOOT + 2 *
    // FX_BANK.
    static std::vector<uint8_t> image_bank(const std::vector<uint8_t>& image, unsigned i) {
        return slice(image, FX_BOOT + i * FX_BANK, FX_BANK);
    }
    static std::vector<LoggedCommand> writes_to(const SerialPrinter& p, uint8_t page) {
        std::vector<LoggedCommand> found;
        for (const LoggedCommand& c : p.commands("write")) {
            if (c.page == page) found.push_back(c);
        }
        return found;
    }
    // Repeated erases stay in the list, so comparing it with the expected pages also catches a
    // bank that was erased twice or out of order.
    static std::vector<uint8_t> erased_pages(const SerialPrinter& p) {
        std::vector<uint8_t> pages;
        for (const LoggedCommand& c : p.commands("erase")) pages.push_back(c.page);
        return pages;
    }
    static size_t count_in(const std::string& o, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // is found twice in "aaa".
        for (size_t at = o.find(what); at != std::string::npos; at = o.find(what, at + 1)) ++n;
        return n;
    }
    // Looks at the boot and the first banks only; what the flash holds beyond them is not
    // compared.
    void expect_flash_holds(FxPrinter& p, const std::vector<uint8_t>& image, unsigned banks) {
        EXPECT_EQ(p.boot(), slice(image, 0, FX_BOOT));
        for (unsigned i = 0; i < banks; ++i) EXPECT_EQ(p.bank(i), image_bank(image, i)) << "bank " << i;
    }
};

TEST_F(FxDownload, SerialDownloadSkipsEqualBanksHoldsTheBootByteBackAndStoresTheCrc) {
    std::vector<uint8_t> image = fx_image(4);
    std::vector<uint8_t> old_boot = slice(image, 0, FX_BOOT);
    // One flipped byte makes the boot differ from the image, so it has to be sent. With an equal
    // boot the count of four successes below would drop to three.
    old_boot[100] ^= 0xFF;
    printer->set_boot(old_boot);
    printer->set_bank(0, image_bank(image, 0));  // already there
    printer->set_bank(2, pattern(FX_BANK, 99));  // another image's bank: erased first
    connect(printer, SEARCH_BAUD);               // banks 1 and 3 are blank
    use_image("IMAGE.BIN", image);

    download_fx_image();
    sim.finish_transmitting();

    EXPECT_FALSE(rs().download_failed);
    std::vector<uint8_t> bank0 = image_bank(image, 0);
    char skipped[64];
    // The expected line carries the 16-bit sum of the bank as four hex digits, computed here from
    // the image so that the test does not depend on a fixed number.
    std::snprintf(skipped, sizeof skipped, "No download necessary for Bank 0 %04X\n",
                  printer_sum16(bank0.data(), bank0.size()));
    EXPECT_TRUE(printed(skipped)) << out();
    EXPECT_EQ(count("SUCCESS!\n"), 4u);  // boot and banks 1 to 3
    // Bank i lies on page 0xB0 + i. Bank 0 is equal and banks 1 and 3 are blank, which leaves bank
    // 2 as the one erase, on page 0xB2. The changed boot is written without an erase command.
    EXPECT_EQ(erased_pages(*printer), std::vector<uint8_t>{0xB2});
    expect_flash_holds(*printer, image, 4);

    // The LRC is cleared twice before anything else is written.
    const auto writes = printer->commands("write");
    ASSERT_GE(writes.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(writes[i].page, PAGE_A2);
        // A write is 0x1D 0x11, the address low byte first, the byte count low byte first, then
        // the data. Here that is address 0x2000, count 2 and two zero bytes. The header takes six
        // bytes, so bytes[6] is the first data byte.
        EXPECT_EQ(writes[i].bytes, (std::vector<uint8_t>{0x1D, 0x11, 0x00, 0x20, 0x02, 0x00, 0x00, 0x00}));
    }
    // The boot goes with 0x00 in its first byte, which follows alone after every other block.
    std::vector<LoggedCommand> boot_writes;
    for (const LoggedCommand& w : writes_to(*printer, PAGE_A2)) {
        // The LRC and CRC writes go to the same page, and the address check keeps them out of the
        // block count.
        if (address_of(w) < FX_BOOT) boot_writes.push_back(w);
    }
    // Blocks carry up to 248 data bytes, and adding 247 rounds the division up: 500 bytes would
    // take 747 / 248 = 3 blocks. The extra one is the single byte that was held back.
    ASSERT_EQ(boot_writes.size(), 1u + (FX_BOOT + 247) / 248);
    EXPECT_EQ(address_of(boot_writes.front()), 0u);
    EXPECT_EQ(boot_writes.front().bytes[6], 0x00);
    // Address 0, count 1, one data byte. Since the flash must equal the image afterwards, this
    // last write is what replaces the 0x00 sent in the first block.
    EXPECT_EQ(boot_writes.back().bytes, (std::vector<uint8_t>{0x1D, 0x11, 0x00, 0x00, 0x01, 0x00, 0xB2}));

    // The CRC record at 0x2132, low byte first, then page 0xA1 and GS 0xFF.
    uint16_t crc = printer_crc16(0x1234, image.data(), image.size());
    const auto& log = printer->log();
    ASSERT_GE(log.size(), 4u);
    // The last three log entries are the record, the page selection and the leave command. The
    // size check above keeps these indexes inside the log.
    const LoggedCommand& record = log[log.size() - 3];
    EXPECT_EQ(record.page, PAGE_A2);
    EXPECT_EQ(record.bytes, (std::vector<uint8_t>{0x1D, 0x11, 0x32, 0x21, 0x02, 0x00, static_cast<uint8_t>(crc & 0xFF),
                                                  static_cast<uint8_t>(crc >> 8)}));
    EXPECT_EQ(log[log.size() - 2].bytes, (std::vector<uint8_t>{0x1D, 0x02, 0xA1}));
    EXPECT_EQ(log.back().name, "leave_download");
    // Reads the simulated page itself, which shows that the record was stored and not merely sent.
    EXPECT_EQ(printer->page(PAGE_A2)[0x2132], crc & 0xFF);
    EXPECT_EQ(printer->page(PAGE_A2)[0x2133], crc >> 8);
    EXPECT_EQ(printer->mode(), PrinterMode::RUN_TIME);
    EXPECT_EQ(printer->stray_bytes(), 0u);
}

// Every byte on the bus belongs to a command behind its prefix: the address
// with the ninth bit set, then the command's length.
void expect_every_command_prefixed(const SerialLine& line, uint8_t address) {
    const auto& wire = line.received();
    size_t i = 0;
    size_t commands = 0;
    while (i < wire.size()) {
        // A failed ASSERT returns from this helper alone. The calling test is marked as failed but
        // goes on with its own checks.
        ASSERT_EQ(wire[i].parity, SERIAL_PARITY_MARK) << "byte " << i << " outside a prefixed command";
        ASSERT_EQ(wire[i].value, address);
        ASSERT_LT(i + 1, wire.size());
        ASSERT_EQ(wire[i + 1].parity, SERIAL_PARITY_SPACE);
        // The announced length leaves out the two prefix bytes, so a command of 9 bytes puts the
        // next prefix 11 bytes further on.
        size_t length = wire[i + 1].value;
        ASSERT_GT(length, 0u);
        for (size_t k = i + 2; k < i + 2 + length; ++k) {
            ASSERT_LT(k, wire.size());
            ASSERT_EQ(wire[k].parity, SERIAL_PARITY_SPACE);
        }
        i += 2 + length;
        ++commands;
    }
    // An empty line would pass the loop without a single check, so at least one command is
    // required.
    EXPECT_GT(commands, 0u);
}

TEST_F(FxDownload, FixedBusAddressPrefixesEveryCommandAndErasesBlankBanks) {
    constexpr uint8_t ADDRESS = 5;
    // The board is already in download mode and has 9600 for both of its rates, the same rate that
    // connect() is given below.
    auto board = std::make_shared<FxPrinter>(PrinterMode::DOWNLOAD, 9600, 9600);
    auto bus = std::make_shared<MultidropBus>(sim.clock);
    ASSERT_TRUE(bus->attach(ADDRESS, board));
    Options& o = rs().options;
    o.vorne_board = o.multidrop = o.multidrop_address_fixed = true;
    o.multidrop_address = ADDRESS;
    // Space parity leaves the ninth bit clear on ordinary bytes; address bytes stand out by mark
    // parity.
    connect(bus, 9600, SERIAL_PARITY_SPACE);
    std::vector<uint8_t> image = fx_image(2);
    use_image("IMAGE.BIN", image);

    download_fx_image();
    sim.finish_transmitting();

    EXPECT_FALSE(rs().download_failed) << out();
    expect_every_command_prefixed(*sim.line(PRINTER_PORT), ADDRESS);
    // Blank as they are, both banks are erased on a bus.
    EXPECT_EQ(erased_pages(*board), (std::vector<uint8_t>{0xB0, 0xB1}));
    expect_flash_holds(*board, image, 2);
    // Without any write the loop below would have nothing to compare and would pass.
    EXPECT_TRUE(board->commands("write").size() > 0);
    // A Vorne board gets no CRC record.
    for (const LoggedCommand& w : board->commands("write")) EXPECT_NE(address_of(w), 0x2132u);
    EXPECT_EQ(board->log().back().name, "leave_download");
}

TEST_F(FxDownload, BroadcastWritesEveryBoardWithFixedWaitsInsteadOfReplies) {
    auto bus = std::make_shared<MultidropBus>(sim.clock);
    std::vector<std::shared_ptr<FxPrinter>> boards;
    for (unsigned address : {3u, 7u}) {
        boards.push_back(std::make_shared<FxPrinter>(PrinterMode::DOWNLOAD, 9600, 9600));
        ASSERT_TRUE(bus->attach(address, boards.back()));
    }
    // Only the second board has old data in bank 1, yet both boards must log the same erases: a
    // broadcast cannot treat them differently.
    boards[1]->set_bank(1, pattern(FX_BANK, 5));
    Options& o = rs().options;
    o.vorne_board = o.multidrop = o.multidrop_address_fixed = true;
    // Address 0 belongs to neither board, but both must take the commands sent to it.
    o.multidrop_address = 0;
    connect(bus, 9600, SERIAL_PARITY_SPACE);
    std::vector<uint8_t> image = fx_image(2);
    // This boot differs from the image, so the "No download necessary" message below cannot come
    // from a comparison that matched.
    std::vector<uint8_t> old_boot = pattern(FX_BOOT, 8);
    for (auto& b : boards) b->set_boot(old_boot);
    use_image("IMAGE.BIN", image);

    download_fx_image();
    sim.finish_transmitting();

    EXPECT_FALSE(rs().download_failed) << out();
    EXPECT_TRUE(printed("No download necessary for Boot ")) << out();
    // One message for each of the two banks; the boot is skipped and adds none.
    EXPECT_EQ(count("BROADCASTED\n"), 2u);
    for (auto& b : boards) {
        EXPECT_EQ(b->boot(), old_boot);  // taken as present, never written
        EXPECT_EQ(b->bank(0), image_bank(image, 0));
        EXPECT_EQ(b->bank(1), image_bank(image, 1));
        EXPECT_EQ(erased_pages(*b), (std::vector<uint8_t>{0xB0, 0xB1}));
    }
    // Nobody answers, so the blocks are paced by the fixed 500 ms wait.
    auto writes = writes_to(*boards[0], 0xB0);
    ASSERT_GT(writes.size(), 2u);
    for (size_t i = 1; i < writes.size(); ++i) EXPECT_GE(writes[i].time_us - writes[i - 1].time_us, 500000u);
    EXPECT_EQ(boards[0]->log().back().name, "leave_download");
}

TEST_F(FxDownload, TarplenPrinterReportsTheCrcOfItsFlashAfterTheDownload) {
    for (bool matching : {true, false}) {
        SCOPED_TRACE(matching);
        auto tarplen = std::make_shared<TarplenPrinter>(PrinterMode::DOWNLOAD);
        if (!matching) tarplen->crc_banks = 3;
        FreshSim fresh(tarplen, 57600);
        rs().unit.tarplen = true;
        std::vector<uint8_t> image = fx_image(2);
        use_image("IMAGE.BIN", image);

        download_fx_image();
        fresh.sim.finish_transmitting();

        const std::string& o = fresh.out();
        uint16_t crc = printer_crc16(0, image.data(), image.size());
        char line[64];
        std::snprintf(line, sizeof line, "CRC of printer with a seed of 0x0000 is %04X\n",
                      matching ? crc : tarplen->flash_crc());
        EXPECT_NE(o.find("Will now verify the CRC of the printer, please wait...\n"), std::string::npos) << o;
        EXPECT_NE(o.find(line), std::string::npos) << o;
        EXPECT_EQ(o.find("\n*** CRC Matching, Download Successful ***\n\n") != std::string::npos, matching);
        EXPECT_EQ(o.find("ERROR!\a:  DOWNLOADING UNSUCCESSFUL, CRC DOESN'T MATCH....\n") != std::string::npos,
                  !matching);
        // A wrong CRC is a failed download, though the unit has left download mode.
        EXPECT_EQ(rs().download_failed, !matching);
        EXPECT_TRUE(tarplen->commands("tarplen_bad_frame").empty());
        ASSERT_FALSE(tarplen->commands("tarplen_frame").empty());
        // The CRC query as the bus carries it: message, its CRC low byte first, the filler.
        std::vector<uint8_t> query = {0x02, 0x22, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        uint16_t frame_crc = printer_crc16(0, query.data(), query.size());
        query.insert(query.end(), {static_cast<uint8_t>(frame_crc & 0xFF), static_cast<uint8_t>(frame_crc >> 8), 0x00});
        EXPECT_EQ(tarplen->commands("tarplen_frame").back().bytes, query);
    }
}

// One row of the fault table. The fault is injected before the download starts; fails tells
// whether the run must end in failure, since a printer can misbehave and still end up with good
// flash.
struct FxFault {
    const char* name;
    std::function<void(FxPrinter&)> inject;
    const char* message;
    bool fails;
};

// Banks 0 and 1 hold another image, so both are erased and written.
TEST_F(FxDownload, InjectedFaultsGiveTheirMessagesAndAFailureLeavesTheUnitInDownloadMode) {
    const FxFault cases[] = {
        {"silence", [](FxPrinter& p) { p.set_silent(true); }, "Error on CRC checking, will abort...\n", true},
        {"NAK on every block of bank 1",
         [](FxPrinter& p) {
             // The number picks which occurrence of the command is hit, counted from 1, and 0 hits
             // them all. The last value limits the fault to one page.
             p.add_fault({"write", FaultKind::NAK, 0, 0xB1});
         },
         "ERROR!\a CS ", true},
        {"bank 0 reads back wrong",
         [](FxPrinter& p) {
             p.add_fault({"write", FaultKind::CORRUPT, 3, 0xB0});
         },
         "ERROR!\a CS ", true},
        {"erase that does not erase",
         [](FxPrinter& p) {
             p.add_fault({"erase", FaultKind::CORRUPT, 1});
         },
         "ERROR!\a Can't erase target, aborting....\n", true},
        {"erase that never confirms",
         [](FxPrinter& p) {
             // The erase takes effect but its confirmation is missing. The timeout is reported,
             // yet the download continues and both banks end up correct, so this row alone expects
             // success.
             p.add_fault({"erase", FaultKind::SILENCE, 1});
         },
         "ERROR!\a Timeout on erase !                                                 \n", false},
    };
    std::vector<uint8_t> image = fx_image(2);
    write_file("IMAGE.BIN", text(image));
    for (const FxFault& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_shared<FxPrinter>();
        // The boot already equals the image and is skipped, so the two successes expected further
        // down belong to the banks.
        p->set_boot(slice(image, 0, FX_BOOT));
        p->set_bank(0, pattern(FX_BANK, 11));
        p->set_bank(1, pattern(FX_BANK, 12));
        c.inject(*p);
        FreshSim fresh(p, 19200);
        rs().image_path = "IMAGE.BIN";

        download_fx_image();
        fresh.sim.finish_transmitting();

        const std::string& o = fresh.out();
        EXPECT_NE(o.find(c.message), std::string::npos) << o;
        EXPECT_EQ(rs().download_failed, c.fails) << o;
        bool left = !p->commands("leave_download").empty();
        bool crc_record = false;
        // The LRC is written to the same page, so the address is needed to recognise the CRC
        // record.
        for (const LoggedCommand& w : p->commands("write")) crc_record |= w.page == PAGE_A2 && address_of(w) == 0x2132;
        // After a failure neither the CRC record nor the leave command may go out, and the printer
        // must still be in download mode.
        if (c.fails) {
            EXPECT_NE(o.find("Encounters errors, will remain in download mode...\n"), std::string::npos);
            EXPECT_FALSE(left);
            EXPECT_FALSE(crc_record);
            EXPECT_EQ(p->mode(), PrinterMode::DOWNLOAD);
        } else {
            EXPECT_TRUE(left);
            EXPECT_EQ(count_in(o, "SUCCESS!\n"), 2u);
            expect_flash_holds(*p, image, 2);
        }
    }
}

TEST_F(FxDownload, LostAckMakesTheBlockGoAgain) {
    // The 40th write gets no reply. Counting from 1 here and from 0 in the log, that is
    // writes[39].
    printer->add_fault({"write", FaultKind::SILENCE, 40});
    connect(printer, 57600);
    std::vector<uint8_t> image = fx_image(1);
    use_image("IMAGE.BIN", image);

    download_fx_image();
    sim.finish_transmitting();

    auto writes = printer->commands("write");
    ASSERT_GT(writes.size(), 41u);
    // The repeat must be identical to the block that went unanswered, so a new block in its place
    // would fail here.
    EXPECT_EQ(writes[39].bytes, writes[40].bytes);
    EXPECT_TRUE(writes[39].reply.empty());
    EXPECT_EQ(writes[40].reply, std::vector<uint8_t>{0x06});
    EXPECT_FALSE(rs().download_failed);
}

TEST_F(FxDownload, ImagesThatCannotBeSentAreRefusedAndTheUnitLeavesDownloadMode) {
    struct Refused {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> dsp_kind = fx_image(1);
    // This image differs from a good one in its first byte alone, which shows that the kind check
    // depends on that byte.
    dsp_kind[0] = 0x3C;
    // One byte more than 63 full banks, the smallest size that must be refused.
    std::vector<uint8_t> too_large(FX_BOOT + 63 * FX_BANK + 1, 0x11);
    too_large[0] = 0xC2;
    const Refused cases[] = {
        {"another generation", dsp_kind, "ERROR, IMAGE FILE NOT MATCHING PRINTER\nThis image is not for FX\n"},
        {"empty", {}, "ERROR, IMAGE FILE IS EMPTY\n"},
        {"over 63 banks", too_large, "ERROR, IMAGE FILE IS LONGER THAN 63 BANKS\n"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_shared<FxPrinter>();
        FreshSim fresh(p, 19200);
        write_file("REFUSED.BIN", text(c.bytes));
        rs().image_path = "REFUSED.BIN";
        // A configuration file beside a refused image does not go out either.
        write_file("C2002.bix", text(pattern(10, 3)));
        rs().bix_files.add("C2002.bix");

        download_fx_image();
        fresh.sim.finish_transmitting();

        const std::string& o = fresh.out();
        EXPECT_NE(o.find(c.message), std::string::npos) << o;
        EXPECT_NE(o.find("Done Downloading!\n"), std::string::npos);
        // A refusal still changes the session: the rate ends at 57600 and save_crc is off, so
        // nothing later writes a CRC for an image that was not sent.
        EXPECT_EQ(rs().serial_settings.baud_rate, 57600u);
        EXPECT_FALSE(rs().options.save_crc);
        // Nothing written, no CRC record, the unit sent back to its firmware; the run has still failed.
        EXPECT_TRUE(p->commands("write").empty());
        // The only page selected is 0xA1, the one chosen just before the leave command in a normal
        // download too.
        EXPECT_EQ(pages_selected(*p), std::vector<uint8_t>{0xA1});
        EXPECT_EQ(p->log().back().name, "leave_download");
        EXPECT_TRUE(rs().download_failed);
    }
}
}  // namespace
