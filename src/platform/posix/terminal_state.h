// The terminal's settings while a key wait has echo off, so that an
// interruption that ends the program then can give them back.
#pragma once

#include <termios.h>

void terminal_raw_begin(const termios& saved);
void terminal_raw_end();
// Async-signal-safe: puts the saved settings back while a key wait has them off.
void terminal_restore_now();
