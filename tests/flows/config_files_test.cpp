/*
 * Tests how the listed configuration files reach the unit's flash, for both generations of
 * printer. The load address comes from the file name, four hex digits after the C, and decides
 * whether the file is accepted and, on a DSP unit, which page it goes to. The tests queue names in
 * the run state, call a sender or a whole image download, then read the simulated printer's
 * command log and flash pages. A file that is refused marks the download as failed but need not
 * stop it, whereas a write that fails twice on a DSP unit does.
 */
#include "download/config_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download/bank_download.h"
#include "download_flow.h"
#include "dsp_printer.h"
#include "fx_printer.h"

namespace {
constexpr uint8_t PAGE_A2 = 0xA2;

using ConfigFiles = DownloadFlow;

std::vector<LoggedCommand> writes(const SerialPrinter& p) {
    return p.commands("write");
}

std::shared_ptr<SerialPrinter> printer_of(bool fx) {
    if (fx) return std::make_shared<FxPrinter>();
    return std::make_shared<DspPrinter>();
}

// Sends the listed files with the driver of the unit's generation; true when the download may go on.
bool send_config_files(bool fx) {
    // The FX sender gives no verdict to pass on, so a failure there shows only in download_failed.
    if (fx) {
        send_config_files_fx();
        return true;
    }
    return send_config_files_dsp();
}

// FX takes start addresses from 0x2002 up to 0x7FFF, while DSP also takes lower ones. On DSP the
// start address picks the page: below 0x2000 it is A2, from 0x2000 D6 and from 0x5000 D8. A file
// is not split at a page limit: ten bytes from 0x4FFE run to 0x5007 and still go to D6 in one
// write.
TEST_F(ConfigFiles, AddressLimitsOfBothGenerations) {
    struct Case {
        const char* name;
        bool fx_accepts;
        uint8_t dsp_page;  // 0: refused
    };
    const Case cases[] = {
        {"C2000.bix", false, 0xD6}, {"C2001.bix", false, 0xD6}, {"C1FFF.bix", false, PAGE_A2},
        {"C8000.bix", false, 0},    {"C2002.bix", true, 0xD6},  {"c4fFeLOGO.bix", true, 0xD6},
        {"C5000.bix", true, 0xD8},  {"C7ff6.bix", true, 0xD8},  {"CABCD.bix", false, 0},
    };
    // Ten bytes from 0x7FF6 end exactly at 0x7FFF, the last address allowed.
    const std::vector<uint8_t> data = pattern(10, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.name, text(data));
        // Only the four characters after the C are read, in either letter case, so "c4fFeLOGO.bix"
        // gives 0x4FFE and the rest of the name is free.
        uint32_t address = static_cast<uint32_t>(std::stoul(std::string(c.name).substr(1, 4), nullptr, 16));
        char refused[64];
        for (bool fx : {true, false}) {
            std::shared_ptr<SerialPrinter> p = printer_of(fx);
            FreshSim fresh(p, 57600);
            // The name is added after FreshSim is built, because its constructor resets the run
            // state and would empty the list.
            rs().bix_files.add(c.name);

            // A refused address is not a reason to stop, so the sender still returns true and the
            // refusal shows in download_failed.
            EXPECT_TRUE(send_config_files(fx));

            const std::string& o = fresh.out();
            bool accepted = fx ? c.fx_accepts : c.dsp_page != 0;
            // The message is built for accepted files too, to prove that it was not printed. Only
            // the FX sender puts a newline before it.
            std::snprintf(refused, sizeof refused, "%sILLEGAL ADDRESS IN BIX FILE %04X\n", fx ? "\n" : "", address);
            EXPECT_EQ(o.find(refused) == std::string::npos, accepted) << o;
            EXPECT_EQ(rs().download_failed, !accepted);
            if (!accepted) {
                EXPECT_TRUE(writes(*p).empty());
                continue;
            }
            const std::vector<LoggedCommand> all = writes(*p);
            ASSERT_EQ(all.size(), 1u);
            const LoggedCommand& w = all[0];
            EXPECT_EQ(w.page, fx ? PAGE_A2 : c.dsp_page);
            EXPECT_EQ(address_of(w), address);
            EXPECT_EQ(slice(p->page(w.page), address, data.size()), data);
        }
    }
}

// A file must end within the configuration area: one byte more would be written into
// the first image bank. It is not sent at all and the download fails.
TEST_F(ConfigFiles, AFileRunningPast7FFFIsRefusedWhole) {
    for (bool fx : {true, false}) {
        // From 0x7F00, 0x100 bytes end at 0x7FFF and fit; 0x101 bytes would put the last one at
        // 0x8000.
        for (size_t size : {size_t{0x100}, size_t{0x101}}) {
            SCOPED_TRACE(testing::Message() << (fx ? "FX " : "DSP ") << size);
            std::shared_ptr<SerialPrinter> p = printer_of(fx);
            FreshSim fresh(p, 57600);
            write_file("C7F00.bix", text(pattern(size, 5)));
            rs().bix_files.add("C7F00.bix");

            EXPECT_TRUE(send_config_files(fx));

            bool fits = size == 0x100;
            EXPECT_EQ(writes(*p).empty(), !fits);
            EXPECT_EQ(rs().download_failed, !fits);
            EXPECT_EQ(fresh.printed("ERROR!\a BIX FILE C7F00.bix RUNS PAST 0x7FFF (257 BYTES FROM 7F00), NOT SENT\n"),
                      !fits)
                << fresh.out();
        }
    }
}

// A listed file that is not sent leaves the unit without what was asked: the
// download fails. An unreadable file also ends the list, so the one after it is
// not sent either.
TEST_F(ConfigFiles, AFileNotSentFailsTheDownload) {
    struct Case {
        const char* what;
        bool fx;
        const char* line;
        // This is the number of writes expected, and 0 also selects the unreadable case when the
        // file is made below.
        size_t writes;
    };
    const Case cases[] = {
        {"unreadable on FX", true,
         "ERROR!\a BIX FILE C2100.bix CAN'T BE READ, IT AND THE FILES AFTER IT ARE NOT SENT\n", 0},
        {"unreadable on DSP", false,
         "ERROR!\a BIX FILE C2100.bix CAN'T BE READ, IT AND THE FILES AFTER IT ARE NOT SENT\n", 0},
        {"too long on DSP", false, "ERROR, CONFIGURATION FILE C2100.bix IS LONGER THAN 8192 BYTES, NOT SENT\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<SerialPrinter> p = printer_of(c.fx);
        FreshSim fresh(p, 57600);
        // A file or directory left under this name would get in the way of making the other kind.
        std::filesystem::remove_all("C2100.bix");
        if (c.writes == 0) {
            // A directory has the listed name but cannot be read as a file.
            std::filesystem::create_directory("C2100.bix");
        } else {
            // One byte over the limit skips this file alone, so C3000.bix still goes out as the
            // single write.
            write_file("C2100.bix", text(pattern(DSP_CONFIG_FILE_MAX + 1, 2)));
        }
        write_file("C3000.bix", text(pattern(20, 3)));
        rs().bix_files.add("C2100.bix");
        rs().bix_files.add("C3000.bix");

        EXPECT_TRUE(send_config_files(c.fx));

        EXPECT_TRUE(fresh.printed(c.line)) << fresh.out();
        EXPECT_TRUE(rs().download_failed);
        EXPECT_EQ(writes(*p).size(), c.writes);
        // The directory must go, or later tests could not write a file of this name.
        std::filesystem::remove_all("C2100.bix");
    }
}

// 496 is exactly two chunks of 248, so a third, empty one must not follow. With 497 the last byte
// goes alone to 0x3000 + 0x1F0 = 0x31F0.
TEST_F(ConfigFiles, FxFileGoesIn248ByteChunksWithoutAnEmptyOne) {
    for (size_t size : {496u, 497u}) {
        SCOPED_TRACE(size);
        auto p = std::make_shared<FxPrinter>();
        FreshSim fresh(p, 57600);
        std::vector<uint8_t> data = pattern(size, 4);
        write_file("C3000.bix", text(data));
        rs().bix_files.add("C3000.bix");

        send_config_files_fx();

        std::vector<uint32_t> addresses, counts;
        for (const LoggedCommand& w : writes(*p)) {
            addresses.push_back(address_of(w));
            counts.push_back(count_of(w));
        }
        if (size == 496) {
            EXPECT_EQ(counts, (std::vector<uint32_t>{248, 248}));
            EXPECT_EQ(addresses, (std::vector<uint32_t>{0x3000, 0x30F8}));
        } else {
            EXPECT_EQ(counts, (std::vector<uint32_t>{248, 248, 1}));
            EXPECT_EQ(addresses, (std::vector<uint32_t>{0x3000, 0x30F8, 0x31F0}));
        }
        // The page is selected again before every chunk, not once for the file.
        EXPECT_EQ(pages_selected(*p), std::vector<uint8_t>(counts.size(), PAGE_A2));
        EXPECT_EQ(slice(p->page(PAGE_A2), 0x3000, size), data);
        EXPECT_EQ(fresh.out(), "Send Configuration file C3000.bix\n");
    }
}

TEST_F(ConfigFiles, DspRetryAllowanceIsSharedByAllFilesOfTheDownload) {
    auto printer = std::make_shared<DspPrinter>();
    // One refusal is planned for each page: C2100.bix goes to D6 and C1000.bix to A2, so each file
    // fails on its first write.
    printer->add_fault({"write", FaultKind::NAK, 1, 0xD6});
    printer->add_fault({"write", FaultKind::NAK, 1, PAGE_A2});
    connect(printer, 57600);
    write_file("C2100.bix", text(pattern(20, 5)));
    write_file("C1000.bix", text(pattern(20, 6)));
    rs().bix_files.add("C2100.bix");
    rs().bix_files.add("C1000.bix");
    use_image("IMAGE.BIN", dsp_image(1));

    download_dsp_image();

    EXPECT_TRUE(
        printed("Send Configuration file C2100.bix\nError 15 Programming BIX file, Will retry...\n"
                "Send Configuration file C1000.bix\nError 15 Programming BIX file, "
                "Failed on second retry, aborting...\n"))
        << out();
    EXPECT_TRUE(rs().download_failed);
    // The download ends there: no bank, no end messages, the unit stays in download mode.
    EXPECT_EQ(writes(*printer).size(), 3u);
    EXPECT_FALSE(printed("Done Downloading!"));
    EXPECT_TRUE(printer->commands("leave_download").empty());
}

// 8193 bytes is one too many and is reported, an empty file is passed over without a message or a
// write, and 8192 bytes is still sent.
TEST_F(ConfigFiles, DspFileLimitsAndTheBoundedWaitForADeadUnit) {
    auto printer = std::make_shared<DspPrinter>();
    printer->set_silent(true);
    connect(printer, 57600);
    write_file("C0100.bix", text(pattern(8193, 7)));
    write_file("C0200.bix", "");
    write_file("C0300.bix", text(pattern(8192, 8)));
    for (const char* name : {"C0100.bix", "C0200.bix", "C0300.bix"}) rs().bix_files.add(name);
    uint64_t start = sim.clock.now_us();

    // A unit that does not answer gives false, unlike a refused file, so the caller must not go on
    // to the banks.
    EXPECT_FALSE(send_config_files_dsp());

    EXPECT_TRUE(
        printed("Send Configuration file C0100.bix\n"
                "ERROR, CONFIGURATION FILE C0100.bix IS LONGER THAN 8192 BYTES, NOT SENT\n"
                "Send Configuration file C0200.bix\n"
                "Send Configuration file C0300.bix\n"
                "Error FF Programming BIX file, Will retry...\n"
                "Error FF Programming BIX file, Failed on second retry, aborting...\n"))
        << out();
    // Both writes are C0300.bix: the first try and its retry.
    ASSERT_EQ(writes(*printer).size(), 2u);
    for (const LoggedCommand& w : writes(*printer)) EXPECT_EQ(count_of(w), 8192u);
    // Two sends of 8 KB at 57600 baud and a minute's wait after each.
    EXPECT_LT(sim.clock.now_us() - start, 125000000u);
    // Sending 8192 bytes takes about 1.4 seconds at this rate, so two tries and two waits of 60
    // seconds come to about 123 seconds.
    EXPECT_GE(sim.clock.now_us() - start, 120000000u);
}

// An FX image of no more than the boot area writes nothing of it; listed
// configuration files still go, after the LRC is cleared.
// A boot area alone has no bank to write, and a short one padded with zeros must
// never become the unit's boot: the image is refused, nothing is written (not the
// configuration files either), the unit leaves download mode and the run fails.
TEST_F(ConfigFiles, FxImageOfOnlyABootAreaIsRefusedAndNothingIsWritten) {
    // FX_BOOT is the largest size that still holds no byte of a bank.
    for (size_t size : {size_t{100}, FX_BOOT}) {
        SCOPED_TRACE(size);
        auto printer = std::make_shared<FxPrinter>();
        FreshSim fresh(printer, 19200);
        std::vector<uint8_t> image(size, 0x42);
        image[0] = 0xB6;
        std::ofstream("SMALL.BIN", std::ios::binary) << text(image);
        run_state().image_path = "SMALL.BIN";
        run_state().image_selected = true;
        write_file("C2100.bix", text(pattern(30, 9)));
        run_state().bix_files.add("C2100.bix");

        download_fx_image();
        // The last command may still be leaving the port, and the printer logs it only once it has
        // arrived.
        fresh.sim.finish_transmitting();

        EXPECT_TRUE(fresh.printed("ERROR, IMAGE FILE HOLDS ONLY A BOOT AREA OF AT MOST 8192 BYTES, NO BANK\n"))
            << fresh.out();
        EXPECT_TRUE(run_state().download_failed);
        EXPECT_TRUE(writes(*printer).empty());
        // This stops the test before back() is called on an empty log, which is undefined.
        ASSERT_FALSE(printer->log().empty());
        EXPECT_EQ(printer->log().back().name, "leave_download");
    }
}
}  // namespace
