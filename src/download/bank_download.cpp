#include "download/bank_download.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/closing_question.h"
#include "base/console.h"
#include "base/run_state.h"
#include "base/shown_name.h"
#include "base/temp_files.h"
#include "download/config_files.h"
#include "download/download_attempt.h"
#include "download/download_mode.h"
#include "download/image_buffer.h"
#include "download/integrity_records.h"
#include "download/printer_commands.h"
#include "download/tarplen_bus.h"
#include "link/delay.h"
#include "link/line_settings.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "platform/trace.h"

namespace {
constexpr int WRITE_ATTEMPTS = 3;
constexpr unsigned FX_BANK_DOT_EVERY = 10;  // attempts per progress dot
constexpr unsigned FX_BOOT_DOT_EVERY = 5;
constexpr size_t DSP_BANK_DOT_EVERY = 2000;  // bytes per progress dot
constexpr uint32_t FX_BANK_ADDRESS = 0x8000;
constexpr uint32_t LRC_ADDRESS = 0x2000;
constexpr uint32_t TARPLEN_BAUD = 19200;
constexpr uint32_t BROADCAST_ERASE_WAIT_MS = 1000;
constexpr uint32_t BROADCAST_BLOCK_WAIT_MS = 500;
constexpr uint32_t BROADCAST_BOOT_BYTE_WAIT_MS = 1000;
constexpr uint32_t BROADCAST_LRC_WAIT_MS = 100;
constexpr uint32_t BANK_PAUSE_MS = 1000;
constexpr const char* BANK_PAUSE_TEXT = "for the printer to get ready";
constexpr uint32_t FLASH_BASE_S = 10;
// Blanks that cover what is left of the erase message, which ends in a carriage return and so is
// overwritten in place.
constexpr unsigned ERASE_TIMEOUT_PAD = 49;
constexpr unsigned PROGRESS_LINE_WIDTH = 78;
// Blocks in a row that got no reply at all before a unit is taken as gone: a
// dead unit would otherwise cost three 5-second waits for every block of every bank.
constexpr unsigned SILENT_BLOCKS_MAX = 3;

const char NO_CHECKSUM_ANSWER[] = "ERROR!\a The unit did not answer the checksum query: the download ends here\n";

// REFUSED means that at least one attempt got a reply other than ACK; UNANSWERED means that none
// got a reply. Only the second counts towards giving the unit up.
enum class BlockResult { ACKED, REFUSED, UNANSWERED };

// A write of up to 248 bytes with up to three attempts. A write that cannot
// finish (a unit that stopped reading) is a failed attempt with no reply.
// area and block name it in the transcript.
BlockResult write_block(uint32_t address, const uint8_t* data, size_t count, unsigned& attempts, unsigned dot_every,
                        const char* area, unsigned block) {
    bool answered = false;
    for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt) {
        if (attempt > 0) trace_note(TraceNote::EVENT, "retry %d: no acknowledgement", attempt);
        // The counter belongs to the caller and runs on over blocks and retries. A bank of 32768
        // bytes in 248-byte blocks takes 133 attempts without retries, so with a dot at 0, 10, ...
        // 130 it shows 14 dots.
        if (attempts++ % dot_every == 0) {
            con_printf(".");
            con_flush();
        }
        link_drain_input();
        // The announced length covers the write header as well as the data.
        send_command_prefix(static_cast<unsigned>(count + WRITE_HEADER_SIZE));
        trace_note(TraceNote::COMMAND, "write %s block %u", area, block);
        bool sent = send_write_split(address, data, count);
        // With no reply to wait for, a fixed pause replaces the acknowledgement and the block
        // counts as accepted after one attempt.
        if (reply_less_mode()) {
            wait_ms(BROADCAST_BLOCK_WAIT_MS);
            return BlockResult::ACKED;
        }
        if (!sent) continue;
        trace_note(TraceNote::REPLY, "acknowledgement within %u s", ACK_WAIT_S);
        uint8_t reply = link_receive_byte(ACK_WAIT_S);
        if (reply == ACK) return BlockResult::ACKED;
        answered = answered || reply != LINK_NO_REPLY;
    }
    return answered ? BlockResult::REFUSED : BlockResult::UNANSWERED;
}

void erase_selected_bank() {
    send_command_prefix(static_cast<unsigned>(CMD_ERASE.size()));
    trace_note(TraceNote::COMMAND, "erase");
    for (uint8_t b : CMD_ERASE) link_send_byte(b);
    con_printf("Erasing, Please Wait... (Do NOT turn off device!)\r");
    // Before the wait it announces, not after it.
    con_flush();
    if (reply_less_mode()) {
        wait_ms(BROADCAST_ERASE_WAIT_MS, "for the printers to erase the bank");
    } else {
        trace_note(TraceNote::REPLY, "erase done within %u s", ERASE_WAIT_S);
        if (link_receive_byte(ERASE_WAIT_S) == LINK_NO_REPLY) {
            con_printf("ERROR!\a Timeout on erase !%*s\n", ERASE_TIMEOUT_PAD, "");
        }
    }
    con_printf("%*s\r", PROGRESS_LINE_WIDTH, "");
    con_flush();
}

// The boot's first byte marks a complete boot, so it goes in last, alone.
void write_boot_first_byte(uint8_t first) {
    link_drain_input();
    send_command_prefix(static_cast<unsigned>(WRITE_HEADER_SIZE + 1));
    trace_note(TraceNote::COMMAND, "write the boot's first byte");
    send_write_whole(0, &first, 1);
    if (reply_less_mode()) {
        wait_ms(BROADCAST_BOOT_BYTE_WAIT_MS, "for the printers to take the boot");
    } else {
        link_receive_byte(ACK_WAIT_S);
    }
}

// Leaves the EEPROM page selected, so whatever writes next must select its own page, as
// download_fx_bank does.
void clear_lrc() {
    const uint8_t zeros[2] = {0, 0};
    select_page(PAGE_EEPROM);
    link_drain_input();
    if (!write_acknowledged(LRC_ADDRESS, zeros, sizeof zeros, BROADCAST_LRC_WAIT_MS)) {
        fail_download("Error clearing LRC\n");
    }
    con_flush();
}

bool matches(int cs, uint32_t expected) {
    // The sign is tested before the cast, because a negative value would become a large unsigned
    // number: -1 would equal an expected 0xFFFFFFFF.
    return cs >= 0 && static_cast<uint32_t>(cs) == expected;
}

// False when the unit stopped answering: the download ends.
bool download_fx_bank(unsigned k) {
    RunState& rs = run_state();
    wait_ms(BANK_PAUSE_MS, BANK_PAUSE_TEXT);
    select_page(k == 0 ? PAGE_EEPROM : static_cast<uint8_t>(PAGE_FIRST_BANK + k - 1));
    link_drain_input();
    ChecksumReply reply;
    if (reply_less_mode()) {
        // Nobody answers: the boot is taken as present and every bank is sent.
        reply = {static_cast<int>(k == 0 ? rs.bank_sums[0] : rs.bank_sums[k] + 1), true};
    } else {
        reply = ask_checksum();
    }
    int cs = reply.checksum;
    bool answering = true;
    if (cs == CHECKSUM_NONE) {
        fail_download("Error on CRC checking, will abort...\n");
        if (!reply.answered) {
            con_printf(NO_CHECKSUM_ANSWER);
            answering = false;
        }
    } else {
        rs.printer_checksum = static_cast<uint32_t>(cs);
        if (matches(cs, rs.bank_sums[k])) {
            if (k == 0) {
                con_printf("No download necessary for Boot %04X\n", static_cast<unsigned>(cs));
            } else {
                con_printf("No download necessary for Bank %u %04X\n", k - 1, static_cast<unsigned>(cs));
            }
        } else if (!write_fx_bank(k)) {
            answering = false;
        } else {
            link_drain_input();
            if (reply_less_mode()) {
                con_printf("BROADCASTED\n");
            } else {
                answering = verify_bank(k) != BankCheck::UNANSWERED;
            }
        }
    }
    con_flush();
    return answering;
}

// Called after leave_download_mode, with the PC's line brought back to 19200 first. A failed speed
// change is reported and the CRC is read all the same. A mismatch is passed to the attempt and
// does not set download_failed here.
void verify_tarplen_crc(DownloadAttempt& attempt) {
    RunState& rs = run_state();
    rs.serial_settings.baud_rate = TARPLEN_BAUD;
    if (!link_apply_settings()) con_printf("\nERROR!\a Failed changing baud rate back to 19200 on PC!\n");
    con_printf("Will now verify the CRC of the printer, please wait...\n");
    con_flush();
    uint32_t r = tarplen_read_crc();
    rs.printer_checksum = r;
    con_printf("CRC of printer with a seed of 0x0000 is %04X\n", static_cast<unsigned>(r));
    if (r == rs.image_crc16) {
        con_printf("\n*** CRC Matching, Download Successful ***\n\n");
    } else {
        con_printf("ERROR!\a:  DOWNLOADING UNSUCCESSFUL, CRC DOESN'T MATCH....\n");
        attempt.not_written();
    }
}

// Keeps two cases with zero banks apart: without an image the configuration files may still be
// sent, after a refusal they may not.
struct DriverImage {
    unsigned banks = 0;    // 0: nothing to send
    bool refused = false;  // the file was there but cannot be sent
};

DriverImage load_image(bool fx, DownloadAttempt& attempt) {
    RunState& rs = run_state();
    if (rs.image_path.empty()) return {};
    ImageLoad load = fx ? load_fx_image(rs.image_path) : load_dsp_image(rs.image_path);
    if (load.result != IMAGE_NOT_OPENED) con_printf("Opening %s...\n", shown_name(rs.image_path).c_str());
    if (load.result != IMAGE_LOADED) {
        refuse_image(load.result, fx ? "FX" : "DSP");
        attempt.not_written();
        return {0, true};
    }
    // Gaming images are proven by their own records instead.
    if (fx || (!rs.image_is_igt && !rs.image_is_gds)) {
        set_image_crcs(load);
        print_image_crcs();
    }
    return {load.banks, false};
}

// Runs after failed downloads as well, so the message does not mean success;
// remains_in_download_mode is asked afterwards.
void end_of_download() {
    con_printf("Done Downloading!\n");
    con_flush();
    delete_temp_files();
}

// After a failed check nothing more is sent; the unit stays in download mode.
bool remains_in_download_mode() {
    if (!run_state().download_failed) return false;
    con_printf("Encounters errors, will remain in download mode...\n");
    con_flush();
    return true;
}
}  // namespace

// The page chosen for the write must still be selected, since the query names no bank. A mismatch
// and silence both set download_failed; the result lets the caller go on after the first and stop
// after the second.
BankCheck verify_bank(unsigned k) {
    RunState& rs = run_state();
    ChecksumReply reply = ask_checksum();
    int cs = reply.checksum;
    rs.printer_checksum = static_cast<uint32_t>(cs);
    if (matches(cs, rs.bank_sums[k])) {
        con_printf("SUCCESS!\n");
        return BankCheck::MATCHED;
    }
    rs.download_failed = true;
    if (!reply.answered) {
        // Silence has no checksum to show.
        con_printf("ERROR!\a CS should be %04X, but the unit did not answer: the download ends here\n",
                   static_cast<unsigned>(rs.bank_sums[k]));
        return BankCheck::UNANSWERED;
    }
    con_printf("ERROR!\a CS %04X should be %04X\n", static_cast<unsigned>(cs), static_cast<unsigned>(rs.bank_sums[k]));
    return BankCheck::DIFFERS;
}

void refuse_image(ImageLoadResult result, const char* generation) {
    print_image_refusal(result, generation, run_state().image_path);
    con_flush();
    wait_ms(REFUSED_IMAGE_WAIT_MS, "before the printer leaves download mode");
    set_download_baud(DOWNLOAD_BAUD);
    RunState& rs = run_state();
    rs.download_failed = false;
    rs.options.save_crc = false;
}

bool write_fx_bank(unsigned k) {
    RunState& rs = run_state();
    bool reply_less = reply_less_mode();
    link_drain_input();
    int cs = reply_less ? static_cast<int>(BLANK_FX_BANK_SUM) : query_checksum();
    if (k >= 1) {
        bool blank_or_unknown = cs == static_cast<int>(BLANK_FX_BANK_SUM) || cs == CHECKSUM_NONE;
        // Off a bus a blank bank needs no erase; on a bus another board may not be blank.
        if (!blank_or_unknown || rs.options.multidrop) erase_selected_bank();
        ChecksumReply blank = reply_less ? ChecksumReply{} : ask_checksum();
        if (!reply_less && blank.checksum != static_cast<int>(BLANK_FX_BANK_SUM)) {
            con_printf("ERROR!\a Can't erase target, aborting....\n");
            if (!blank.answered) {
                rs.download_failed = true;
                con_printf(NO_CHECKSUM_ANSWER);
            }
            con_flush();
            return blank.answered;
        }
    }
    if (k == 0) {
        con_printf("Downloading Boot");
    } else {
        con_printf("Downloading Bank %u", k - 1);
    }

    const uint8_t* area = image_buffer().bank(k);
    std::vector<uint8_t> boot;
    uint32_t address = FX_BANK_ADDRESS;
    size_t size = FX_BANK_SIZE;
    unsigned dot_every = FX_BANK_DOT_EVERY;
    if (k == 0) {
        boot.assign(area, area + FX_BOOT_SIZE);
        boot[0] = 0x00;
        area = boot.data();
        address = 0;
        size = FX_BOOT_SIZE;
        dot_every = FX_BOOT_DOT_EVERY;
    }
    unsigned attempts = 0;
    char area_name[sizeof "bank 4294967295"];
    if (k == 0) {
        std::snprintf(area_name, sizeof area_name, "boot");
    } else {
        std::snprintf(area_name, sizeof area_name, "bank %u", k - 1);
    }
    unsigned silent_blocks = 0;
    for (size_t offset = 0; offset < size; offset += FX_WRITE_BLOCK_SIZE) {
        size_t count = std::min(FX_WRITE_BLOCK_SIZE, size - offset);
        BlockResult result = write_block(address + static_cast<uint32_t>(offset), area + offset, count, attempts,
                                         dot_every, area_name, static_cast<unsigned>(offset / FX_WRITE_BLOCK_SIZE));
        if (result == BlockResult::ACKED) {
            silent_blocks = 0;
            continue;
        }
        con_printf("E");
        con_flush();
        silent_blocks = result == BlockResult::UNANSWERED ? silent_blocks + 1 : 0;
        if (silent_blocks == SILENT_BLOCKS_MAX) {
            con_printf(
                "\nERROR!\a The unit stopped answering: %u blocks in a row got no reply, the download ends here\n",
                SILENT_BLOCKS_MAX);
            con_flush();
            rs.download_failed = true;
            return false;
        }
    }
    con_flush();
    if (k == 0) write_boot_first_byte(image_buffer().bank(0)[0]);
    return true;
}

uint8_t dsp_bank_page(unsigned k) {
    // The limit is compared with k, while the image bank is k - 1, so k equal to
    // DSP_FIRST_HIGH_BANK still uses the low base. Both bases are offset by k - 1: the high pages
    // do not start again from zero.
    unsigned base = k <= DSP_FIRST_HIGH_BANK ? PAGE_FIRST_BANK : PAGE_DSP_HIGH_BANKS;
    return static_cast<uint8_t>(base + k - 1);
}

void write_dsp_bank(unsigned k) {
    con_printf("Downloading Bank %u", k - 1);
    const uint8_t* bank = image_buffer().bank(k);
    auto header = write_header(0, WRITE_COUNT_WHOLE_BANK);
    size_t bytes_sent = 0;  // over all attempts, for the progress dots
    for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt) {
        if (attempt > 0) trace_note(TraceNote::EVENT, "retry %d: no acknowledgement", attempt);
        link_drain_input();
        trace_note(TraceNote::COMMAND, "write bank %u", k - 1);
        bool sent = true;
        if (!the_link().whole_transfers()) {
            sent = link_send(header.data(), header.size()) != 0;
            for (size_t offset = 0; sent && offset < BANK_SIZE;) {
                if (bytes_sent % DSP_BANK_DOT_EVERY == 0) {
                    con_printf(".");
                    con_flush();
                }
                size_t step = std::min(BANK_SIZE - offset, DSP_BANK_DOT_EVERY - bytes_sent % DSP_BANK_DOT_EVERY);
                // A write that cannot finish fails the attempt: the unit is not taking the bank.
                sent = link_send(bank + offset, step) != 0;
                offset += step;
                bytes_sent += step;
            }
        } else {
            std::vector<uint8_t> command(header.begin(), header.end());
            command.insert(command.end(), bank, bank + BANK_SIZE);
            link_send(command.data(), command.size());
            con_printf("....");
            con_flush();
        }
        if (sent && ack_within(DSP_BANK_ACK_WAIT_S)) return;
    }
}

bool download_fx_image() {
    RunState& rs = run_state();
    DownloadAttempt attempt;
    DriverImage image = load_image(true, attempt);
    unsigned n = image.banks;
    con_flush();

    // A refused image only leaves download mode: not even the configuration files go out.
    bool work = !image.refused && (n > 0 || !rs.bix_files.empty());
    bool line_ready = true;
    if (work) {
        wait_ms(BANK_PAUSE_MS, BANK_PAUSE_TEXT);
        for (int i = 0; i < 2; ++i) {
            if (!enter_download_mode()) {
                // The unit refused the image and still runs its firmware: nothing more goes to it.
                delete_temp_files();
                return false;
            }
        }
        line_ready = set_download_baud(rs.options.multidrop ? MULTIDROP_DOWNLOAD_BAUD : DOWNLOAD_BAUD);
        // Nothing was written: the unit must not be told the download is done.
        if (!line_ready) rs.download_failed = true;
    }
    if (work && line_ready) {
        clear_lrc();
        clear_lrc();
        if (send_config_files_fx() && n > 0) {
            for (unsigned k = 0; k <= n && download_fx_bank(k); ++k) {
            }
        }
    }

    end_of_download();
    if (remains_in_download_mode()) return true;
    if (rs.options.save_crc && !is_vorne_board(rs)) save_crc_record();
    // A unit without its CRC record is not done: it stays where a new run can finish it.
    if (remains_in_download_mode()) return true;
    leave_download_mode();
    // Without an image there is nothing the printer's CRC could match.
    if (the_link().carries_parity() && rs.unit.tarplen && n > 0) verify_tarplen_crc(attempt);
    con_flush();
    return true;
}

void send_dsp_banks(unsigned n, uint8_t (*page_of)(unsigned k)) {
    RunState& rs = run_state();
    for (unsigned k = 1; k <= n; ++k) {
        // The selection must hold through the query, the write and the check, none of which names
        // a page.
        select_page(page_of(k));
        link_drain_input();
        // This earlier checksum is only recorded and never used to skip a bank, unlike on the FX
        // path; verify_bank soon overwrites it.
        rs.printer_checksum = static_cast<uint32_t>(query_checksum());
        write_dsp_bank(k);
        link_drain_input();
        BankCheck check = verify_bank(k);
        con_flush();
        // The later banks would each cost three long waits for nothing.
        if (check == BankCheck::UNANSWERED) return;
    }
}

void download_dsp_image() {
    RunState& rs = run_state();
    // The DSP driver is only called for a unit in download mode.
    rs.unit_in_download_mode = true;
    DownloadAttempt attempt;
    DriverImage image = load_image(false, attempt);
    con_flush();
    unsigned n = image.banks;

    bool line_ready = set_download_baud(DOWNLOAD_BAUD);
    if (!line_ready) rs.download_failed = true;
    if (line_ready) {
        if (!image.refused && (n > 0 || !rs.bix_files.empty())) {
            link_drain_input();
            if (!send_config_files_dsp()) return;
            send_dsp_banks(n, dsp_bank_page);
        }
    }

    end_of_download();
    if (remains_in_download_mode()) return;
    unsigned r = 0;
    // A refused gaming image has nothing to prove: the unit just leaves download mode.
    if ((rs.image_is_igt || rs.image_is_gds) && !image.refused) {
        r = write_integrity_records();
    } else {
        if (n > 0) save_crc_record();
        if (remains_in_download_mode()) return;
        leave_download_mode();
    }
    if (n > 0 && r == 0) {
        con_printf("WILL NOW FLASH IMAGE FROM RAM, PLEASE DO NOT POWER OFF PRINTER\n");
        unsigned t = (6 * n) / 10 + FLASH_BASE_S;
        con_printf("THIS TASK WILL TAKE APPROX. %u SECONDS\n", t);
        con_flush();
        if (rs.flash_wait_deferred) {
            rs.deferred_flash_s = t;
        } else {
            wait_flash_from_ram(t, the_link().sees_unit_restart() && rs.options.prompts_enabled);
        }
    }
    con_flush();
}
