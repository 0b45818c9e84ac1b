// Where a printer's answers go, whatever carries them: a serial line (at the
// printer's baud rate) or a USB front's IN pipe (where the rate plays no part).
#pragma once

#include <cstdint>
#include <vector>

#include "virtual_clock.h"

class PrinterChannel {
public:
    virtual ~PrinterChannel() = default;
    virtual VirtualClock& clock() = 0;
    // Bytes towards the host, the first after delay_ms.
    virtual void reply(const std::vector<uint8_t>& bytes, uint32_t delay_ms, uint32_t baud) = 0;
    // Drops answers not yet taken (the printer restarts).
    virtual void drop_pending_replies() = 0;
    // The way to the printer goes away for good (a unit that does not come back).
    virtual void hang_up() = 0;
};
