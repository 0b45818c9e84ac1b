// The utility's USB flows, run whole on the Windows backend against the
// emulated drivers: usb_flows.exe <case>. Each case plugs the simulator's
// units into the virtual bus, runs the utility as Pressforge.exe would, and
// checks its exit status, the units' memory and what the driver saw.
#include <io.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "dsp_printer.h"
#include "emulated_driver.h"
#include "ezusb_chip.h"
#include "freed_memory_guard.h"
#include "fx_printer.h"
#include "run/run_loop.h"
#include "test_images.h"
#include "ti_dsp_core.h"
#include "usb/usb_transfer.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO = 0x1000;
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t EZUSB_IN_CORE = 0x2131;
constexpr size_t EZUSB_LOADER_LENGTH = 6976;
constexpr size_t ANCHOR_PIECE = 4096;
constexpr size_t DSP_BOOT_AREA = 327680;
// Long enough for the utility to see a unit leave, short enough for quick runs.
constexpr uint32_t RESTART_MS = 300;
constexpr uint32_t QUICK_ANSWER_MS = 5;
// A bank with its frame: the longest write the utility makes.
constexpr size_t BANK_WRITE = 65542;
// Longer than a piece may take: the piece times out.
constexpr uint32_t NEVER_DONE_MS = 5000;
// What a driver that ignored a cancel may still take, on a models' clock up to a time-out ahead.
constexpr uint32_t LATE_COMPLETIONS_MS = 10000;
const char* const CTRL_C_MARKER = "send-ctrl-c";
constexpr uint32_t CTRL_C_WAIT_MS = 20000;
constexpr uint32_t POLL_MS = 10;

void answer_quickly(Printer& printer) {
    printer.timing.restart_ms = RESTART_MS;
    printer.timing.bank_ack_ms = QUICK_ANSWER_MS;
    printer.timing.erase_ms = QUICK_ANSWER_MS;
    printer.timing.crc32_ms = QUICK_ANSWER_MS;
}

std::string text_of(const char* name) {
    std::ifstream in(name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Flow {
public:
    Flow() : driver(bus) {}

    void check(bool ok, const std::string& what) {
        if (!ok) failures += "FAILED: " + what + "\n";
    }
    void write_file(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(name, std::ios::binary) << text(bytes);
    }
    // The utility's whole run, its console output kept in out.txt.
    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "Pressforge.exe");
        // The utility's standard output and error go to files while it runs.
        struct Stream {
            FILE* file;
            int fd;
            const char* name;
            int saved;
        } streams[] = {{stdout, 1, "utility-out.txt", -1}, {stderr, 2, "utility-err.txt", -1}};
        for (Stream& st : streams) {
            std::fflush(st.file);
            st.saved = _dup(st.fd);
            if (!std::freopen(st.name, "w", st.file)) check(false, std::string(st.name) + " opened");
        }
        int status = run_program(arguments);
        for (Stream& st : streams) {
            std::fflush(st.file);
            _dup2(st.saved, st.fd);
            _close(st.saved);
        }
        output = text_of("utility-out.txt") + text_of("utility-err.txt");
        return status;
    }
    bool printed(const std::string& t) const { return output.find(t) != std::string::npos; }

    // Lets late completions land, then judges the driver's and the guard's findings.
    int verdict() {
        driver.settle(LATE_COMPLETIONS_MS);
        for (const std::string& f : driver.faults) failures += "FAILED: driver: " + f + "\n";
        check(driver.open_sets() == 0, "every device list is destroyed");
        check(driver.pending() == 0, "no request is left pending");
        std::string written = freed_blocks_written();
        if (!written.empty()) failures += "FAILED: " + written;
        std::fprintf(stderr,
                     "CreateFileA calls: %d, cancels: %d (%d ignored), late completions: %d, events created: %d, "
                     "devices left open: %zu\n",
                     driver.create_file_calls, driver.cancels, driver.ignored_cancels, driver.late_completions,
                     driver.events_created, driver.open_devices());
        if (failures.empty()) {
            std::fprintf(stderr, "PASS\n");
            return 0;
        }
        std::fprintf(stderr, "%s--- utility's output ---\n%s\n", failures.c_str(), output.c_str());
        return 1;
    }

    VirtualClock clock;
    VirtualUsbBus bus{clock};
    EmulatedDriver driver;
    std::string failures;
    std::string output;
};

std::shared_ptr<UsbPrinterFront> quick(std::shared_ptr<UsbPrinterFront> unit) {
    answer_quickly(unit->printer());
    return unit;
}

void check_fx_flashed(Flow& f, UsbPrinterFront& unit, const std::vector<uint8_t>& image, const std::string& name) {
    FxPrinter& fx = unit.printer_as<FxPrinter>();
    f.check(fx.boot() == slice(image, 0, FX_BOOT), name + " holds the image's boot");
    f.check(fx.bank(0) == slice(image, FX_BOOT, FX_BANK), name + " holds the image's bank");
}

int dsp_printer_switched_and_flashed() {
    Flow f;
    std::vector<uint8_t> image = dsp_image(1);
    f.write_file("IMAGE.BIN", image);
    auto unit = quick(usb_dsp_printer(f.clock, KESTRAVO_DSP));
    f.bus.plug(unit);
    f.check(f.run({"-K", "IMAGE.BIN"}) == EXIT_STATUS_OK, "exit status 0");
    f.check(f.printed("Found 1 KESTRAVO DSP\n"), "the run-time printer is found");
    f.check(f.printed("Found 1 DSP Unit(s) in Download Mode\n"), "it comes back in download mode");
    DspPrinter& dsp = unit->printer_as<DspPrinter>();
    f.check(!dsp.commands("enter_download").empty(), "the printer is switched to download mode");
    f.check(f.bus.arrivals(*unit) == 3, "at run time, as 0F0F/6FFF, at run time again");
    f.check(dsp.flash_bank(0) == image, "the bank holds the image");
    return f.verdict();
}

// FX units in download mode, each flashed. The driver varies its manners:
// a first hardware-ID size that is too small (the listing asks again), or
// requests that complete synchronously (TRUE from the call).
struct FxUnits {
    size_t units;
    bool short_hardware_id_size;
    bool complete_at_once;
};
int fx_download_units_flashed(const FxUnits& c) {
    Flow f;
    f.driver.short_hardware_id_size = c.short_hardware_id_size;
    f.driver.complete_at_once = c.complete_at_once;
    std::vector<uint8_t> image = fx_image(1);
    f.write_file("IMAGE.BIN", image);
    std::vector<std::shared_ptr<UsbPrinterFront>> units;
    for (size_t i = 0; i < c.units; ++i) {
        units.push_back(quick(usb_fx_download_unit(f.clock)));
        f.bus.plug(units.back());
    }
    f.check(f.run({"-K", "IMAGE.BIN"}) == EXIT_STATUS_OK, "exit status 0");
    f.check(f.printed("Found " + std::to_string(c.units) + " Unit(s) in Download Mode\n"), "every unit is found");
    for (size_t i = 0; i < units.size(); ++i) check_fx_flashed(f, *units[i], image, "unit " + std::to_string(i + 1));
    return f.verdict();
}

int ezusb_chip_loaded_and_flashed() {
    Flow f;
    std::vector<uint8_t> image = fx_image(1);
    f.write_file("IMAGE.BIN", image);
    auto chip = std::make_shared<EzusbChip>(f.clock, ANCHOR, EZUSB_IN_CORE);
    auto unit = quick(usb_fx_download_unit(f.clock));
    chip->restart_ms = RESTART_MS;
    chip->comes_back_as = [unit] { return unit; };
    f.bus.plug(chip);
    f.check(f.run({"-K", "IMAGE.BIN"}) == EXIT_STATUS_OK, "exit status 0");
    f.check(f.printed("Found 1 Anchor (In core!), will send new boot to support USB downloading...\n"),
            "the chip in core is found");
    // Hold, the loader in pieces from address 0 up while held, release.
    const auto& events = chip->events();
    bool ordered = events.size() >= 3 && events.front().kind == EzusbChip::Event::HOLD &&
                   events.back().kind == EzusbChip::Event::RELEASE;
    size_t next = 0;
    for (size_t i = 1; ordered && i + 1 < events.size(); ++i) {
        const EzusbChip::Event& e = events[i];
        ordered = e.kind == EzusbChip::Event::WRITE && e.while_held && e.address == next && e.length <= ANCHOR_PIECE;
        next += e.length;
    }
    f.check(ordered && next == EZUSB_LOADER_LENGTH,
            "hold, 6976 loader bytes in ascending pieces of 4096 at most, release");
    f.check(chip->cpucs() == EzusbChip::CPUCS_EZUSB && !chip->held(), "the 8051 runs again");
    check_fx_flashed(f, *unit, image, "the unit the chip came back as");
    return f.verdict();
}

int ti_dsp_boot() {
    Flow f;
    std::vector<uint8_t> image = dsp_image(1);
    f.write_file("IMAGE.BIN", image);
    auto core = std::make_shared<TiDspCore>(f.clock);
    auto unit = quick(usb_dsp_download_unit(f.clock));
    core->restart_ms = RESTART_MS;
    core->comes_back_as = [unit] { return unit; };
    f.bus.plug(core);
    f.check(f.run({"-K", "IMAGE.BIN"}) == EXIT_STATUS_OK, "exit status 0");
    f.check(core->booted(), "the DSP boots");
    f.check(core->boot().size() == DSP_BOOT_AREA && core->pieces() == std::vector<size_t>{DSP_BOOT_AREA},
            "the whole boot area in one transfer on the generic driver");
    f.check(unit->printer_as<DspPrinter>().flash_bank(0) == image, "the booted unit holds the image");
    return f.verdict();
}

// The boot transfer on the generic driver never completes and the driver
// ignores both the pipe abort and the cancel: the request's buffers, record
// and event stay the driver's for its late completion. The refused boot
// leaves the DSP in core mode for good, and the run says so.
int dsp_boot_transfer_times_out_cancel_ignored() {
    Flow f;
    f.driver.ignore_cancel = true;
    f.write_file("IMAGE.BIN", dsp_image(1));
    auto core = std::make_shared<TiDspCore>(f.clock);
    core->add_fault({UsbRequestKind::ENDPOINT_TRANSFER, UsbFaultKind::TIME_OUT, 1});
    f.bus.plug(core);
    f.check(f.run({"-K", "IMAGE.BIN"}) == EXIT_STATUS_FAILED, "exit status 1");
    f.check(f.printed("DSP boot transfer on the generic driver: no answer in time"), "the time-out is told");
    f.check(f.printed("The TI DSP stayed in core mode"), "the DSP left in core mode is told");
    f.check(!core->aborted_pipes().empty() && f.driver.ignored_cancels >= 1,
            "the pipe is aborted; the driver ignores it");
    f.check(!core->booted(), "the DSP does not boot");
    f.driver.settle(LATE_COMPLETIONS_MS);
    f.check(f.driver.late_completions >= 1, "the ignored transfer completes late");
    return f.verdict();
}

int resources_over_usb() {
    Flow f;
    std::vector<uint8_t> graphic = pattern(130, 4);
    f.write_file("g.pcx", graphic);
    f.write_file("T.tpl", {'o', 'n', 'e', '\r', '\n'});
    auto unit = quick(usb_dsp_printer(f.clock, KESTRAVO_DSP));
    f.bus.plug(unit);
    f.check(f.run({"-K"}) == EXIT_STATUS_OK, "exit status 0");
    const StoredResources& r = unit->printer().firmware().resources;
    f.check(r.graphics_erased == 1, "the graphics are erased first");
    f.check(r.graphics.size() == 1 && r.graphics.begin()->second == graphic, "the PCX graphic is stored");
    f.check(r.templates == "one\n", "the template is stored");
    return f.verdict();
}

// Two DSP units in download mode; -D2 picks the second: only it is flashed, and the run ends.
int selected_unit_beside_another() {
    Flow f;
    std::vector<uint8_t> image = dsp_image(1);
    f.write_file("IMAGE.BIN", image);
    auto first = quick(usb_dsp_download_unit(f.clock));
    auto second = quick(usb_dsp_download_unit(f.clock));
    f.bus.plug_at(first, 0, 1);
    f.bus.plug_at(second, 0, 2);
    f.check(f.run({"-K", "-Z", "-D2", "IMAGE.BIN"}) == EXIT_STATUS_OK, "exit status 0");
    f.check(f.printed("Found Selected DSP Device #2 in Download Mode\n"), "the second unit is the one chosen");
    f.check(second->printer_as<DspPrinter>().flash_bank(0) == image, "the chosen unit holds the image");
    f.check(first->printer().commands("write").empty(), "the other unit is left alone");
    return f.verdict();
}

// Two run-time printers switched; the second never comes back from its restart.
int unit_that_never_comes_back() {
    Flow f;
    std::vector<uint8_t> image = dsp_image(1);
    f.write_file("IMAGE.BIN", image);
    auto kept = quick(usb_dsp_printer(f.clock, KESTRAVO_DSP));
    auto lost = quick(usb_dsp_printer(f.clock, KESTRAVO_DSP));
    lost->printer().set_dies_at_restart(true);
    f.bus.plug_at(kept, 0, 1);
    f.bus.plug_at(lost, 0, 2);
    f.check(f.run({"-K", "IMAGE.BIN"}) == EXIT_STATUS_FAILED, "exit status 1");
    f.check(f.printed("ERROR!\a Unit #2 on USB bus 0 port 2 ") && f.printed("did not come back"),
            "the lost unit is named by its port");
    f.check(kept->printer_as<DspPrinter>().flash_bank(0) == image, "the other unit holds the image");
    return f.verdict();
}

// One 4096-byte piece of the bank goes wrong: it never completes (and is
// cancelled after its 500 ms, the cancel honoured or ignored by the driver),
// the device refuses it at once, or the unit leaves the bus just before it.
struct PieceFault {
    enum Kind { TIME_OUT, STALL, LEAVES } kind;
    bool cancel_ignored;
};
int bank_piece_fails(const PieceFault& c) {
    constexpr size_t FAILING_PIECE = 3;
    Flow f;
    f.driver.ignore_cancel = c.cancel_ignored;
    std::vector<uint8_t> image = dsp_image(1);
    f.write_file("IMAGE.BIN", image);
    auto unit = quick(usb_dsp_download_unit(f.clock));
    size_t pieces = 0;
    f.driver.before_bulk_out = [&](size_t length) {
        if (length != USB_WRITE_CHUNK || ++pieces != FAILING_PIECE) return;
        switch (c.kind) {
            case PieceFault::TIME_OUT:
                unit->pipes().delay_out_request(unit->pipes().out_requests().size(), NEVER_DONE_MS);
                break;
            case PieceFault::STALL: unit->add_fault({UsbRequestKind::BULK_WRITE, UsbFaultKind::STALL, 1}); break;
            case PieceFault::LEAVES: f.bus.unplug(*unit); break;
        }
    };
    f.bus.plug(unit);
    int status = f.run({"-K", "IMAGE.BIN"});
    bool flashed = unit->printer_as<DspPrinter>().flash_bank(0) == image;
    f.check(status == EXIT_STATUS_OK ? flashed : !flashed, "exit status 0 exactly when the bank holds the image");
    f.check(c.kind != PieceFault::LEAVES || status != EXIT_STATUS_OK,
            "a run whose unit left does not end with status 0");
    f.check(f.printed("error writing at"), "the failed write is told");
    f.check(c.kind != PieceFault::TIME_OUT || f.driver.cancels >= 1, "the piece that did not complete is cancelled");
    f.check(c.cancel_ignored == (f.driver.ignored_cancels >= 1), "the driver honours or ignores the cancel as told");
    return f.verdict();
}

// The harness sends the Ctrl-C (SIGINT, which wine turns into a console
// control event) once the marker file appears; the bank waits for it.
int ctrl_c_during_bank() {
    Flow f;
    std::vector<uint8_t> image = dsp_image(2);
    f.write_file("IMAGE.BIN", image);
    auto unit = quick(usb_dsp_download_unit(f.clock));
    size_t pieces = 0;
    f.driver.before_bulk_out = [&](size_t length) {
        if (length != USB_WRITE_CHUNK || ++pieces != 5) return;
        std::ofstream(CTRL_C_MARKER) << "in a bank\n";
        for (uint32_t waited = 0; waited < CTRL_C_WAIT_MS && !native_platform().interrupted(); waited += POLL_MS)
            Sleep(POLL_MS);
    };
    f.bus.plug(unit);
    f.check(f.run({"-K", "IMAGE.BIN"}) == EXIT_STATUS_FAILED, "an interrupted run ends with status 1");
    f.check(f.printed("interrupted: the unit is in download mode"), "the operator is told where the unit is");
    f.check(unit->printer_as<DspPrinter>().flash_bank(1) != slice(image, DSP_BANK, DSP_BANK),
            "the run stops before the last bank");
    return f.verdict();
}

// One usb_write of a whole bank: its opens and its pieces, as the driver counts them.
int bank_write_opens() {
    Flow f;
    auto unit = quick(usb_dsp_download_unit(f.clock));
    f.bus.plug(unit);
    Platform& p = native_platform();
    std::vector<UsbDeviceRecord> devices;
    p.usb_list(UsbInterfaceClass::PRINTER, devices);
    f.check(devices.size() == 1, "the unit is listed");
    if (devices.empty()) return f.verdict();
    UsbOpenResult opened = p.usb_open(UsbDriver::PRINTER_CLASS, devices[0].path);
    f.check(opened.handle != nullptr, "the unit opens");
    if (!opened.handle) return f.verdict();

    std::vector<uint8_t> bank = pattern(BANK_WRITE, 7);
    struct Case {
        const char* name;
        size_t slow_piece;  // from 1; 0: none
        size_t expected;
    };
    const Case cases[] = {{"every piece completes", 0, BANK_WRITE}, {"the second piece times out", 2, 0}};
    for (const Case& c : cases) {
        size_t before_requests = unit->pipes().out_requests().size();
        if (c.slow_piece) unit->pipes().delay_out_request(before_requests + c.slow_piece - 1, NEVER_DONE_MS);
        int before_opens = f.driver.create_file_calls;
        size_t written = usb_write(opened.handle.get(), bank.data(), bank.size());
        int opens = f.driver.create_file_calls - before_opens;
        std::fprintf(stderr, "%s: CreateFileA calls for one %zu-byte write: %d\n", c.name, bank.size(), opens);
        f.check(written == c.expected, std::string(c.name) + ": the write's result");
        f.check(opens == 1, std::string(c.name) + ": one open for the whole write");
        const auto& requests = unit->pipes().out_requests();
        std::vector<uint8_t> sent;
        size_t count = requests.size() - before_requests;
        for (size_t i = before_requests; i < requests.size(); ++i) {
            f.check(requests[i].data.size() ==
                        std::min(USB_WRITE_CHUNK, BANK_WRITE - (i - before_requests) * USB_WRITE_CHUNK),
                    std::string(c.name) + ": pieces of 4096 bytes and the rest");
            sent.insert(sent.end(), requests[i].data.begin(), requests[i].data.end());
        }
        f.check(count == 17, std::string(c.name) + ": every piece is sent, also after a failed one");
        f.check(sent == bank, std::string(c.name) + ": the pieces carry the bank in order");
    }
    return f.verdict();
}

const std::map<std::string, std::function<int()>> CASES = {
    {"dsp_printer_switched_and_flashed", dsp_printer_switched_and_flashed},
    {"fx_download_unit_flashed",
     [] {
         return fx_download_units_flashed({1, true, false});
     }},
    {"ezusb_chip_loaded_and_flashed", ezusb_chip_loaded_and_flashed},
    {"ti_dsp_boot", ti_dsp_boot},
    {"dsp_boot_transfer_times_out_cancel_ignored", dsp_boot_transfer_times_out_cancel_ignored},
    {"resources_over_usb", resources_over_usb},
    {"two_units_of_a_type",
     [] {
         return fx_download_units_flashed({2, false, true});
     }},
    {"selected_unit_beside_another", selected_unit_beside_another},
    {"unit_that_never_comes_back", unit_that_never_comes_back},
    {"bank_piece_times_out_cancel_honoured",
     [] {
         return bank_piece_fails({PieceFault::TIME_OUT, false});
     }},
    {"bank_piece_times_out_cancel_ignored",
     [] {
         return bank_piece_fails({PieceFault::TIME_OUT, true});
     }},
    {"bank_piece_stalls",
     [] {
         return bank_piece_fails({PieceFault::STALL, false});
     }},
    {"unit_leaves_mid_bank",
     [] {
         return bank_piece_fails({PieceFault::LEAVES, false});
     }},
    {"ctrl_c_during_bank", ctrl_c_during_bank},
    {"bank_write_opens", bank_write_opens},
};
}  // namespace

int main(int argc, char** argv) {
    auto c = argc == 2 ? CASES.find(argv[1]) : CASES.end();
    if (c == CASES.end()) {
        std::printf("usage: usb_flows <case>; cases:\n");
        for (const auto& [name, fn] : CASES) std::printf("  %s\n", name.c_str());
        return 2;
    }
    return c->second();
}
