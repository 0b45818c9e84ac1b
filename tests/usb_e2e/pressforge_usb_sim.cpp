// A simulated USB printer for a real program: a run-time DSP printer (or an
// EZ-USB chip in core mode that comes back as an FX unit) behind an emulated
// USB bus, the program run against it, and afterwards what the unit holds
// against the image. Run it under umockdev-wrapper:
//   pressforge-usb-sim [--unit dsp|ezusb] [--model-timing] IMAGE -- PROGRAM [ARGUMENTS...]
// --model-timing keeps the models' own answer times (a CRC-32 takes seconds)
// instead of quick answers.
#include <unistd.h>

#include <cstdio>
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
constexpr int USAGE = 2;
constexpr int NOT_WRAPPED = 77;

int usage() {
    std::fprintf(stderr,
                 "usage: pressforge-usb-sim [--unit dsp|ezusb] [--model-timing] IMAGE -- PROGRAM [ARGUMENTS...]\n");
    return USAGE;
}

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
}  // namespace

int main(int argc, char** argv) {
    std::string unit_kind = "dsp";
    bool model_timing = false;
    std::string image_file;
    int a = 1;
    for (; a < argc && std::strcmp(argv[a], "--") != 0; ++a) {
        if (std::strcmp(argv[a], "--unit") == 0 && a + 1 < argc) {
            unit_kind = argv[++a];
        } else if (std::strcmp(argv[a], "--model-timing") == 0) {
            model_timing = true;
        } else if (image_file.empty()) {
            image_file = argv[a];
        } else {
            return usage();
        }
    }
    if (a >= argc - 1 || image_file.empty() || (unit_kind != "dsp" && unit_kind != "ezusb")) return usage();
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
    std::shared_ptr<UsbPrinterFront> unit;
    std::shared_ptr<EzusbChip> chip;
    if (unit_kind == "dsp") {
        unit = usb_dsp_printer(gateway.clock(), KESTRAVO_DSP);
        gateway.with_sim([&] { gateway.bus().plug(unit); });
    } else {
        unit = usb_fx_download_unit(gateway.clock());
        chip = std::make_shared<EzusbChip>(gateway.clock(), ANCHOR, EZUSB_IN_CORE);
        chip->restart_ms = RESTART_MS;
        chip->comes_back_as = [unit] { return unit; };
        gateway.with_sim([&] { gateway.bus().plug(chip); });
    }
    if (!model_timing) answer_quickly(unit->printer(), RESTART_MS);

    SimUsbGateway::Child child;
    for (int i = a + 1; i < argc; ++i) child.argv.push_back(argv[i]);
    char here[4096];
    child.directory = getcwd(here, sizeof here) ? here : ".";
    int status = gateway.run(child);

    bool same = false;
    gateway.with_sim([&] {
        std::printf("\n== The simulated unit:\n");
        if (chip) {
            std::printf("   EZ-USB chip 0547/2131 in core: took %zu loader bytes, released: %s\n",
                        chip->loaded_image().size(), chip->held() ? "no" : "yes");
            FxPrinter& fx = unit->printer_as<FxPrinter>();
            size_t banks = image.size() > FX_BOOT ? (image.size() - FX_BOOT + FX_BANK - 1) / FX_BANK : 0;
            same = compare(image, 0, FX_BOOT, 1, "boot area", [&](size_t) { return fx.boot(); });
            same = compare(image, FX_BOOT, FX_BANK, banks, "bank",
                           [&](size_t i) { return fx.bank(static_cast<unsigned>(i)); }) &&
                   same;
        } else {
            DspPrinter& dsp = unit->printer_as<DspPrinter>();
            std::printf("   run-time DSP printer 0F0F/1001: took the download-mode command: %s\n",
                        dsp.commands("enter_download").empty() ? "no" : "yes");
            std::printf("   arrivals on the bus (run time, download mode, run time again): %d\n",
                        gateway.bus().arrivals(*unit));
            size_t banks = (image.size() + DSP_BANK - 1) / DSP_BANK;
            same = compare(image, 0, DSP_BANK, banks, "flash bank",
                           [&](size_t i) { return dsp.flash_bank(static_cast<unsigned>(i)); });
        }
    });
    std::printf("== The program ended with status %d; the unit %s the image.\n", status,
                same ? "holds" : "does NOT hold");
    return status == 0 && !same ? 1 : status < 0 ? 1 : status;
}
