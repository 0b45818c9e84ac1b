// The calibrated busy-wait for the millisecond gaps of the serial protocols.
#pragma once

// Measures how many spin steps make one millisecond; once at start-up.
void delay_calibrate();
// Busy-waits about k milliseconds; nothing for k <= 0.
void delay_ms(int k);
