// Unsigned division with the program's rule for a zero divisor: the quotient
// and the remainder are both 0, without a trap. On the board the run-time's
// division routines already behave so (rt/divzero.S); these helpers give the
// host build, where the processor would trap, the same results.
#pragma once

#include "bld/types.h"

inline u32 udiv32(u32 n, u32 d) { return d == 0 ? 0 : n / d; }
inline u32 umod32(u32 n, u32 d) { return d == 0 ? 0 : n % d; }
