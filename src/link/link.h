// The one byte-level connection to the unit being worked on: a transport
// (transport.h) with a serial and a USB implementation. RunState holds the one
// in use; the free functions below act on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/serial_link.h"
#include "link/transport.h"
#include "link/usb_link.h"

// The Link in use (the serial line until the USB phase makes a unit the Link).
Link& the_link();
void use_serial_link();
// The serial line and the USB unit, each as a Link whichever is in use.
SerialLink& serial_line();
// Discovery and the compatibility check reach USB units through it.
UsbLink& usb_link();
void use_usb_link();

// A unit opened for resources for the lifetime of this object (see Link::open_unit).
class LinkUnit {
public:
    LinkUnit(uint32_t product, int index) : opened_(the_link().open_unit(product, index)) {}
    ~LinkUnit() {
        if (opened_) the_link().close_unit();
    }
    LinkUnit(const LinkUnit&) = delete;
    LinkUnit& operator=(const LinkUnit&) = delete;
    bool is_open() const { return opened_; }

private:
    bool opened_;
};

// The Link in use, byte by byte and block by block (see Link).
int link_send_byte(uint8_t b);
int link_send(const uint8_t* buffer, size_t length);
uint8_t link_receive_byte(unsigned count);
unsigned link_receive(uint8_t* buffer, size_t length, unsigned count);
unsigned link_receive_within(uint8_t* buffer, size_t length, LinkWait wait);
unsigned link_exchange(const uint8_t* command, size_t length, uint8_t* reply, size_t reply_length, LinkWait wait);
// An interruption of the run ends it here, between two exchanges (RunInterrupted).
void link_drain_input();
bool link_line_lost();
