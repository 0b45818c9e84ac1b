// Memory freed by the program under test is poisoned and kept aside instead
// of being handed out again, so a late write into it (a driver completing a
// request whose buffers were already let go) stays visible.
#pragma once

#include <cstddef>
#include <string>

// Whether [at, at + length) lies in a block freed since the program started.
bool in_freed_block(const void* at, size_t length);
// Freed blocks whose poison was overwritten, one line each; empty when none.
std::string freed_blocks_written();
