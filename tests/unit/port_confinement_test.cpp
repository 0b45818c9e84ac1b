/*
 * Parses a table of text values into confinements and then asks each confinement which ports it
 * allows. The expected permissions are derived from the row's kind and port, so a new row needs no
 * separate list of answers.
 */
#include "platform/port_confinement.h"

#include <gtest/gtest.h>

namespace {
struct Case {
    const char* value;
    PortConfinement::Kind kind;
    // Stays 0 unless the kind is SERIAL_PORT.
    unsigned port;
};

const Case CASES[] = {
    {nullptr, PortConfinement::FREE, 0},
    {"", PortConfinement::FREE, 0},
    {"3", PortConfinement::SERIAL_PORT, 3},
    {"255", PortConfinement::SERIAL_PORT, 255},
    {"usb", PortConfinement::USB_ONLY, 0},
    {"USB", PortConfinement::USB_ONLY, 0},
    // Whatever cannot be read holds the run to nothing, never to everything.
    {"0", PortConfinement::NOTHING, 0},
    {"256", PortConfinement::NOTHING, 0},
    {"99999999999999999999", PortConfinement::NOTHING, 0},
    {"COM3", PortConfinement::NOTHING, 0},
    {" 3", PortConfinement::NOTHING, 0},
    {"3,4", PortConfinement::NOTHING, 0},
    {"-1", PortConfinement::NOTHING, 0},
    {"usbx", PortConfinement::NOTHING, 0},
};

TEST(PortConfinement, ValuesAndWhatTheyAllow) {
    for (const Case& c : CASES) {
        // A null value stands for an unset one and cannot be printed as text.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        PortConfinement p = parse_port_confinement(c.value);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.port, c.port);
        bool free = c.kind == PortConfinement::FREE;
        // The list holds 3 and 255, so a row that names a port is tried with its own number and
        // with others: "3" allows 3 and refuses 255.
        for (unsigned n : {1u, 2u, 3u, 4u, 15u, 255u}) {
            EXPECT_EQ(confinement_allows_serial(p, n), free || (c.kind == PortConfinement::SERIAL_PORT && n == c.port))
                << "port " << n;
        }
        EXPECT_EQ(confinement_allows_usb(p), free || c.kind == PortConfinement::USB_ONLY);
    }
}
}  // namespace
