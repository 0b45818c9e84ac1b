// The Link over the one open USB unit (RunState's usb_unit).
#pragma once

#include "link/transport.h"

class UsbHandle;

class UsbLink final : public Link {
public:
    bool carries_parity() const override { return false; }
    bool whole_transfers() const override { return true; }
    bool sees_unit_restart() const override { return true; }
    bool reaches_units_by_index() const override { return true; }

    int send(const uint8_t* buffer, size_t length) override;
    bool send_quietly(const uint8_t* buffer, size_t length) override;
    uint8_t receive_byte(unsigned count) override;
    unsigned receive(uint8_t* buffer, size_t length, unsigned count) override;
    unsigned receive_within(uint8_t* buffer, size_t length, LinkWait wait) override;
    void drain_input() override {}
    bool line_lost() const override { return false; }

    void send_command(const uint8_t* command, size_t length) override;
    void send_in_pieces(const uint8_t* data, size_t length, const Pieces& pieces) override;
    void send_caret_escape() override;

    // Device index of (PRINTER_VENDOR_ID, product); a unit open before stays open when it does not open.
    bool open_unit(uint32_t product, int index) override;
    void close_unit() override;
    // Closes the unit open before, then opens device index of (vendor, product); whether it opened.
    bool open_unit(uint32_t vendor, uint32_t product, int index);
    // The same for the device of (PRINTER_VENDOR_ID, product) plugged in at port (usb_device_port).
    bool open_unit_at(uint32_t product, int port);

    // The whole length read within timeout_ms, else 0 (the buffer is then untouched).
    size_t read(uint8_t* buffer, size_t length, uint32_t timeout_ms);
    // The unit itself, for its driver requests; null when none is open.
    UsbHandle* unit() const;
};
