// pressforge-sim: one simulated printer on a pty, in real time, for trying the
// utility without hardware and for the end-to-end tests. It prints the pty's
// path, serves the printer until it is stopped (or the host has been quiet
// for --idle-exit seconds), then prints what the printer now holds.
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "a722_printer.h"
#include "dsp_printer.h"
#include "fx_printer.h"
#include "printer_check_values.h"
#include "pty_server.h"
#include "run_time_firmware.h"

namespace {
// The handler and the serving loop share only this flag. A signal handler may do little more than
// store to a lock-free atomic, so printing and file writing wait until serve() has returned to
// main().
std::atomic<bool> stop_requested{false};

void on_signal(int) {
    stop_requested = true;
}

// Offset into the EEPROM page. The report reads this byte and the next one, so the page has to
// reach at least 0x2134 bytes.
constexpr uint32_t CRC_RECORD_ADDRESS = 0x2132;
constexpr size_t FX_BOOT_SIZE = 8192;

// Option values as typed. parse() only copies them, and main() checks generation, dialect, mode
// and faults afterwards. An empty prefix means the default for the generation; an empty report or
// dump means that output is skipped.
struct Settings {
    std::string generation = "fx";
    std::string prefix;
    std::string version = "3.10";
    std::string dialect = "stx";
    std::string mode = "run";
    uint32_t baud = 9600;
    std::string link;
    std::string report;
    std::string dump;
    uint32_t idle_exit_s = 0;
    // Kept as text in command-line order; main() turns each one into a Fault once the printer
    // exists.
    std::vector<std::string> faults;
};

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: pressforge-sim [options]\n"
                 "Serves one simulated printer on a new pty and prints its path (\"PTY <path>\").\n"
                 "Point the utility at it with PRESSFORGE_COM<n>=<path> and -P<n>.\n\n"
                 "  --generation G        fx or dsp (default fx), or a722: an FX-generation printer that speaks\n"
                 "                        A722 frames at run time (the Tarplen bus needs mark/space parity,\n"
                 "                        which a pty does not carry: it lives in the flows tests only)\n"
                 "  --prefix ZMx-         model prefix of its identification (default ZMD- for fx, ZMK- for dsp)\n"
                 "  --version d.dd        boot or firmware version it reports (default 3.10)\n"
                 "  --dialect D           how it answers the identification query: stx, star, caret, tag,\n"
                 "                        movix, star-emulation, silent (default stx)\n"
                 "  --mode run|download   state at start (default run)\n"
                 "  --baud N              rate of its normal firmware (default 9600; its loader runs at 57600)\n"
                 "  --link PATH           also make PATH a symbolic link to the pty\n"
                 "  --fault CMD:KIND[:N]  fail the N-th (0: every) command CMD; KIND silence, nak, corrupt or\n"
                 "                        dies (no answer from that command on)\n"
                 "                        (commands: write, erase, query_checksum, select_page, crc32_query, ...)\n"
                 "  --idle-exit S         end S seconds after the host last sent a byte (default: run until\n"
                 "                        interrupted)\n"
                 "  --report FILE         write the closing report to FILE as well\n"
                 "  --dump DIR            write the memory the printer holds into DIR (boot.bin, bank-NN.bin)\n"
                 "  --help                this text\n");
}

// Returns false for an unknown option, a missing argument or a stray word. A repeated option
// overwrites the earlier value, except --fault, which adds to the list.
bool parse(int argc, char** argv, Settings& s) {
    // With a null flag field in the table, getopt_long returns these values. Starting at 1 keeps
    // them apart from 0, and they stay well below '?', its error result.
    enum { GENERATION = 1, PREFIX, VERSION, DIALECT, MODE, BAUD, LINK, FAULT, IDLE, REPORT, DUMP, HELP };
    static const option options[] = {{"generation", required_argument, nullptr, GENERATION},
                                     {"prefix", required_argument, nullptr, PREFIX},
                                     {"version", required_argument, nullptr, VERSION},
                                     {"dialect", required_argument, nullptr, DIALECT},
                                     {"mode", required_argument, nullptr, MODE},
                                     {"baud", required_argument, nullptr, BAUD},
                                     {"link", required_argument, nullptr, LINK},
                                     {"fault", required_argument, nullptr, FAULT},
                                     {"idle-exit", required_argument, nullptr, IDLE},
                                     {"report", required_argument, nullptr, REPORT},
                                     {"dump", required_argument, nullptr, DUMP},
                                     {"help", no_argument, nullptr, HELP},
                                     {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
            case GENERATION: s.generation = optarg; break;
            case PREFIX: s.prefix = optarg; break;
            case VERSION: s.version = optarg; break;
            case DIALECT: s.dialect = optarg; break;
            case MODE: s.mode = optarg; break;
            case BAUD: s.baud = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
            case LINK: s.link = optarg; break;
            case FAULT: s.faults.push_back(optarg); break;
            case IDLE: s.idle_exit_s = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
            case REPORT: s.report = optarg; break;
            case DUMP: s.dump = optarg; break;
            // Leaves at once, before a pty or dump directory is made; options after --help are not
            // looked at.
            case HELP: usage(stdout); std::exit(0);
            default: return false;
        }
    }
    // optind stops at the first argument that is not an option, so anything short of argc means a
    // stray word was given.
    return optind == argc;
}

// Exact, case-sensitive lookup. When the name is unknown d is left untouched, so the caller must
// not read it after a false result.
bool dialect_of(const std::string& name, IdDialect& d) {
    static const std::pair<const char*, IdDialect> names[] = {
        {"stx", IdDialect::STX_ETX},  {"star", IdDialect::STAR},   {"caret", IdDialect::CARET},
        {"tag", IdDialect::TAG},      {"movix", IdDialect::MOVIX}, {"star-emulation", IdDialect::STAR_EMULATION},
        {"silent", IdDialect::SILENT}};
    for (const auto& [n, value] : names) {
        if (name == n) {
            d = value;
            return true;
        }
    }
    return false;
}

// Splits CMD:KIND[:N] at the colons: "erase:nak:2" gives command "erase", kind NAK and occurrence
// 2. Without the third part f.occurrence keeps the value it came with. The command name is not
// checked here, and f may be half filled when the result is false.
bool fault_of(const std::string& text, Fault& f) {
    std::stringstream in(text);
    std::string kind, occurrence;
    // "erase" and "erase:" both fail here, because the second getline finds no characters left to
    // read.
    if (!std::getline(in, f.command, ':') || !std::getline(in, kind, ':')) return false;
    if (std::getline(in, occurrence)) f.occurrence = std::atoi(occurrence.c_str());
    if (kind == "silence")
        f.kind = FaultKind::SILENCE;
    else if (kind == "nak")
        f.kind = FaultKind::NAK;
    else if (kind == "corrupt")
        f.kind = FaultKind::CORRUPT;
    else if (kind == "dies")
        f.kind = FaultKind::DIES;
    else
        return false;
    return true;
}

// Replaces an existing file. The stream is a temporary, so it is flushed and closed at the end of
// the statement.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Erased flash reads as 0xFF, so a single other byte marks the bank as written. An empty vector
// also counts as blank.
bool all_blank(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        if (b != 0xFF) return false;
    }
    return true;
}

// Builds the closing text and, when --dump is set, writes the memory files along the way. The dsp
// flag must match the real type of the printer, since the static_casts below rely on it without a
// check.
std::string report(SerialPrinter& printer, bool dsp, const Settings& s, uint64_t host_bytes) {
    std::ostringstream out;
    char line[160];
    out << "Printer: " << (dsp ? "DSP" : "FX") << " generation, now "
        << (printer.mode() == PrinterMode::DOWNLOAD ? "in download mode" : "running its firmware") << "\n";
    if (!dsp) {
        auto& fx = static_cast<FxPrinter&>(printer);
        std::vector<uint8_t> boot = fx.boot();
        // The sum covers a fixed 8192 bytes whatever the size of the vector, so boot() must return
        // at least that many.
        std::snprintf(line, sizeof line, "Boot area: checksum %04X\n", printer_sum16(boot.data(), FX_BOOT_SIZE));
        out << line;
        if (!s.dump.empty()) write_file(s.dump + "/boot.bin", boot);
    }
    unsigned banks = 0;
    uint16_t crc = 0;
    // The two generations have their own bank count and accessor, so both are picked by the same
    // flag.
    for (unsigned i = 0; i < (dsp ? DspPrinter::BANKS : FxPrinter::BANKS); ++i) {
        std::vector<uint8_t> bank =
            dsp ? static_cast<DspPrinter&>(printer).flash_bank(i) : static_cast<FxPrinter&>(printer).bank(i);
        // Skipped banks get no line, no file and no count. With only banks 0 and 3 written, the
        // dump holds bank-00.bin and bank-03.bin and the report says 2 banks.
        if (bank.empty() || all_blank(bank)) continue;
        ++banks;
        std::snprintf(line, sizeof line, "Bank %u: checksum %04X\n", i, printer_sum16(bank.data(), bank.size()));
        out << line;
        if (!s.dump.empty()) {
            std::snprintf(line, sizeof line, "%s/bank-%02u.bin", s.dump.c_str(), i);
            write_file(line, bank);
        }
        crc = printer_crc16(crc, bank.data(), bank.size());
    }
    std::snprintf(line, sizeof line, "Banks written: %u\n", banks);
    out << line;
    if (printer.has_page(SerialPrinter::PAGE_EEPROM)) {
        std::vector<uint8_t>& e = printer.page(SerialPrinter::PAGE_EEPROM);
        std::snprintf(line, sizeof line, "CRC record at 0x%04X: %02X %02X\n", CRC_RECORD_ADDRESS, e[CRC_RECORD_ADDRESS],
                      e[CRC_RECORD_ADDRESS + 1]);
        out << line;
    }
    const StoredResources& r = printer.firmware().resources;
    for (const auto& [id, bytes] : r.graphics) {
        std::snprintf(line, sizeof line, "Graphic %c: %zu bytes\n", id, bytes.size());
        out << line;
    }
    // Tests for a session, not for content, so a session that left nothing stored still shows as 0
    // characters.
    if (r.template_sessions) out << "Templates: " << r.templates.size() << " characters\n";
    for (size_t i = 0; i < r.bitmaps.size(); ++i) {
        // Bitmaps are numbered from 1 in the text, and the first bitmaps_saved of them are marked.
        // With three bitmaps and bitmaps_saved at 2, numbers 1 and 2 are shown as saved.
        std::snprintf(line, sizeof line, "Bitmap %zu: %zu bytes%s\n", i + 1, r.bitmaps[i].size(),
                      static_cast<int>(i) < r.bitmaps_saved ? ", saved" : "");
        out << line;
    }
    if (!r.data.empty()) out << "Data: " << r.data.size() << " bytes\n";
    if (printer.garbage_bytes()) out << "Bytes at another rate (ignored): " << printer.garbage_bytes() << "\n";
    out << "Bytes from the host: " << host_bytes << "\n";
    return out.str();
}
}  // namespace

// Exit status is 2 for bad options, 1 when the pty cannot be set up, and 0 after a served session.
int main(int argc, char** argv) {
    Settings s;
    if (!parse(argc, argv, s)) {
        usage(stderr);
        return 2;
    }
    bool dsp = s.generation == "dsp";
    bool fx_family = s.generation == "fx" || s.generation == "a722";
    IdDialect dialect;
    // Past this test dialect has been assigned, since dialect_of() must have returned true to get
    // here.
    if ((!dsp && !fx_family) || !dialect_of(s.dialect, dialect) || (s.mode != "run" && s.mode != "download")) {
        usage(stderr);
        return 2;
    }
    PrinterMode mode = s.mode == "download" ? PrinterMode::DOWNLOAD : PrinterMode::RUN_TIME;
    std::shared_ptr<SerialPrinter> printer;
    if (dsp) {
        printer = std::make_shared<DspPrinter>(mode, s.baud);
    } else if (s.generation == "a722") {
        printer = std::make_shared<A722Printer>(mode, s.baud);
    } else {
        printer = std::make_shared<FxPrinter>(mode, s.baud);
    }
    // A reference into the printer's own firmware, so these assignments change what it reports.
    // They come before serving starts, so the host's first query already meets the chosen
    // identity.
    UnitIdentity& id = printer->firmware().identity;
    id.prefix = s.prefix.empty() ? (dsp ? "ZMK-" : "ZMD-") : s.prefix;
    id.version = s.version;
    id.dialect = dialect;
    for (const std::string& text : s.faults) {
        // A fresh Fault for each text, so an occurrence given for one does not carry over to the
        // next.
        Fault f;
        if (!fault_of(text, f)) {
            std::fprintf(stderr, "pressforge-sim: bad --fault %s\n", text.c_str());
            return 2;
        }
        printer->add_fault(f);
    }
    // Creates only the last component of the path. The result is ignored, which lets an existing
    // directory be used again.
    if (!s.dump.empty()) mkdir(s.dump.c_str(), 0755);

    // The server is given the printer by reference, so the printer is declared first and destroyed
    // last.
    PtyServer server(*printer, s.link);
    if (!server.ok()) {
        std::fprintf(stderr, "pressforge-sim: %s\n", server.error().c_str());
        return 1;
    }
    // An error text while ok() is true is only a warning: it is printed and the run goes on.
    if (!server.error().empty()) std::fprintf(stderr, "pressforge-sim: %s\n", server.error().c_str());
    std::printf("PTY %s\n", server.slave_path().c_str());
    // Stdout is fully buffered when it is a pipe. Without the flush, a test waiting for the PTY
    // line would not see it while the printer is being served.
    std::fflush(stdout);

    // From here on Ctrl-C or a TERM signal leads to the closing report instead of ending the
    // process outright.
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    // Blocks for the whole session. The option is in seconds and the call takes milliseconds, so
    // 30 becomes 30000.
    server.serve(stop_requested, s.idle_exit_s * 1000);

    // Built once after serving has ended, so stdout and the --report file get the same text and
    // the dump files are written a single time.
    std::string text = report(*printer, dsp, s, server.host_bytes());
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (!s.report.empty()) std::ofstream(s.report) << text;
    return 0;
}
