// Array and bus time of the simulated NAND part.
//
// A page read first moves the page from the array to the chip's page
// register (tR), then clocks its bytes out, one bus read cycle (tRC) each; a
// page program clocks its bytes in, one bus write cycle (tWC) each, then
// writes the page register to the array (tPROG); a block erase takes tBERS.
// The chip model charges these for every operation that reaches it, and the
// flash I/O controller model raises its completion flags only when that time
// has passed on the board's virtual time base (sim/fio.h), so a driver's wait
// costs the time the chip would take.
//
// The values by part class are in one table in nand_timing.cpp; a part takes
// the class of its page size unless its configuration names a timing of its
// own (NandTiming::none() for tests that pin exact register timing).
#pragma once

#include <cstdint>

namespace sim {

struct NandTiming {
    uint32_t read_ns = 0;         // tR: page from the array to the page register
    uint32_t program_ns = 0;      // tPROG: page register to the array
    uint32_t erase_ns = 0;        // tBERS: one block
    uint32_t read_cycle_ns = 0;   // tRC: one byte out on the bus
    uint32_t write_cycle_ns = 0;  // tWC: one byte in on the bus

    // The datasheet class of parts with this page size (512: small-block,
    // 2048: large-block); none() for any other size.
    static NandTiming of_class(uint32_t main_size);
    // No time at all: every completion as early as the controller's own
    // delays (Fio::delay_ns) allow.
    static constexpr NandTiming none() { return NandTiming{}; }
};

// Operations on the part, counted in pages (a transfer of n pages counts n).
struct NandOps {
    uint64_t page_programs = 0;   // main areas programmed
    uint64_t page_reads = 0;      // main areas read
    uint64_t erases = 0;          // block erases that reached the array
    uint64_t spare_programs = 0;  // spare areas programmed on their own
    uint64_t spare_reads = 0;     // spare areas read on their own
};

// What the part has done: its operations and the time they kept it busy.
struct NandWork : NandOps {
    uint64_t array_ns = 0;  // tR, tPROG and tBERS
    uint64_t bus_ns = 0;    // bytes moved, at tRC or tWC each
    uint64_t busy_ns() const { return array_ns + bus_ns; }
};

}  // namespace sim
