/*
 * Starts one child of the utility for each unit and looks after them all from a single polling
 * loop. run_fleet refuses what the children could not share, creates the result file, sizes the
 * units and starts them; then each round passes on an interruption, lets watch() take each running
 * unit's output and redraws. A unit is running from a successful start() until watch() sees its
 * child end, and the loop ends when none is left running. Only then are the outcomes counted and
 * the children's result files merged into the fleet's own.
 */
#include "fleet/fleet_run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/text.h"
#include "discovery/overlapped_flashes.h"
#include "fleet/every_port.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_table.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/port_confinement.h"
#include "platform/trace.h"
#include "run/run_report.h"

namespace {
constexpr uint32_t POLL_MS = 100;
constexpr uint32_t REDRAW_MS = 500;
// A run of the utility that shows nothing for this long has stopped answering
// itself: its longest quiet wait (a unit flashing 63 banks from RAM) is far shorter.
constexpr uint32_t QUIET_LIMIT_MS = 15 * 60 * 1000;
// After being asked to end, how long a run may take to close its exchange.
constexpr uint32_t END_GRACE_MS = 90 * 1000;
constexpr unsigned NAME_TRIES = 100;
constexpr const char* FILE_STEM = "pressforge-fleet-";
constexpr unsigned USUAL_COLUMNS = 80;
// No run was started: the fleet refused what it was given.
constexpr int FLEET_NOT_STARTED = 2;

void out(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void err(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

uint64_t file_size(const std::string& name) {
    std::FILE* f = open_regular_file(name);
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

std::string file_text(const std::string& name) {
    std::FILE* f = open_regular_file(name);
    if (!f) return {};
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool image_is_plain_binary(const std::string& image) {
    return ends_with_ignoring_case(image, ".BIN");
}

// The state of one run. live decides how progress is shown: either the table is redrawn in place
// or changes are printed as lines, not both, since a line in between would shift the table.
// options is a reference and must outlive the struct.
struct Fleet {
    const FleetOptions& options;
    std::vector<FleetUnit> units;
    uint64_t image_size = 0;
    bool live = false;
    bool drawn = false;
    size_t drawn_rows = 0;
    uint32_t last_draw_ms = 0;
    bool asked_to_end = false;

    uint32_t now() { return platform().tick_ms(); }

    // Without a port the unit is the USB run. On return the unit is either running with a child or
    // has its reason in failure; a unit that did not start names no files.
    void start(FleetUnit& u, const FleetPort* port) {
        UnitFileNames names;
        if (!unit_file_names(u.label, names)) {
            u.failure = "not started: no free name for its log file";
            return;
        }
        ChildLaunch launch;
        launch.program = utility_program_name();
        launch.output_name = names.log;
        if (port) {
            // The option takes the number plus one, the variables the number itself: port number 2
            // on /dev/ttyUSB0 gives -P3, 2 as the only port and PRESSFORGE_COM2 set to the path.
            launch.arguments.push_back("-P" + std::to_string(port->port_number + 1));
            launch.setting.push_back({ONLY_PORT_ENVIRONMENT_VARIABLE, std::to_string(port->port_number)});
            if (!port->device_path.empty()) {
                launch.setting.push_back({"PRESSFORGE_COM" + std::to_string(port->port_number), port->device_path});
            }
        } else {
            launch.setting.push_back({ONLY_PORT_ENVIRONMENT_VARIABLE, ONLY_PORT_USB});
            launch.setting.push_back({OVERLAP_USB_ENVIRONMENT_VARIABLE, OVERLAP_USB_ON});
        }
        launch.arguments.insert(launch.arguments.end(), options.utility_arguments.begin(),
                                options.utility_arguments.end());
        // The operator's own transcript or result name would be one file for every unit.
        if (options.trace) u.trace_name = names.trace;
        // With every port, a run's result is how the fleet learns that no printer answered on its port.
        if (!options.json_name.empty() || (options.every_port && port)) u.report_name = names.report;
        launch.setting.push_back({TRACE_ENVIRONMENT_VARIABLE, u.trace_name});
        launch.setting.push_back({REPORT_ENVIRONMENT_VARIABLE, u.report_name});
        std::string why;
        u.started_ms = now();
        // Silence is counted from the start, so that a child that never writes also meets the
        // quiet limit.
        u.last_output_ms = u.started_ms;
        u.usb_units.began(u.started_ms);
        u.child = start_child(launch, why);
        if (!u.child) {
            u.failure = "not started: " + why;
            u.trace_name.clear();
            u.report_name.clear();
            return;
        }
        u.log_name = names.log;
        u.running = true;
    }

    // A run that ended tells the end of each of its rows not told yet.
    void show_change(const FleetUnit& u) {
        if (live) return;
        for (const FleetRow& r : fleet_rows(units)) {
            if (r.run == &u && (!r.unit || r.unit->settled == UnitSettled::OPEN)) out(change_line(r, now()) + "\n");
        }
    }

    // The count is worked out once the model is known or the boot area is being written, and a
    // count other than zero is kept from then on.
    void note_banks(unsigned& banks, const UnitProgress& p) {
        if (!banks && (!p.model.empty() || p.boot_area)) banks = image_banks(image_size, p.fx);
    }

    // The last piece of a run's output shows no progress: its end follows.
    void take_output(FleetUnit& u, const std::string& text, bool last) {
        if (!u.usb) {
            if (!u.reader.feed(text)) return;
            note_banks(u.banks, u.reader.progress());
            if (!last && !live) out(change_line(FleetRow{&u}, now()) + "\n");
            return;
        }
        std::vector<size_t> changed = u.usb_units.feed(text, now(), u.reader);
        note_banks(u.banks, u.reader.progress());
        for (UsbUnitRow& row : u.usb_units.rows()) note_banks(row.banks, row.reader.progress());
        for (size_t i : changed) {
            bool own = i == UsbUnitRows::RUN_ROW;
            // On the last piece the run's own row and units still open are left to show_change,
            // which tells their end. A unit settled by that piece is told here, since show_change
            // passes over settled ones; otherwise an end would be told twice or not at all.
            if (live || (own && !u.usb_units.lines_to_run()) ||
                (last && (own || u.usb_units.rows()[i].settled == UnitSettled::OPEN))) {
                continue;
            }
            out(change_line(own ? FleetRow{&u} : FleetRow{&u, &u.usb_units.rows()[i]}, now()) + "\n");
        }
    }

    void watch(FleetUnit& u) {
        std::string text = u.child->new_output();
        uint32_t t = now();
        if (!text.empty()) {
            u.last_output_ms = t;
            take_output(u, text, false);
        }
        int status = 1;
        if (u.child->ended(status)) {
            // The child may have written between the read above and its end, so the rest is read
            // now. The added line end completes a last line that was cut short.
            take_output(u, u.child->new_output() + "\n", true);
            // The unit must be marked as ended and its report read before show_change, which tells
            // the outcome from these fields.
            u.running = false;
            u.status = status;
            u.ended_ms = t;
            if (options.every_port) u.no_printer = no_printer_on_port(u, file_text(u.report_name));
            show_change(u);
            return;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
        // 512 ms. A silent run is first asked to end and stopped only after the grace time; it
        // counts as running until ended() says otherwise.
        if (!u.interrupted && t - u.last_output_ms >= QUIET_LIMIT_MS) {
            u.failure = "no output for " + std::to_string(QUIET_LIMIT_MS / 1000) + " s, its run was asked to end";
            u.interrupted = true;
            u.asked_ms = t;
            u.child->interrupt();
        } else if (u.interrupted && t - u.asked_ms >= END_GRACE_MS) {
            u.failure = "did not end when asked, stopped";
            u.child->stop();
        }
    }

    void draw(bool force) {
        if (!live) return;
        uint32_t t = now();
        if (!force && drawn && t - last_draw_ms < REDRAW_MS) return;
        // A line that wrapped would take two rows and throw the redraw off: each is cut to the width.
        unsigned columns = console_columns();
        // One column is left free, since a character in the last one makes some terminals wrap: 80
        // columns give 79 characters.
        size_t width = (columns ? columns : USUAL_COLUMNS) - 1;
        std::string s;
        if (drawn) s += "\x1b[" + std::to_string(drawn_rows + 1) + "A";
        s += "\x1b[2K" + table_header().substr(0, width) + "\n";
        std::vector<FleetRow> rows = fleet_rows(units);
        for (const FleetRow& r : rows) s += "\x1b[2K" + table_row(r, t).substr(0, width) + "\n";
        // Rows of a USB run give way to its units: the lines left over are cleared.
        for (size_t k = rows.size(); k < drawn_rows; ++k) s += "\x1b[2K\n";
        out(s);
        drawn = true;
        // The height does not shrink. When 4 rows become 2, two cleared lines make up the
        // difference, and the next redraw still goes up 5 lines, the header included.
        drawn_rows = std::max(drawn_rows, rows.size());
        last_draw_ms = t;
    }

    void pass_on_interruption() {
        if (asked_to_end || !platform().interrupted()) return;
        asked_to_end = true;
        uint32_t t = now();
        err("pressforge-fleet: interrupted, every unit ends after its exchange in progress\n");
        for (FleetUnit& u : units) {
            // One interruption each: a second would end a run in the middle of its exchange.
            if (!u.running || u.interrupted) continue;
            u.interrupted = true;
            u.asked_ms = t;
            u.child->interrupt();
        }
    }

    bool any_running() const {
        for (const FleetUnit& u : units) {
            if (u.running) return true;
        }
        return false;
    }
};
}  // namespace

std::string shared_folder_conflict(const FleetOptions& o) {
    static const char* const TEMPORARY_NAMES[] = {"TEMP.BIN", "TEMP.IGT", "TEMP.GDS", "TEMP.FBL"};
    std::string image = upper(o.image.substr(o.image.find_last_of("/\\") + 1));
    for (const char* name : TEMPORARY_NAMES) {
        if (image == name) return o.image + " is a temporary file that every run deletes at its start: rename it";
    }
    if (ends_with_ignoring_case(o.image, ".NFF")) {
        return o.image + " is a package that every run would unpack into the same temporary files";
    }
    // A .pkg in the working directory stops the run even when an image is named; a .NFF lying
    // there does so only when none is.
    std::vector<FileEntry> archives = platform().find_files("*.pkg");
    if (!archives.empty()) {
        return archives.front().name +
               " would be unpacked by every run into the same files: move it away or unpack it first";
    }
    if (o.image.empty() && !platform().find_files("*.NFF").empty()) {
        return "name the image after --: a package chosen by every run would be unpacked into the same files";
    }
    return {};
}

std::string file_name_part(const std::string& label) {
    std::string base = label.substr(label.find_last_of("/\\") + 1);
    std::string part;
    for (char c : base) {
        part += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    }
    return part.empty() ? "port" : part;
}

bool unit_file_names(const std::string& label, UnitFileNames& names) {
    std::string stem = FILE_STEM + file_name_part(label);
    // The plain name is tried first, then "-2" up to "-100". One number serves all three files, so
    // a taken trace alone moves the log and report on as well.
    for (unsigned k = 1; k <= NAME_TRIES; ++k) {
        std::string s = k == 1 ? stem : stem + "-" + std::to_string(k);
        UnitFileNames n{s + ".log", s + ".trace.txt", s + ".report.json"};
        if (name_exists(n.log) || name_exists(n.trace) || name_exists(n.report)) continue;
        names = n;
        return true;
    }
    return false;
}

// Returns 2 before a child is started, 1 when the result cannot be written even if every unit was
// flashed, else what fleet_status says.
int run_fleet(const FleetOptions& options) {
    std::string conflict = shared_folder_conflict(options);
    if (!conflict.empty()) {
        err("pressforge-fleet: " + conflict + "\n");
        return FLEET_NOT_STARTED;
    }
    // The result file is taken at the start, so that the run cannot end without a place for it.
    std::FILE* json = nullptr;
    if (!options.json_name.empty()) {
        json = create_new_file(options.json_name);
        if (!json) {
            err("pressforge-fleet: " + options.json_name + " exists already or cannot be created\n");
            return FLEET_NOT_STARTED;
        }
    }
    Fleet fleet{options, {}};
    fleet.live = console_redraws_in_place();
    if (image_is_plain_binary(options.image)) fleet.image_size = file_size(options.image);
    // Before the first child starts, so that an interruption during the starts is kept for the
    // loop to pass on.
    platform().catch_interrupts();
    // Sized once before the first start, because rows point into the vector. The USB unit comes
    // last, which keeps units[i] in step with serial[i].
    fleet.units.resize(options.serial.size() + (options.usb ? 1 : 0));
    for (size_t i = 0; i < options.serial.size(); ++i) fleet.units[i].label = options.serial[i].label;
    if (options.usb) {
        fleet.units.back().label = "USB";
        fleet.units.back().usb = true;
    }
    for (size_t i = 0; i < fleet.units.size(); ++i) {
        FleetUnit& u = fleet.units[i];
        fleet.start(u, u.usb ? nullptr : &options.serial[i]);
        // watch() looks at running units only, so one that did not start is told here.
        if (!u.running) fleet.show_change(u);
    }
    fleet.draw(true);
    while (fleet.any_running()) {
        platform().sleep_ms(POLL_MS);
        fleet.pass_on_interruption();
        for (FleetUnit& u : fleet.units) {
            if (u.running) fleet.watch(u);
        }
        fleet.draw(false);
    }
    // Forced, because the last change may fall within 500 ms of the previous redraw.
    fleet.draw(true);

    uint32_t t = fleet.now();
    std::string summary = "\n" + table_header() + "\n";
    std::string failed, silent;
    size_t flashed = 0, found = 0;
    std::vector<FleetRow> rows = fleet_rows(fleet.units);
    for (const FleetRow& r : rows) {
        summary += table_row(r, t) + "\n";
        // A row that does not count is neither found nor failed: of 4 ports with 1 silent and 2
        // flashed, the line reads "2 of 3 units flashed."
        if (!row_counts(r)) {
            silent += (silent.empty() ? "" : ", ") + row_name(r);
            continue;
        }
        ++found;
        if (row_flashed(r)) {
            ++flashed;
        } else {
            failed += (failed.empty() ? "" : ", ") + row_name(r);
        }
    }
    // On a terminal the table drawn last is the summary.
    if (!fleet.live) out(summary);
    out(std::to_string(flashed) + " of " + std::to_string(found) + " units flashed.\n");
    for (const FleetRow& r : rows) {
        std::string files = r.run->log_name.empty() ? "" : "; log " + r.run->log_name;
        if (!r.run->trace_name.empty()) files += ", transcript " + r.run->trace_name;
        out("  " + row_name(r) + ": " + row_outcome(r) + files + "\n");
    }
    if (!failed.empty()) out("FAILED: " + failed + "\n");
    if (found == 0) out("No printer answered on any of the listed ports: " + silent + "\n");
    if (json) {
        std::vector<std::string> reports;
        for (const FleetUnit& u : fleet.units) reports.push_back(u.report_name.empty() ? "" : file_text(u.report_name));
        std::string j = fleet_json(fleet.units, reports, t);
        bool written = std::fwrite(j.data(), 1, j.size(), json) == j.size();
        // fclose stands first so that it runs even after a short write; it also flushes, and a
        // full disk may show only there.
        written = std::fclose(json) == 0 && written;
        if (!written) {
            err("pressforge-fleet: the result could not be written into " + options.json_name + "\n");
            return 1;
        }
    }
    return fleet_status(fleet.units);
}
