// An EZ-USB family chip in its core (ROM) mode, on the EZ-USB driver. Its
// ROM takes request 0xA0: a one-byte write to CPUCS holds (1) or releases (0)
// the 8051, writes elsewhere go to its internal memory. It keeps what it was
// sent; released after a load, the loader runs: the chip leaves the bus and
// comes back, after its restart time, as the loader's identity (an FX unit
// in download mode, 0x0F0F/0xFFFF, whatever the bytes). A chip running unit
// firmware (0x0547/0x1002) also answers request 0xA2: value 7 its kind,
// value 0x2000 prepares it for the load.
#pragma once

#include <functional>
#include <optional>

#include "usb_model.h"

class EzusbChip : public UsbModel {
public:
    static constexpr uint8_t FIRMWARE_LOAD = 0xA0;
    static constexpr uint8_t UNIT_REQUEST = 0xA2;
    static constexpr uint16_t KIND_QUERY = 7;
    static constexpr uint16_t PREPARE = 0x2000;
    static constexpr uint16_t CPUCS_EZUSB = 0x7F92;  // EZ-USB and FX
    static constexpr uint16_t CPUCS_FX2 = 0xE600;    // FX2 family (FX1)

    struct Event {
        enum Kind { HOLD, RELEASE, WRITE, QUERY, PREPARE } kind;
        uint16_t address = 0;
        size_t length = 0;
        bool while_held = false;
    };

    // The chip of this identity: 0x0547/0x2131 (EZ-USB), 0x0547/0x2235 (FX),
    // 0x0547/0x1002 (unit firmware, answering 0xA2), 0x04B4/0x6473 (FX1).
    EzusbChip(VirtualClock& clock, uint16_t vendor, uint16_t product);

    uint16_t cpucs() const { return cpucs_; }
    const std::vector<uint8_t>& memory() const { return memory_; }
    const std::vector<Event>& events() const { return events_; }
    bool held() const { return held_; }
    // The bytes written from address 0 on, as one image (up to the highest byte written).
    std::vector<uint8_t> loaded_image() const;

    // What the 0xA2 kind query answers (4: an FX); none: the chip stalls it.
    std::optional<uint8_t> kind_answer;
    uint32_t restart_ms = 1500;
    // The loader's identity; null: the chip never comes back.
    std::function<std::shared_ptr<UsbPeer>()> comes_back_as;

    UsbResult ezusb_vendor_request(const EzusbVendorRequest& request, uint32_t timeout_ms) override;
    UsbResult ezusb_vendor_or_class_request(const EzusbVendorOrClassRequest& request, uint8_t* data, size_t length,
                                            uint32_t timeout_ms) override;
    UsbResult ezusb_anchor_download(uint16_t address, const uint8_t* data, size_t length, uint32_t timeout_ms) override;

private:
    uint16_t cpucs_;
    std::vector<uint8_t> memory_;
    std::vector<Event> events_;
    bool held_ = false;
    bool loaded_since_hold_ = false;
    size_t highest_written_ = 0;
};
