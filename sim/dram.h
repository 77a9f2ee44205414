// The DRAM window 0xc0000000-0xcfffffff.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint32_t DRAM_BASE = 0xc0000000;
constexpr uint32_t DRAM_SIZE = 0x10000000;

// In a 32-bit host process: map the window at its own address, so that the
// fixed addresses of the memory map are real pointers in the host tests.
// Done once; later calls return the same mapping. Returns nullptr (with a
// message on stderr) when the range is taken.
uint8_t* map_dram_in_place();

// Anywhere in the process (the emulator hands it to the emulated CPU).
uint8_t* allocate_dram();

}  // namespace sim
