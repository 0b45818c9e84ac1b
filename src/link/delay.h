// Waits: the calibrated busy-wait for the millisecond gaps of the serial
// protocols, and plain sleeps for the longer pauses between commands.
#pragma once

#include <cstdint>

inline constexpr uint32_t MS_PER_S = 1000;

// Measures how many spin steps make one millisecond (a millisecond or so,
// once at start-up); delays size their spin by it.
void delay_calibrate();
// Waits k milliseconds, never less and a small fraction of one more; nothing
// for k <= 0. Short delays are spun whole; longer ones sleep and spin only
// their last millisecond.
void delay_ms(int k);
// Sleeps ms milliseconds.
void wait_ms(uint32_t ms);
