/*
 * Words the work counters of the NAND chip on the board's bus as one report line. With no chip the
 * line is empty, and the printer then writes nothing.
 */
#include "emu/nand_time.h"

#include <cinttypes>

namespace emu {

namespace {

std::string count(uint64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Milliseconds to the nearest microsecond.
std::string ms(uint64_t ns) {
    // Adding 500 before the division rounds to nearest: 1499 ns gives 0.001 ms and 1500 ns gives
    // 0.002 ms. Each time is rounded on its own, so printed figures may differ from their sum in
    // the last digit.
    const uint64_t us = (ns + 500) / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%03" PRIu64 " ms", us / 1000, us % 1000);
    return buf;
}

}  // namespace

std::string nand_time_line(const sim::Board& board) {
    const sim::NandChip* chip = board.fio.chip();
    if (!chip) return "";
    const sim::NandWork& w = chip->work();
    return "NAND: " + count(w.page_programs, "page program") + ", " +
           count(w.spare_programs, "spare program") + ", " + count(w.page_reads, "page read") +
           ", " + count(w.spare_reads, "spare read") + ", " + count(w.erases, "erase") +
           "; modeled busy time " + ms(w.busy_ns()) + " (array " + ms(w.array_ns) + ", bus " +
           ms(w.bus_ns) + ")";
}

void print_nand_time(std::FILE* to, const sim::Board& board) {
    const std::string line = nand_time_line(board);
    if (!line.empty()) std::fprintf(to, "%s\n", line.c_str());
}

}  // namespace emu
