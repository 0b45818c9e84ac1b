// Waits: the calibrated busy-wait for the millisecond gaps of the serial
// protocols, and plain sleeps for the longer pauses between commands.
#pragma once

#include <cstdint>

#include "base/waits.h"

inline constexpr uint32_t MS_PER_S = 1000;

// Measures how many spin steps make one millisecond; once at start-up.
void delay_calibrate();
// Waits about k milliseconds; nothing for k <= 0. The calibrated busy-wait
// makes short delays whole; longer ones sleep and spin only their last part.
void delay_ms(int k);
