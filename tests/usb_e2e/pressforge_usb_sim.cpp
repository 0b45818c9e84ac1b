// Simulated USB printers for a real program: one or more units behind an
// emulated USB bus, the program run against them, and afterwards what each
// unit holds against the image. Run it under umockdev-wrapper:
//   pressforge-usb-sim [--unit KIND [--leaves-at-bank K]]... [--model-timing] [--time-limit S] IMAGE -- PROGRAM
//   [ARGUMENTS...]
// KIND is one of
//   dsp[:PRODUCT]           a run-time DSP printer (product 1001 unless named, in hex)
//   dsp-download[:PRODUCT]  a DSP unit in download mode (6FFF) that comes back as
//                           the run-time model PRODUCT once flashed (2001 unless named)
//   ezusb                   an EZ-USB chip in core mode that comes back as an FX unit
// Each --unit adds a unit on the next port of bus 0 (ports 1, 2, ...); without
// one there is a single dsp unit. --leaves-at-bank K makes the DSP unit named
// just before it leave the bus for good in the middle of image bank K (from 0).
// --model-timing keeps the models' own answer times (a CRC-32 takes seconds)
// instead of quick answers. --time-limit S ends the program after S seconds
// (default 100), which then counts as failed.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dsp_printer.h"
#include "ezusb_chip.h"
#include "fx_printer.h"
#include "sim_usb_gateway.h"
#include "usb_printer_front.h"

namespace {
constexpr uint16_t KESTRAVO_DSP = 0x1001;
constexpr uint16_t ANCHOR = 0x0547;
constexpr uint16_t EZUSB_IN_CORE = 0x2131;
constexpr uint32_t RESTART_MS = 500;
constexpr size_t FX_BOOT = 8192;
constexpr size_t FX_BANK = 32768;
constexpr size_t DSP_BANK = 65536;
constexpr int BUS = 0;
constexpr int HEX = 16;
constexpr int USAGE = 2;
constexpr int NOT_WRAPPED = 77;

// The run-time DSP models a unit may be, with the name its firmware gives.
struct DspModel {
    uint16_t product;
    const char* name;
};
constexpr DspModel DSP_MODELS[] = {
    {0x1001, "KESTRAVO DSP"},
    {0x2001, "MARVOLIN DSP"},
    {0x3001, "BELVANO DSP"},
    {0x5001, "TOLVERA DSP"},
};

const DspModel* dsp_model(uint16_t product) {
    for (const DspModel& m : DSP_MODELS) {
        if (m.product == product) return &m;
    }
    return nullptr;
}

enum class Kind { DSP, DSP_DOWNLOAD, EZUSB };

struct SimUnit {
    Kind kind = Kind::DSP;
    uint16_t run_time_product = KESTRAVO_DSP;
    int port = 0;
    long leaves_at_bank = -1;  // -1: stays
    std::shared_ptr<UsbPrinterFront> front;
    std::shared_ptr<EzusbChip> chip;
    size_t download_bytes = 0;  // taken on its OUT pipe in download mode
    bool left = false;
};

int usage() {
    std::fprintf(
        stderr,
        "usage: pressforge-usb-sim [--unit dsp[:PRODUCT]|dsp-download[:PRODUCT]|ezusb [--leaves-at-bank K]]... "
        "[--model-timing] [--time-limit S] IMAGE -- PROGRAM [ARGUMENTS...]\n");
    return USAGE;
}

// "dsp", "dsp-download" or "ezusb", the first two with ":PRODUCT" of a known DSP model.
bool parse_unit(const std::string& text, SimUnit& unit) {
    std::string name = text.substr(0, text.find(':'));
    if (name == "ezusb") {
        unit.kind = Kind::EZUSB;
        return name == text;
    }
    if (name == "dsp") {
        unit.kind = Kind::DSP;
    } else if (name == "dsp-download") {
        unit.kind = Kind::DSP_DOWNLOAD;
        unit.run_time_product = DSP_RUN_TIME_PRODUCT;
    } else {
        return false;
    }
    if (name == text) return true;
    std::string product = text.substr(name.size() + 1);
    char* end = nullptr;
    unsigned long p = std::strtoul(product.c_str(), &end, HEX);
    if (product.empty() || *end != '\0' || p > UINT16_MAX || !dsp_model(static_cast<uint16_t>(p))) return false;
    unit.run_time_product = static_cast<uint16_t>(p);
    return true;
}

// The last piece comes out short, and a start at or past the end gives an empty one: in a
// 100000-byte image, from 65536 with size 65536 yields 34464 bytes.
std::vector<uint8_t> part(const std::vector<uint8_t>& bytes, size_t from, size_t size) {
    if (from >= bytes.size()) return {};
    size_t n = std::min(size, bytes.size() - from);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// Whether each of count pieces of the image is what the unit holds; prints a line per piece.
template <class Held>
bool compare(const std::vector<uint8_t>& image, size_t first, size_t size, size_t count, const char* what, Held held) {
    bool all = true;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> want = part(image, first + i * size, size);
        std::vector<uint8_t> got = held(i);
        got.resize(want.size());
        bool same = got == want;
        std::printf("   %s %zu: %s\n", what, i, same ? "equal to the image" : "DIFFERENT from the image");
        all = all && same;
    }
    return all;
}

void plug(SimUsbGateway& gateway, SimUnit& u, bool model_timing) {
    VirtualClock& clock = gateway.clock();
    if (u.kind == Kind::EZUSB) {
        u.front = usb_fx_download_unit(clock);
        u.chip = std::make_shared<EzusbChip>(clock, ANCHOR, EZUSB_IN_CORE);
        u.chip->restart_ms = RESTART_MS;
        std::shared_ptr<UsbPrinterFront> front = u.front;
        u.chip->comes_back_as = [front] { return front; };
    } else {
        u.front = u.kind == Kind::DSP ? usb_dsp_printer(clock, u.run_time_product)
                                      : usb_dsp_download_unit(clock, DSP_DOWNLOAD_PRODUCT, u.run_time_product);
        u.front->printer().firmware().identity.model = dsp_model(u.run_time_product)->name;
        // The names the unit gives at run time follow its model.
        u.front->edit_descriptors(PrinterMode::RUN_TIME).product_name = dsp_model(u.run_time_product)->name;
    }
    if (!model_timing) answer_quickly(u.front->printer(), RESTART_MS);
    std::shared_ptr<UsbPeer> first = u.chip ? std::static_pointer_cast<UsbPeer>(u.chip) : u.front;
    gateway.with_sim([&] { gateway.bus().plug_at(first, BUS, u.port); });
}

// A DSP unit that has written its flash from RAM and is restarting into run time.
bool flashing_from_ram(SimUnit& u, uint64_t now_us) {
    auto* dsp = u.front ? dynamic_cast<DspPrinter*>(&u.front->printer()) : nullptr;
    return dsp && dsp->flashes() > 0 && !dsp->ready(now_us) && dsp->mode() == PrinterMode::RUN_TIME;
}

// What the unit holds against the image, a line each; whether it holds it all.
bool report(SimUsbGateway& gateway, SimUnit& u, const std::vector<uint8_t>& image) {
    if (u.chip) {
        std::printf("   EZ-USB chip 0547/2131 in core: took %zu loader bytes, released: %s\n",
                    u.chip->loaded_image().size(), u.chip->held() ? "no" : "yes");
        FxPrinter& fx = u.front->printer_as<FxPrinter>();
        size_t banks = image.size() > FX_BOOT ? (image.size() - FX_BOOT + FX_BANK - 1) / FX_BANK : 0;
        bool same = compare(image, 0, FX_BOOT, 1, "boot area", [&](size_t) { return fx.boot(); });
        return compare(image, FX_BOOT, FX_BANK, banks, "bank",
                       [&](size_t i) { return fx.bank(static_cast<unsigned>(i)); }) &&
               same;
    }
    DspPrinter& dsp = u.front->printer_as<DspPrinter>();
    if (u.kind == Kind::DSP) {
        std::printf("   run-time DSP printer %04X/%04X: took the download-mode command: %s\n", SIM_PRINTER_VENDOR,
                    u.run_time_product, dsp.commands("enter_download").empty() ? "no" : "yes");
        std::printf("   arrivals on the bus (run time, download mode, run time again): %d\n",
                    gateway.bus().arrivals(*u.front));
    } else {
        std::printf("   DSP unit in download mode %04X/%04X, %s at run time as %04X/%04X %s\n", SIM_PRINTER_VENDOR,
                    DSP_DOWNLOAD_PRODUCT, gateway.bus().arrivals(*u.front) > 1 ? "back" : "NOT back",
                    SIM_PRINTER_VENDOR, u.run_time_product, dsp_model(u.run_time_product)->name);
        if (u.left) std::printf("   left the bus in the middle of bank %ld\n", u.leaves_at_bank);
        std::printf("   flashes from RAM: %u\n", dsp.flashes());
    }
    size_t banks = (image.size() + DSP_BANK - 1) / DSP_BANK;
    return compare(image, 0, DSP_BANK, banks, "flash bank",
                   [&](size_t i) { return dsp.flash_bank(static_cast<unsigned>(i)); });
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<SimUnit> units;
    bool model_timing = false;
    long time_limit_s = 0;  // 0: the gateway's own
    std::string image_file;
    int a = 1;
    for (; a < argc && std::strcmp(argv[a], "--") != 0; ++a) {
        if (std::strcmp(argv[a], "--unit") == 0 && a + 1 < argc) {
            SimUnit u;
            if (!parse_unit(argv[++a], u)) return usage();
            u.port = static_cast<int>(units.size()) + 1;
            units.push_back(u);
        } else if (std::strcmp(argv[a], "--leaves-at-bank") == 0 && a + 1 < argc) {
            char* end = nullptr;
            long k = std::strtol(argv[++a], &end, 10);
            if (units.empty() || units.back().kind == Kind::EZUSB || *end != '\0' || k < 0) return usage();
            units.back().leaves_at_bank = k;
        } else if (std::strcmp(argv[a], "--model-timing") == 0) {
            model_timing = true;
        } else if (std::strcmp(argv[a], "--time-limit") == 0 && a + 1 < argc) {
            char* end = nullptr;
            time_limit_s = std::strtol(argv[++a], &end, 10);
            if (*end != '\0' || time_limit_s <= 0 || time_limit_s > INT_MAX) return usage();
        } else if (image_file.empty()) {
            image_file = argv[a];
        } else {
            return usage();
        }
    }
    if (a >= argc - 1 || image_file.empty()) return usage();
    if (units.empty()) {
        units.emplace_back();
        units.back().port = 1;
    }
    if (!MockUsbBus::wrapped()) {
        std::fprintf(stderr, "pressforge-usb-sim: run it under umockdev-wrapper\n");
        return NOT_WRAPPED;
    }
    std::ifstream in(image_file, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty()) {
        std::fprintf(stderr, "pressforge-usb-sim: cannot read %s\n", image_file.c_str());
        return USAGE;
    }

    SimUsbGateway gateway;
    for (SimUnit& u : units) plug(gateway, u, model_timing);
    // Writes a unit took in download mode while another flashed from RAM: the program overlapped them.
    size_t overlapped_writes = 0;
    gateway.before_bulk_out = [&](UsbModel& model, size_t length) {
        uint64_t now = gateway.clock().now_us();
        for (SimUnit& u : units) {
            if (u.front.get() != &model) continue;
            Printer& p = u.front->printer();
            if (!p.ready(now) || p.mode() != PrinterMode::DOWNLOAD) return;
            size_t leave_at = static_cast<size_t>(u.leaves_at_bank) * DSP_BANK + DSP_BANK / 2;
            if (u.leaves_at_bank >= 0 && !u.left && u.download_bytes + length > leave_at) {
                u.left = true;
                gateway.bus().unplug(model);
                return;
            }
            u.download_bytes += length;
            for (SimUnit& other : units) {
                if (&other != &u && flashing_from_ram(other, now)) {
                    ++overlapped_writes;
                    break;
                }
            }
            return;
        }
    };

    SimUsbGateway::Child child;
    for (int i = a + 1; i < argc; ++i) child.argv.push_back(argv[i]);
    char here[4096];
    child.directory = getcwd(here, sizeof here) ? here : ".";
    if (time_limit_s > 0) child.time_limit_s = static_cast<int>(time_limit_s);
    int status = gateway.run(child);

    bool alone = units.size() == 1;
    size_t holding = 0;
    gateway.with_sim([&] {
        for (SimUnit& u : units) {
            if (alone) {
                std::printf("\n== The simulated unit:\n");
            } else {
                std::printf("\n== The simulated unit on bus %d port %d:\n", BUS, u.port);
            }
            bool same = report(gateway, u, image);
            if (!alone)
                std::printf("== bus %d port %d: the unit %s the image.\n", BUS, u.port,
                            same ? "holds" : "does NOT hold");
            if (same) ++holding;
        }
    });
    bool all = holding == units.size();
    if (alone) {
        std::printf("== The program ended with status %d; the unit %s the image.\n", status,
                    all ? "holds" : "does NOT hold");
    } else {
        std::printf("\n== Download writes taken while another unit flashed from RAM: %zu\n", overlapped_writes);
        std::printf("== The program ended with status %d; %zu of %zu units hold the image.\n", status, holding,
                    units.size());
    }
    return status == 0 && !all ? 1 : status < 0 ? 1 : status;
}
