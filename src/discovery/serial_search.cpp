#include "discovery/serial_search.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "discovery/identification.h"
#include "download/bank_download.h"
#include "download/boot_download.h"
#include "download/download_mode.h"
#include "download/printer_commands.h"
#include "download/tarplen_bus.h"
#include "link/delay.h"
#include "link/line_settings.h"
#include "link/link.h"
#include "link/multidrop.h"
#include "platform/trace.h"
#include "resources/resource_download.h"

namespace {
constexpr unsigned DEFAULT_PORTS_LAST = 3;
constexpr unsigned PORTS_LAST = 15;
constexpr int ATTEMPTS_PER_PORT = 6;
constexpr uint32_t MODEM_SETTLE_MS = 3000;
constexpr uint32_t PROBE_SETTLE_MS = 8000;
constexpr unsigned MULTIDROP_ADDRESS_FIRST = 1;
constexpr unsigned MULTIDROP_ADDRESS_LAST = 32;
constexpr size_t DOWNLOAD_MODE_ID_MORE = 30;
// The rates that mean a single attempt per port when given with -S.
constexpr uint32_t SINGLE_ATTEMPT_RATES[] = {9600, 19200, 38400, 57600, 4800, 2400, 1200};

constexpr uint8_t ENQ = 0x05;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t STAR_MASK = 0x73;
constexpr uint8_t STAR_MARK = 0x20;
constexpr uint8_t A722_STATUS_MASK = 0xF0;
constexpr uint8_t A722_STATUS_MARK = 0x50;
constexpr uint8_t POINT_TO_POINT_QUERY_TAIL[] = {'<', 'N', 'X', 'V', '/', '>'};
constexpr uint8_t A722_STATUS_REQUEST[] = {DLE, EOT, 0x01};
constexpr uint8_t A722_ENTER_DOWNLOAD[] = {0x1D, 0x5B, 0x7D};
constexpr uint8_t MODEM_DIAL[] = {'A', 'T', 'D', 'T'};
constexpr uint8_t MODEM_END = 0x0D;

struct Attempt {
    char port_name[16];
    uint32_t baud;
    uint8_t parity;
};

bool single_attempt_rate(uint32_t rate) {
    for (uint32_t r : SINGLE_ATTEMPT_RATES) {
        if (r == rate) return true;
    }
    return false;
}

void dial_modem(const std::string& number) {
    // The previous attempt's "Looking in" line is longer than this one.
    con_end_progress_line();
    con_printf("Now Dialing %s\n", number.c_str());
    con_flush();
    trace_note(TraceNote::COMMAND, "modem dial");
    for (uint8_t c : MODEM_DIAL) link_send_byte(c);
    for (char c : number) link_send_byte(static_cast<uint8_t>(c));
    link_send_byte(MODEM_END);
    link_drain_input();
    wait_ms(MODEM_SETTLE_MS);
    // Without prompts (-K) nobody is there to press a key: the settling wait has to do.
    if (!run_state().options.prompts_enabled) return;
    con_printf("Press any key when connected...");
    con_flush();
    con_read_key();
    // The key is not echoed: the progress lines that follow start on a line of their own.
    con_printf("\n");
}

// The attempt's rate and parity on the line; whether the port took them.
bool apply_attempt(const Attempt& a) {
    RunState& rs = run_state();
    rs.serial_settings.baud_rate = a.baud;
    rs.serial_settings.parity = a.parity;
    return link_apply_settings();
}

// The unit is done: its resources follow, unless it refused the image and still
// runs its firmware (then nothing more goes to it), and the search goes back to its rate.
void unit_flashed(bool image_accepted = true) {
    RunState& rs = run_state();
    if (image_accepted) download_resources(0);
    link_drain_input();
    rs.serial_settings.baud_rate = rs.search_baud;
    ++rs.units_flashed;
    rs.unit_done = true;
}

// Both false when the unit refused the image.
bool flash_dsp_unit() {
    RunState& rs = run_state();
    if (!enter_download_mode()) return false;
    if (rs.boot_download_needed) download_dsp_boot();
    download_dsp_image();
    return true;
}

bool flash_fx_unit() {
    return enter_download_mode() && download_fx_image();
}

[[noreturn]] void broadcast(const Attempt& a) {
    RunState& rs = run_state();
    // The boards are not identified: none of them is taken for a unit met before.
    rs.unit.identified(false);
    link_drain_input();
    con_printf("BROADCASTING in %s at Baud %lu\n", a.port_name, static_cast<unsigned long>(a.baud));
    con_flush();
    if (download_fx_image()) download_resources(0);
    // The run ends here, not at the end of the pass, which would delete them.
    if (rs.delete_unpacked) delete_unpacked_files();
    if (rs.options.prompts_enabled) {
        con_printf("Press any key to exit...............");
        con_flush();
        con_read_key();
    }
    end_run(rs.download_failed ? EXIT_STATUS_FAILED : EXIT_STATUS_OK);
}

void send_query(const Attempt& a) {
    RunState& rs = run_state();
    const Options& o = rs.options;
    if (o.multidrop) {
        apply_attempt(a);
        link_drain_input();
        send_multidrop_prefix(o.multidrop_address, 1);
        trace_note(TraceNote::COMMAND, "identification query");
        link_send_byte(ENQ);
        con_printf("Looking in %s at Baud %lu... Address %u      \r", a.port_name, static_cast<unsigned long>(a.baud),
                   o.multidrop_address);
    } else {
        link_drain_input();
        trace_note(TraceNote::COMMAND, "identification query");
        link_send_byte(ENQ);
        link_send(POINT_TO_POINT_QUERY_TAIL, sizeof POINT_TO_POINT_QUERY_TAIL);
        con_printf("Looking in %s at Baud %lu...      \r", a.port_name, static_cast<unsigned long>(a.baud));
    }
    con_flush();
}

// The probes for units that do not answer the identification query.
// True when an A722 printer answered.
bool probe_silent_unit(uint8_t first, const Attempt& a, bool& flashed) {
    RunState& rs = run_state();
    if ((first & STAR_MASK) == STAR_MARK) {
        con_printf("Found a Star Emulated printer in %s at %lu baud\n", a.port_name,
                   static_cast<unsigned long>(a.baud));
        con_flush();
        rs.unit.identified(false);
        unit_flashed(download_fx_image());
        flashed = true;
        return false;
    }
    link_drain_input();
    rs.unit.tarplen = false;
    const uint8_t poll[] = {TARPLEN_ADDRESS};
    trace_note(TraceNote::COMMAND, "Tarplen bus poll");
    tarplen_send(poll, 0);
    trace_note(TraceNote::REPLY, "Tarplen poll answer");
    uint8_t reply = link_receive_byte(1);
    link_drain_input();
    if (reply == STX) {
        rs.unit.tarplen = true;
        trace_note(TraceNote::COMMAND, "Tarplen enter download mode");
        tarplen_send(TARPLEN_ENTER_DOWNLOAD, sizeof TARPLEN_ENTER_DOWNLOAD);
        wait_ms(PROBE_SETTLE_MS);
        link_drain_input();
        return false;
    }
    link_drain_input();
    trace_note(TraceNote::COMMAND, "A722 status request");
    send_frame(A722_STATUS_REQUEST, sizeof A722_STATUS_REQUEST);
    trace_note(TraceNote::REPLY, "A722 status answer");
    reply = link_receive_byte(1);
    link_drain_input();
    if ((reply & A722_STATUS_MASK) != A722_STATUS_MARK) return false;
    trace_note(TraceNote::COMMAND, "A722 enter download mode");
    send_frame(A722_ENTER_DOWNLOAD, sizeof A722_ENTER_DOWNLOAD);
    wait_ms(PROBE_SETTLE_MS);
    link_drain_input();
    return true;
}

// A unit that is already in download mode answers the checksum query at the
// download rate; one that does is taken as found.
void probe_download_mode(const Attempt& a, bool a722) {
    RunState& rs = run_state();
    bool bus = rs.options.multidrop;
    rs.serial_settings.baud_rate = bus ? MULTIDROP_DOWNLOAD_BAUD : DOWNLOAD_BAUD;
    rs.serial_settings.parity = bus ? SERIAL_PARITY_SPACE : SERIAL_PARITY_NONE;
    if (!link_apply_settings()) {
        // The same words on a bus, at 9600.
        report_refused_baud(DOWNLOAD_BAUD);
        return;
    }
    if (query_checksum() == CHECKSUM_NONE) return;
    if (rs.unit.tarplen) {
        con_printf("Found a Tarplen Printer in %s at %lu baud\n", a.port_name, static_cast<unsigned long>(a.baud));
    } else if (a722) {
        con_printf("Found a A722 Printer in %s at %lu baud\n", a.port_name, static_cast<unsigned long>(a.baud));
    } else {
        // Shorter than a bus's "Looking in" line, which would stay half overwritten.
        con_end_progress_line();
        con_printf("Found a unit in download mode in %s\n", a.port_name);
    }
    con_flush();
    trace_note(TraceNote::COMMAND, "download mode query");
    link_send_byte(ENQ);
    uint8_t first = link_receive_byte(1);
    bool accepted;
    if (first != '*' && first != STX && first != '^') {
        rs.unit.identified(false);
        accepted = download_fx_image();
    } else {
        IdReply id;
        for (size_t i = 0; i < DOWNLOAD_MODE_ID_MORE; ++i) {
            uint8_t b = link_receive_byte(1);
            id.store(b);
            if (b == '*' || b == ETX || b == '^') break;
        }
        con_printf("Found %.9s in %s at %lu baud\n", id.shown(ID_NAME_POSITION, ID_NAME_WIDTH).c_str(), a.port_name,
                   static_cast<unsigned long>(a.baud));
        rs.unit.identified(true);
        con_flush();
        accepted = flash_dsp_unit();
    }
    if (accepted) download_resources(0);
    ++rs.units_flashed;
    rs.unit_done = true;
}

// Before a DSP-group unit is flashed: is its boot new enough for 16 banks or more?
void check_boot_version(const IdReply& id) {
    RunState& rs = run_state();
    if (!rs.new_boot_selected) return;
    con_printf("Verify version for boot, it is V%.4s\n", id.shown(ID_VERSION_POSITION, ID_VERSION_WIDTH).c_str());
    if (boot_version_holds_16_banks(id)) {
        rs.boot_download_needed = false;
    } else {
        con_printf("Will need to download a new boot, to support downloading of 16 banks or more\n");
    }
    con_flush();
}

// Queries one address: identifies the unit that answers and flashes it, probes
// one that stays silent, or finds one already in download mode.
void query_one_address(const Attempt& a) {
    RunState& rs = run_state();
    const Options& o = rs.options;
    bool bus = o.multidrop;
    if (bus && o.multidrop_address == MULTIDROP_BROADCAST_ADDRESS) broadcast(a);
    send_query(a);

    int tag_verifications = 0;
    for (;;) {
        trace_note(TraceNote::REPLY, "identification reply");
        uint8_t first = link_receive_byte(1);
        if (!starts_identification(first)) {
            bool a722 = false;
            if (!bus) {
                bool flashed = false;
                a722 = probe_silent_unit(first, a, flashed);
                if (flashed) return;
            }
            probe_download_mode(a, a722);
            return;
        }
        // A unit found while the walk goes on is not identified again.
        if (rs.unit_done) return;

        IdReply id;
        IdEnd end = read_identification(id, bus);
        if (end == IdEnd::TOO_LONG) return;
        if (end == IdEnd::MOVIX) {
            con_printf("Found a Movix Emulation in %s at %lu baud          \n", a.port_name,
                       static_cast<unsigned long>(a.baud));
            con_flush();
            link_drain_input();
        } else {
            if (!bus && end == IdEnd::TAG) {
                id.drop_first();
                rs.unit.tag_reply = true;
            }
            con_printf("Found %.9s in %s at %lu baud          \n",
                       id.shown(bus ? ID_BUS_NAME_POSITION : ID_NAME_POSITION, ID_NAME_WIDTH).c_str(), a.port_name,
                       static_cast<unsigned long>(a.baud));
            con_flush();
        }

        const ModelPrefix* model = end == IdEnd::MOVIX ? nullptr : model_prefix(id);
        ModelGroup group = model ? model->group : ModelGroup::UNKNOWN;
        if (group == ModelGroup::UNKNOWN && is_vorne_board(rs)) group = ModelGroup::FX;
        if (group == ModelGroup::DSP) {
            rs.unit.identified(true, model && model->kestravo);
            link_drain_input();
            bool accepted = true;
            if (rs.image_selected) {
                check_boot_version(id);
                accepted = flash_dsp_unit();
            }
            unit_flashed(accepted);
            return;
        }
        if (group == ModelGroup::FX) {
            rs.unit.identified(false);
            link_drain_input();
            if (model && model->vorne_board) rs.unit.vorne_board = true;
            unit_flashed(!rs.image_selected || flash_fx_unit());
            return;
        }
        // A unit that keeps answering with an unknown prefix is given up on.
        if (++tag_verifications > RESIDENT_TAG_VERIFICATIONS_MAX) return;
        verify_resident_tag();
    }
}

void search_port(unsigned port) {
    RunState& rs = run_state();
    Options& o = rs.options;
    if (!link_open_serial_port(port)) return;
    Attempt a{};
    std::snprintf(a.port_name, sizeof a.port_name, "COM%u", port);
    bool one_attempt = o.baud_rate != 0 && single_attempt_rate(o.baud_rate);
    for (int attempt = 0; attempt < ATTEMPTS_PER_PORT && !rs.unit_done; ++attempt) {
        a.parity = line_parity();
        a.baud = o.baud_rate != 0 ? o.baud_rate : BAUD_LIST[static_cast<size_t>(attempt)];
        rs.search_baud = a.baud;
        if (!apply_attempt(a)) {
            con_printf("SetCommState Error on %s at %i baud\n", a.port_name, static_cast<int>(a.baud));
        } else {
            if (!o.phone_number.empty()) dial_modem(o.phone_number);
            if (o.multidrop_address == MULTIDROP_ADDRESS_UNSET) o.multidrop_address = MULTIDROP_ADDRESS_FIRST;
            for (;;) {
                query_one_address(a);
                bool walking =
                    o.multidrop && o.multidrop_address != MULTIDROP_BROADCAST_ADDRESS && !o.multidrop_address_fixed;
                if (!walking) break;
                if (++o.multidrop_address > MULTIDROP_ADDRESS_LAST) break;
            }
        }
        if (one_attempt) break;
    }
    link_close_serial_port();
}
}  // namespace

void serial_search() {
    RunState& rs = run_state();
    int index = rs.options.com_port_index;
    unsigned first = 0, last = PORTS_LAST;
    if (index == COM_PORT_NOT_GIVEN) {
        con_printf("Searching for Corvanta Products in Com Ports...\n");
        con_flush();
        last = DEFAULT_PORTS_LAST;
    } else {
        first = static_cast<unsigned>(index);
    }
    for (unsigned port = first; port <= last && !rs.unit_done; ++port) search_port(port);
    con_end_progress_line();
}
