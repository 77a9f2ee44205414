// The NAND part's modeled time after a run: what the chip did and how long
// it was busy at its array times and bus cycles (sim/nand_timing.h), that is
// how long the update would keep the chip busy on the board.
#pragma once

#include <cstdio>
#include <string>

#include "sim/board.h"

namespace emu {

// "NAND: 128 page programs, 0 spare programs, 128 page reads, 2049 spare
// reads, 2 erases; modeled busy time 40.381 ms (array 32.451 ms, bus
// 7.930 ms)", each time to the nearest microsecond; empty when no part is
// on the bus.
std::string nand_time_line(const sim::Board& board);
// That line and a newline to `to` (nothing when the line is empty).
void print_nand_time(std::FILE* to, const sim::Board& board);

}  // namespace emu
