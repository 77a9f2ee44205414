// The ADC's start-up on the emulated board, in the real program image: the
// two settling waits between the control writes are empty counting loops of
// (core clock >> 12) x 4 turns. The board's virtual time moves only with
// register accesses, so no time-gated model can see such a loop; the
// instructions the emulator executes between the writes around it can.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/agent.h"
#include "board_file.h"

namespace {

constexpr uint32_t ADC_CONTROL = 0x7000d000;
constexpr uint32_t ADC_POWER = 0x70170198;

// A turn of a counting loop costs at least an add and a branch (2
// instructions, with only a compiler barrier in the body); the board build's
// loop over a volatile counter takes 6. Bounds of 2 and 8 a turn fail a
// loop cut to nothing, to a tenth, or run several times too long.
constexpr uint64_t MIN_PER_TURN = 2;
constexpr uint64_t MAX_PER_TURN = 8;

TEST(AdcOnTheBoard, StartUpSettleLoopsRunTheirTurnsBetweenTheControlWrites) {
    emu::Options options;
    options.record_writes = {{ADC_CONTROL, ADC_CONTROL + 4}, {ADC_POWER, ADC_POWER + 4}};
    emu::Agent agent(options);
    agent.load_file(board_file("flprog.bin"));
    emu::Stop stop = agent.run();
    ASSERT_EQ(stop.kind, emu::StopKind::Done) << emu::describe(stop);

    // The start-up's control writes 3 and 6, then the power-on: the first
    // loop lies between the 3 and the 6, the second (and the short wait for
    // data ready) between the 6 and the power-on.
    const std::vector<emu::MmioWrite>& w = agent.writes();
    ASSERT_GE(w.size(), 3u);
    ASSERT_EQ(w[0].addr, ADC_CONTROL);
    ASSERT_EQ(w[0].value, 3u);
    ASSERT_EQ(w[1].addr, ADC_CONTROL);
    ASSERT_EQ(w[1].value, 6u);
    ASSERT_EQ(w[2].addr, ADC_POWER);
    ASSERT_EQ(w[2].value, 0u);

    const uint32_t core_hz = agent.board().rct.core_hz();
    ASSERT_EQ(core_hz, 432000000u) << "the board's reset clock, which nothing changes before";
    const uint64_t turns = (core_hz >> 12) * 4;
    const struct {
        const char* loop;
        uint64_t instructions;
    } loops[] = {
        {"first settling loop", w[1].instructions - w[0].instructions},
        {"second settling loop", w[2].instructions - w[1].instructions},
    };
    for (const auto& l : loops) {
        EXPECT_GE(l.instructions, MIN_PER_TURN * turns) << l.loop << ", " << turns << " turns";
        EXPECT_LE(l.instructions, MAX_PER_TURN * turns) << l.loop << ", " << turns << " turns";
    }
}

}  // namespace
