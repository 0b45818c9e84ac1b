// A TI DSP in its core (ROM) mode, 0x0451/0x9001, reached through the EZ-USB
// driver (bulk writes on pipe 0) and through the generic driver (transfers on
// its bulk OUT endpoint). Its boot ROM takes the boot image over bulk; once
// the bytes have stopped coming for a while it starts the boot: it leaves the
// bus and comes back, after its restart time, as a DSP unit in download mode
// (0x0F0F/0x6FFF), whatever the bytes. A refused piece aborts the boot: the
// DSP stays in core mode.
#pragma once

#include <functional>

#include "usb_model.h"

class TiDspCore : public UsbModel {
public:
    static constexpr uint16_t VENDOR = 0x0451;
    static constexpr uint16_t PRODUCT = 0x9001;
    static constexpr uint8_t BULK_OUT = 0x01;
    static constexpr uint8_t BULK_IN = 0x81;
    static constexpr uint32_t BOOT_PIPE = 0;

    explicit TiDspCore(VirtualClock& clock, uint16_t product = PRODUCT);

    // Every byte of the boot, and the size of each request that carried it.
    const std::vector<uint8_t>& boot() const { return boot_; }
    const std::vector<size_t>& pieces() const { return pieces_; }
    bool boot_refused() const { return refused_; }
    bool booted() const { return booted_; }

    // Quiet time after the last byte before the boot starts, and the restart after it.
    uint32_t boot_quiet_ms = 200;
    uint32_t restart_ms = 2000;
    // The booted identity; null: the DSP never comes back.
    std::function<std::shared_ptr<UsbPeer>()> comes_back_as;

    UsbResult ezusb_bulk_write(uint32_t pipe, const uint8_t* data, size_t length, uint32_t timeout_ms) override;

protected:
    void on_bulk_out(const std::vector<uint8_t>& data) override;
    void on_fault(UsbRequestKind kind) override;

private:
    void take(const uint8_t* data, size_t length);

    std::vector<uint8_t> boot_;
    std::vector<size_t> pieces_;
    bool refused_ = false;
    bool booted_ = false;
    uint64_t boot_event_ = 0;
};
