// Holding a run to one port, for whoever runs several runs side by side (the
// fleet): with PRESSFORGE_ONLY_PORT=<n> the backends open serial port n and no
// other, and touch no USB device; with PRESSFORGE_ONLY_PORT=USB they open no
// serial port. A value that is neither holds the run to nothing at all, so a
// mistyped setting can never let a run reach a neighbour's printer. Enforced
// where the backends open a port, so no search path can step around it.
#pragma once

#include <string>

inline constexpr const char* ONLY_PORT_ENVIRONMENT_VARIABLE = "PRESSFORGE_ONLY_PORT";
inline constexpr const char* ONLY_PORT_USB = "USB";
// The highest serial port number a system names (COM255).
inline constexpr unsigned ONLY_PORT_HIGHEST = 255;

struct PortConfinement {
    enum Kind {
        FREE,         // not set: every port and USB
        SERIAL_PORT,  // the one serial port `port`, no USB
        USB_ONLY,     // USB, no serial port
        NOTHING,      // a value we cannot read: no port at all
    };
    Kind kind = FREE;
    unsigned port = 0;
};

// What a value of the variable holds the run to (null or empty: FREE).
PortConfinement parse_port_confinement(const char* value);
bool confinement_allows_serial(const PortConfinement& c, unsigned port_number);
bool confinement_allows_usb(const PortConfinement& c);

// The same, from this process's environment. The first refusal caused by an
// unreadable value says so once on standard error.
bool serial_port_allowed(unsigned port_number);
bool usb_allowed();
