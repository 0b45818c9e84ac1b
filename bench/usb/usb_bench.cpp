// USB under umockdev, run with umockdev-wrapper: a 64 KiB bank written with
// usb_write (16 requests of 4096 bytes) against one raw libusb bulk transfer
// of the same bytes, and listing with 20 devices present.
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <cstdio>
#include <vector>

#include "mock_usb_bus.h"
#include "usb/usb_devices.h"
#include "usb/usb_transfer.h"

namespace {
constexpr uint16_t PRINTER = 0x0F0F;
constexpr uint16_t PRODUCT = 0x6FFF;
constexpr uint8_t PRINTER_CLASS = 7;
constexpr uint8_t BULK_OUT = 0x01;
constexpr size_t BANK = 65536;
constexpr int PIECE = 4096;
constexpr int DEVICES_PRESENT = 20;
constexpr unsigned RAW_TIMEOUT_MS = 1000;

MockDeviceLayout device(uint16_t vendor, uint16_t product, uint8_t port) {
    MockDeviceLayout s{vendor, product, 0x0100, 1, port, {}};
    s.interfaces = {{0, PRINTER_CLASS, {{BULK_OUT, 2, 512}, {0x82, 2, 512}}, ""}};
    return s;
}

const std::vector<uint8_t>& bank() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(BANK);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13);
        return b;
    }();
    return bytes;
}

// The emulated printer opened straight through a libusb context of its own.
class RawPrinter {
public:
    RawPrinter() {
        if (libusb_init(&context_) != 0) return;
        handle_ = libusb_open_device_with_vid_pid(context_, PRINTER, PRODUCT);
        if (handle_ && libusb_claim_interface(handle_, 0) != 0) {
            libusb_close(handle_);
            handle_ = nullptr;
        }
    }
    ~RawPrinter() {
        if (handle_) {
            libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
        if (context_) libusb_exit(context_);
    }
    RawPrinter(const RawPrinter&) = delete;
    RawPrinter& operator=(const RawPrinter&) = delete;

    bool ok() const { return handle_ != nullptr; }
    bool write(uint8_t* data, int length) {
        int sent = 0;
        return libusb_bulk_transfer(handle_, BULK_OUT, data, length, &sent, RAW_TIMEOUT_MS) == 0 && sent == length;
    }

private:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

// One raw transfer of the pieces' size each; BANK / piece of them per bank.
void raw_bank_writes(benchmark::State& state, int piece) {
    RawPrinter printer;
    if (!printer.ok()) {
        state.SkipWithError("no emulated printer");
        return;
    }
    std::vector<uint8_t> data = bank();
    for (auto _ : state) {
        for (size_t offset = 0; offset < BANK; offset += static_cast<size_t>(piece)) {
            if (!printer.write(data.data() + offset, piece)) {
                state.SkipWithError("raw transfer failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BANK));
}

void BM_raw_libusb_bulk_64k(benchmark::State& state) {
    raw_bank_writes(state, static_cast<int>(BANK));
}
BENCHMARK(BM_raw_libusb_bulk_64k)->Unit(benchmark::kMicrosecond);

// The same bytes in the requests usb_write makes, straight over libusb: what the 4096-byte requests cost by themselves.
void BM_raw_libusb_bulk_16x4k(benchmark::State& state) {
    raw_bank_writes(state, PIECE);
}
BENCHMARK(BM_raw_libusb_bulk_16x4k)->Unit(benchmark::kMicrosecond);

void BM_usb_write_64k(benchmark::State& state) {
    UsbHandle* h = usb_open_device(PRINTER, PRODUCT, 0);
    if (!h) {
        state.SkipWithError("no emulated printer");
        return;
    }
    for (auto _ : state) {
        if (usb_write(h, bank().data(), BANK) != BANK) {
            state.SkipWithError("usb_write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BANK));
    usb_close_device(h);
}
BENCHMARK(BM_usb_write_64k)->Unit(benchmark::kMicrosecond);

// The printer class walk reads each device's configuration; the device walk does not.
void BM_usb_count_devices_printers_of_20(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(usb_count_devices(PRINTER, PRODUCT));
}
BENCHMARK(BM_usb_count_devices_printers_of_20)->Unit(benchmark::kMicrosecond);

void BM_usb_count_devices_chips_of_20(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(usb_count_devices(0x0547, 0x2131));
}
BENCHMARK(BM_usb_count_devices_chips_of_20)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
    if (!MockUsbBus::wrapped()) {
        std::fprintf(stderr, "run under umockdev-wrapper\n");
        return 77;
    }
    // The devices exist before libusb first looks.
    MockUsbBus bus;
    bus.add(device(PRINTER, PRODUCT, 1));
    for (int i = 1; i < DEVICES_PRESENT; ++i) {
        bool chip = i % 2 == 0;
        bus.add(device(chip ? 0x0547 : PRINTER, chip ? 0x2131 : 0x1000 + i, static_cast<uint8_t>(i + 1)));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
