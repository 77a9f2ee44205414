// The line the emulator prints after a run with the NAND part's modeled
// time: its counts and the busy time split into array and bus time.
#include <gtest/gtest.h>

#include <vector>

#include "emu/nand_time.h"
#include "sim/board.h"

namespace {

TEST(NandTime, LineCountsTheOperationsAndSplitsTheBusyTime) {
    sim::Board board;
    board.gpio.set_input(39, true);  // write-protect off
    sim::NandChip& chip = *board.fio.chip();
    EXPECT_EQ(emu::nand_time_line(board),
              "NAND: 0 page programs, 0 spare programs, 0 page reads, 0 spare reads, 0 erases; "
              "modeled busy time 0.000 ms (array 0.000 ms, bus 0.000 ms)");

    // Round figures, apart from any class's: tR 10 us, tPROG 100 us, tBERS
    // 1 ms, tRC 10 ns, tWC 20 ns.
    chip.set_timing({10'000, 100'000, 1'000'000, 10, 20});
    const uint32_t m = chip.config().main_size, s = chip.config().spare_size;
    std::vector<uint8_t> main(m, 0x5a), spare(s, 0xff);
    chip.erase(3);
    chip.erase(4);
    chip.program(3 * 64, main.data(), spare.data());  // 2112 bytes in
    for (uint32_t p = 0; p < 3; ++p) chip.read(3 * 64 + p, main.data(), nullptr);  // 2048 out
    chip.read(4 * 64, nullptr, spare.data());  // 64 out
    // array 2 ms + 100 us + 3 x 10 us + 10 us; bus 2112 x 20 + 3 x 2048 x 10 + 64 x 10 ns
    EXPECT_EQ(emu::nand_time_line(board),
              "NAND: 1 page program, 0 spare programs, 3 page reads, 1 spare read, 2 erases; "
              "modeled busy time 2.244 ms (array 2.140 ms, bus 0.104 ms)");

    board.fio.detach();
    EXPECT_EQ(emu::nand_time_line(board), "");
}

}  // namespace
