#include "resources/resource_files.h"

#include <algorithm>
#include <fstream>

#include "base/console.h"
#include "base/run_state.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/trace.h"
#include "resources/caret_commands.h"
#include "resources/resource_senders.h"
#include "usb/usb_devices.h"
#include "usb/usb_transfer.h"

namespace {
constexpr int TEXT_END_OF_FILE = 0x1A;
}

std::optional<std::vector<uint8_t>> read_resource_file(const std::string& name, size_t max, size_t skip) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    std::vector<uint8_t> data;
    if (size > static_cast<std::streamoff>(skip)) {
        data.resize(std::min(static_cast<size_t>(size) - skip, max));
        in.seekg(static_cast<std::streamoff>(skip));
        in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
        data.resize(static_cast<size_t>(in.gcount()));
    }
    return data;
}

std::optional<std::vector<uint8_t>> read_text_file(const std::string& name, size_t max) {
    std::optional<std::vector<uint8_t>> raw = read_resource_file(name, SIZE_MAX);
    if (!raw) return std::nullopt;
    std::vector<uint8_t> text;
    for (size_t i = 0; i < raw->size() && text.size() < max; ++i) {
        uint8_t c = (*raw)[i];
        if (c == TEXT_END_OF_FILE) break;
        if (c == '\r' && i + 1 < raw->size() && (*raw)[i + 1] == '\n') continue;
        text.push_back(c);
    }
    return text;
}

UsbUnitSession::UsbUnitSession(uint32_t product, int index)
    : previous_(run_state().usb_device), handle_(usb_open_device(PRINTER_VENDOR_ID, product, index)) {
    // A unit that does not open must not have its bytes go to the device open before.
    run_state().usb_device = handle_;
}

UsbUnitSession::~UsbUnitSession() {
    RunState& rs = run_state();
    if (!handle_) {
        rs.usb_device = previous_;
        return;
    }
    usb_close_device(handle_);
    // Opening this unit closed the device open before: there is none to go back to.
    rs.usb_device = nullptr;
}

void usb_write_in_pieces(UsbHandle* device, const uint8_t* data, size_t length, uint32_t wait_after_each_ms) {
    for (size_t offset = 0; offset < length; offset += USB_RESOURCE_PIECE) {
        trace_note(TraceNote::COMMAND, "resource data from byte %zu", offset);
        usb_write(device, data + offset, std::min(USB_RESOURCE_PIECE, length - offset));
        if (wait_after_each_ms) wait_ms(wait_after_each_ms);
    }
}

void serial_send_with_dots(const uint8_t* data, size_t length, size_t dot_every) {
    for (size_t offset = 0; offset < length; offset += dot_every) {
        con_printf(".");
        con_flush();
        trace_note(TraceNote::COMMAND, "resource data from byte %zu", offset);
        link_send(data + offset, std::min(dot_every, length - offset));
    }
}
