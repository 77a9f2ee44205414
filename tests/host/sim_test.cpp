// The simulated board itself: the rules the drivers rely on and the faults
// it must report rather than accept.
#include <gtest/gtest.h>

#include "sim/board.h"

namespace {

constexpr uint32_t TIMER3_COUNT = 0x7000b020;
constexpr uint32_t TIMER3_RELOAD = 0x7000b024;
constexpr uint32_t TIMER_CONTROL = 0x7000b030;
constexpr uint32_t TIMER3_RUN = 0x500;

TEST(SimBoard, Timer3CountsDownAtTheApbRateAndReloads) {
    sim::Board board;
    board.write(TIMER3_COUNT, 4, 1000);
    board.write(TIMER3_RELOAD, 4, 0xffffffff);
    uint32_t start = board.read(TIMER3_COUNT, 4);
    EXPECT_EQ(start, 1000u) << "a stopped timer does not count";

    board.write(TIMER_CONTROL, 4, TIMER3_RUN);
    uint64_t t0 = board.time.now_ns();
    board.time.advance(1000);  // 1 us
    uint32_t now = board.read(TIMER3_COUNT, 4);
    uint64_t elapsed_ns = board.time.now_ns() - t0;
    uint64_t expected = elapsed_ns * board.rct.apb_hz() / 1000000000u;
    EXPECT_NEAR(double(1000 - now), double(expected), 1.0);

    // Past zero it goes on from the reload value.
    board.time.advance(1000000);  // 1 ms: far more ticks than 1000
    EXPECT_GT(board.read(TIMER3_COUNT, 4), 0xff000000u);
    EXPECT_EQ(board.timers.timer[2].underflows, 1u);
}

TEST(SimBoard, FreeRunningCounterTicks24TimesPerMicrosecondAndWraps) {
    sim::Board board;
    board.rct.counter_base = 0xfffffff0;
    uint32_t a = board.read(0x70170254, 4);
    board.time.advance(10000);  // 10 us
    uint32_t b = board.read(0x70170254, 4);
    EXPECT_EQ(uint32_t(b - a), 240u + 24 * sim::Board::ACCESS_NS / 1000);
    EXPECT_LT(b, a) << "the counter wraps at 32 bits";
}

TEST(SimBoard, AccessesNoModelOwnsAreRecordedNotAccepted) {
    sim::Board board;
    EXPECT_EQ(board.read(0x60004000, 4), 0u);
    board.write(0x60005004, 2, 0x1234);
    ASSERT_EQ(board.unowned.size(), 2u);
    EXPECT_EQ(board.unowned[0].addr, 0x60004000u);
    EXPECT_FALSE(board.unowned[0].write);
    EXPECT_EQ(board.unowned[1].addr, 0x60005004u);
    EXPECT_EQ(board.unowned[1].size, 2u);
    EXPECT_TRUE(board.unowned[1].write);
    EXPECT_EQ(board.unowned[1].value, 0x1234u);
}

TEST(SimBoard, UartReportsAByteWrittenWhileTheTransmitterIsBusy) {
    sim::Board board;
    board.write(0x70005000, 1, 'a');
    board.write(0x70005000, 1, 'b');  // no wait for line status bit 6
    EXPECT_EQ(board.uart.tx, "ab");
    ASSERT_EQ(board.violations.size(), 1u);
    EXPECT_NE(board.violations[0].find("busy"), std::string::npos);

    // Waiting a character time first is fine.
    board.time.advance(sim::Uart::CHAR_NS);
    EXPECT_TRUE(board.read(0x70005014, 1) & 0x40);
    board.write(0x70005000, 1, 'c');
    EXPECT_EQ(board.violations.size(), 1u);
}

}  // namespace
