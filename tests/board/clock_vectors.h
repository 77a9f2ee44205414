// Core PLL read-out vectors, worked out from the read-out formula in double
// precision: 24 MHz x (INTPROG + 1 + fraction) x (SDIV + 1) divided by the
// post-scaler (x2 for the core clock, x4 for the APB clock, 16 bits kept)
// times SOUT + 1, truncated. The host tests check them against the firmware
// built for the host, and the board clock test prints them from the
// firmware built for the board (software floating point), so that both
// builds are held to the same numbers.
#pragma once

#include <stdint.h>

namespace clock_vectors {

struct CorePllVector {
    uint32_t control;   // core PLL control register (offset 0x000)
    uint32_t fraction;  // fraction register (0x004)
    uint32_t post;      // post-scaler register (0x118)
    uint32_t core_hz;   // PLL 6
    uint32_t apb_hz;    // PLL 7
    uint32_t vco_hz;    // PLL 6 without its post-scaler
};

constexpr CorePllVector CORE_PLL[] = {
    {0x11101000, 0x00000000, 0x0001, 432000000, 216000000, 864000000},
    {0x11101008, 0x40000000, 0x0001, 438000000, 219000000, 876000000},
    {0x11101008, 0xc0000000, 0x0001, 426000000, 213000000, 852000000},
    {0x11101008, 0x12345678, 0x0003, 144568888, 72284444, 867413333},
    {0x62030008, 0xe0000000, 0x0003, 98875000, 49437500, 593250000},
    // post-scaler x2 and x4 kept to 16 bits: 0xfffe and 0xfffc
    {0x7f0f9008, 0x7fffffff, 0xffff, 29412, 29413, 1927499999},
    {0x11101010, 0x00000000, 0x0001, 0, 0, 0},          // update bit
    {0x11101000, 0x00000000, 0x8000, 0, 0, 864000000},  // factor overflows to 0
    {0x7f00f000, 0x00000000, 0x0001, 0xffffffff, 0xffffffff, 0xffffffff},
    {0x0310a008, 0xdeadbeef, 0x0007, 72974100, 36487050, 1021637403},
    {0x2a15c008, 0x00000001, 0x0005, 223600000, 111800000, 2236000000},
    {0x05124008, 0x9abcdef0, 0x1234, 24053, 12026, 224177777},
};

constexpr unsigned CORE_PLL_COUNT = sizeof CORE_PLL / sizeof CORE_PLL[0];

}  // namespace clock_vectors
