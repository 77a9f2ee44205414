// The simulated board itself: the rules the drivers rely on and the faults
// it must report rather than accept.
#include <gtest/gtest.h>

#include "sim/board.h"

namespace {

constexpr uint32_t TIMER3_COUNT = 0x7000b020;
constexpr uint32_t TIMER3_RELOAD = 0x7000b024;
constexpr uint32_t TIMER_CONTROL = 0x7000b030;
constexpr uint32_t TIMER3_RUN = 0x500;
constexpr uint32_t COUNTER = 0x70170254;
constexpr uint32_t UART_DATA = 0x70005000;
constexpr uint32_t UART_LSR = 0x70005014;
constexpr uint32_t LSR_TEMT = 0x40;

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

// A program spinning on the line status while a byte goes out sees the
// transmitter busy once, then empty at its next read, at the very moment it
// empties; the free-running counter and a running timer have moved on with
// it, so the wait measures what it lasts on the board.
TEST(SimBoard, SpinOnTheLineStatusSkipsToTheMomentTheTransmitterEmpties) {
    sim::Board board;
    board.write(TIMER3_RELOAD, 4, 0xffffffff);
    board.write(TIMER3_COUNT, 4, 0xffffffff);
    board.write(TIMER_CONTROL, 4, TIMER3_RUN);
    const uint32_t counter0 = board.read(COUNTER, 4);
    const uint64_t counter0_ns = board.time.now_ns();
    const uint32_t timer0 = board.read(TIMER3_COUNT, 4);
    const uint64_t timer0_ns = board.time.now_ns();

    board.write(UART_DATA, 1, 'a');
    const uint64_t empties_ns = board.time.now_ns() + sim::Uart::CHAR_NS;
    EXPECT_EQ(board.read(UART_LSR, 1) & LSR_TEMT, 0u) << "a first look never skips";
    const uint64_t first_look_ns = board.time.now_ns();
    EXPECT_EQ(board.read(UART_LSR, 1) & LSR_TEMT, LSR_TEMT);
    EXPECT_EQ(board.time.now_ns(), empties_ns);
    EXPECT_EQ(board.skips, 1u);
    EXPECT_EQ(board.skipped_ns, empties_ns - first_look_ns - sim::Board::ACCESS_NS);

    // No change to come: a further read takes its access time only.
    EXPECT_EQ(board.read(UART_LSR, 1) & LSR_TEMT, LSR_TEMT);
    EXPECT_EQ(board.time.now_ns(), empties_ns + sim::Board::ACCESS_NS);

    // 24 counter ticks a microsecond, the timer at the APB rate, over the
    // whole virtual time between the reads.
    const uint32_t counter1 = board.read(COUNTER, 4);
    const uint64_t counter1_ns = board.time.now_ns();
    EXPECT_EQ(counter1 - counter0, uint32_t(counter1_ns * 24 / 1000 - counter0_ns * 24 / 1000));
    EXPECT_GE(counter1 - counter0, uint32_t(sim::Uart::CHAR_NS * 24 / 1000));
    const uint32_t timer1 = board.read(TIMER3_COUNT, 4);
    const double timer_ticks = double(board.time.now_ns() - timer0_ns) * board.rct.apb_hz() / 1e9;
    EXPECT_NEAR(double(timer0 - timer1), timer_ticks, 1.0);
    board.write(UART_DATA, 1, 'b');
    EXPECT_TRUE(board.violations.empty()) << board.violations.front();
}

// A wait that reads anything between its polls (here the counter, as a
// time-out would) keeps the board's timing: one look every two accesses
// until the byte has gone. So do reads a test makes straight on the model,
// and a spin on a status that time alone does not change.
TEST(SimBoard, WaitsThatAreNotASpinOnOneStatusKeepTheBoardTiming) {
    sim::Board board;
    board.write(UART_DATA, 1, 'a');
    unsigned looks = 0;
    do {
        ++looks;
        board.read(COUNTER, 4);
    } while (!(board.read(UART_LSR, 1) & LSR_TEMT));
    EXPECT_EQ(looks, sim::Uart::CHAR_NS / (2 * sim::Board::ACCESS_NS) + 1);

    board.write(UART_DATA, 1, 'b');
    const uint64_t written_ns = board.time.now_ns();
    EXPECT_EQ(board.uart.read(0x14, 1) & LSR_TEMT, 0u);
    EXPECT_EQ(board.uart.read(0x14, 1) & LSR_TEMT, 0u);
    EXPECT_EQ(board.time.now_ns(), written_ns);

    // Waiting for a byte that nobody sends: each read takes its access time.
    board.time.advance(sim::Uart::CHAR_NS);
    const uint64_t idle_ns = board.time.now_ns();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(board.read(UART_LSR, 1) & 0x01, 0u);
    EXPECT_EQ(board.time.now_ns(), idle_ns + 3 * sim::Board::ACCESS_NS);
    EXPECT_EQ(board.skips, 0u);
}

}  // namespace
