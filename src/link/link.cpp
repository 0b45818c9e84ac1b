#include "link/link.h"

#include "base/run_end.h"
#include "base/run_state.h"
#include "link/serial_link.h"
#include "link/usb_link.h"

namespace {
// Both transports keep their state in RunState; these are their ways in.
SerialLink the_serial_link;
UsbLink the_usb_link;
}  // namespace

SerialLink& serial_line() {
    return the_serial_link;
}

UsbLink& usb_link() {
    return the_usb_link;
}

Link& the_link() {
    Link* in_use = run_state().link;
    return in_use ? *in_use : the_serial_link;
}

void use_serial_link() {
    run_state().link = &the_serial_link;
}

void use_usb_link() {
    run_state().link = &the_usb_link;
}

int link_send(const uint8_t* buffer, size_t length) {
    return the_link().send(buffer, length);
}

int link_send_byte(uint8_t b) {
    return link_send(&b, 1) != 0 ? 1 : 0;
}

uint8_t link_receive_byte(unsigned count) {
    return the_link().receive_byte(count);
}

unsigned link_receive(uint8_t* buffer, size_t length, unsigned count) {
    return the_link().receive(buffer, length, count);
}

unsigned link_receive_within(uint8_t* buffer, size_t length, LinkWait wait) {
    return the_link().receive_within(buffer, length, wait);
}

unsigned link_exchange(const uint8_t* command, size_t length, uint8_t* reply, size_t reply_length, LinkWait wait) {
    return the_link().exchange(command, length, reply, reply_length, wait);
}

void link_drain_input() {
    // Every exchange starts by draining: the one before has finished.
    end_if_interrupted();
    the_link().drain_input();
}

bool link_line_lost() {
    return the_link().line_lost();
}
