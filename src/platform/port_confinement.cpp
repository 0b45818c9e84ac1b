#include "platform/port_confinement.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

PortConfinement parse_port_confinement(const char* value) {
    if (!value || !*value) return {};
    std::string text(value);
    bool usb = text.size() == std::strlen(ONLY_PORT_USB);
    for (size_t i = 0; usb && i < text.size(); ++i) {
        usb = std::toupper(static_cast<unsigned char>(text[i])) == ONLY_PORT_USB[i];
    }
    if (usb) return {PortConfinement::USB_ONLY, 0};
    unsigned port = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return {PortConfinement::NOTHING, 0};
        port = port * 10 + static_cast<unsigned>(c - '0');
        if (port > ONLY_PORT_HIGHEST) return {PortConfinement::NOTHING, 0};
    }
    if (port == 0) return {PortConfinement::NOTHING, 0};
    return {PortConfinement::SERIAL_PORT, port};
}

bool confinement_allows_serial(const PortConfinement& c, unsigned port_number) {
    return c.kind == PortConfinement::FREE || (c.kind == PortConfinement::SERIAL_PORT && c.port == port_number);
}

bool confinement_allows_usb(const PortConfinement& c) {
    return c.kind == PortConfinement::FREE || c.kind == PortConfinement::USB_ONLY;
}

namespace {
// Read afresh each time: the environment is the only truth, and a lookup costs
// nothing next to opening a port.
PortConfinement confinement_in_force() {
    const char* value = std::getenv(ONLY_PORT_ENVIRONMENT_VARIABLE);
    PortConfinement c = parse_port_confinement(value);
    static bool told = false;
    if (c.kind == PortConfinement::NOTHING && !told) {
        told = true;
        std::string line = std::string(ONLY_PORT_ENVIRONMENT_VARIABLE) + "=" + value +
                           " is neither a port number nor USB: no port is opened\n";
        native_platform().console_write(CONSOLE_STDERR, line.data(), line.size());
    }
    return c;
}
}  // namespace

bool serial_port_allowed(unsigned port_number) {
    return confinement_allows_serial(confinement_in_force(), port_number);
}

bool usb_allowed() {
    return confinement_allows_usb(confinement_in_force());
}
