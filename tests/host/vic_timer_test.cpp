/*
 * Checks the interrupt controller and timer drivers against the simulated board's registers. The
 * tests preset model fields directly, call the driver and then compare the resulting fields, the
 * values recorded by the clear registers or, where order matters, a trace of bus writes. Timer
 * handlers are called as plain functions, so a tick is counted and acknowledged without an
 * interrupt being raised. The timer tests build on the clock fixture because the tick periods are
 * derived from the clock that the core PLL yields.
 */
#include <vector>

#include "bld/cpu.h"
#include "bld/timer.h"
#include "bld/vic.h"
#include "board_fixture.h"
#include "clock_fixture.h"

namespace {

using sim::Vic;

constexpr u32 PSR_MODE_SVC = 0x13;

class VicTest : public BoardTest {
protected:
    // Every register write to either controller, in order, from here on.
    struct Write {
        u32 addr, value;
        // EXPECT_EQ on two vectors of writes needs this comparison.
        bool operator==(const Write& o) const { return addr == o.addr && value == o.value; }
    };
    std::vector<Write> writes;
    void trace_writes() {
        board.on_access = [this](const sim::Access& a) {
            // Masking off the low 12 bits turns a register address into its controller's base:
            // 0x60003024 becomes 0x60003000. Accesses to other devices are ignored, and so are
            // reads.
            bool vic = (a.addr & ~0xfffu) == VIC0 || (a.addr & ~0xfffu) == VIC1;
            if (a.write && vic) writes.push_back({a.addr, a.value});
        };
    }
    static constexpr u32 VIC0 = 0x60003000;
    static constexpr u32 VIC1 = 0x60010000;
};

class TimerTest : public ClockTest {
protected:
    // The counts outlive a fixture object, so they are zeroed here to keep ticks of an earlier
    // test out of the exact counts expected below.
    TimerTest() {
        for (u32 id = 1; id <= 3; ++id) timer_reset_count(id);
    }
};

// ---- processor mask bits ---------------------------------------------------

TEST_F(VicTest, InterruptMaskBitsAndModeBits) {
    // The two calls are not opposites: enabling clears only the IRQ mask, while disabling sets
    // both masks. A disable followed by an enable therefore leaves FIQ masked. The upper flag bits
    // and the mode must survive.
    board.cpu.cpsr = 0x60000000 | PSR_I | PSR_F | PSR_MODE_SVC;
    enable_interrupts();
    EXPECT_EQ(board.cpu.cpsr, 0x60000000 | PSR_F | PSR_MODE_SVC);  // FIQ stays masked
    board.cpu.cpsr = PSR_MODE_SVC;
    disable_interrupts();
    EXPECT_EQ(board.cpu.cpsr, PSR_I | PSR_F | PSR_MODE_SVC);
}

// ---- start-up --------------------------------------------------------------

TEST_F(VicTest, InitClearsBothControllersAndLeavesOnlyFiqMasked) {
    board.cpu.cpsr = PSR_MODE_SVC;  // both unmasked before
    for (Vic* v : {&board.vic0, &board.vic1}) {
        // A nonzero pattern ensures that the zeros found afterwards were written by vic_init and
        // are not just the model's starting values.
        v->reg_0c = v->enable = v->sense = v->both_edges = v->event = 0xa5a5a5a5;
    }
    vic_init();
    for (Vic* v : {&board.vic0, &board.vic1}) {
        SCOPED_TRACE(v->name());
        EXPECT_EQ(v->reg_0c, 0u);
        EXPECT_EQ(v->enable, 0u);
        EXPECT_EQ(v->sense, 0u);
        EXPECT_EQ(v->both_edges, 0u);
        EXPECT_EQ(v->event, 0u);
        // The model keeps a list of the values written to a clear register, so this demands
        // exactly one write, with all 32 bits set.
        EXPECT_EQ(v->enable_clears, std::vector<u32>{0xffffffff});
        EXPECT_EQ(v->edge_clears, std::vector<u32>{0xffffffff});
    }
    EXPECT_EQ(board.cpu.cpsr, PSR_F | PSR_MODE_SVC);
}

TEST_F(VicTest, InitWritesTriggersOfBothThenLinesOfBoth) {
    trace_writes();
    vic_init();
    // The trigger registers at 0x24 to 0x2c are set on both controllers before the line registers
    // of either one are touched. Comparing the whole list also fails on an extra write.
    const std::vector<Write> want = {
        {VIC0 + 0x24, 0},          {VIC0 + 0x28, 0},          {VIC0 + 0x2c, 0},
        {VIC1 + 0x24, 0},          {VIC1 + 0x28, 0},          {VIC1 + 0x2c, 0},
        {VIC0 + 0x0c, 0},          {VIC0 + 0x10, 0},          {VIC0 + 0x14, 0xffffffff},
        {VIC0 + 0x38, 0xffffffff}, {VIC1 + 0x0c, 0},          {VIC1 + 0x10, 0},
        {VIC1 + 0x14, 0xffffffff}, {VIC1 + 0x38, 0xffffffff},
    };
    EXPECT_EQ(writes, want);
}

// ---- trigger kinds ---------------------------------------------------------

TEST_F(VicTest, SetTypeChangesOnlyTheLinesBitsAsTheKindSays) {
    struct Case {
        u32 kind;
        // Expected state of the line's bit in the three trigger registers. With sense set, event
        // picks high or low level; with sense and both_edges clear, it picks rising or falling
        // edge.
        bool sense, both_edges, event;
    };
    const Case cases[] = {
        {VIC_TRIG_RISING_EDGE, false, false, true},
        {VIC_TRIG_FALLING_EDGE, false, false, false},
        {VIC_TRIG_BOTH_EDGES, false, true, false},
        {VIC_TRIG_LOW_LEVEL, true, false, false},
        {VIC_TRIG_HIGH_LEVEL, true, false, true},
    };
    const u32 bit = 1u << 1;  // line 33 on the second controller
    // Starting from all clear, all set and mixed values shows that the driver both sets and clears
    // its bit and keeps the other 31. A rising edge over 0xffffffff must leave sense at
    // 0xfffffffd.
    for (u32 before : {0u, 0xffffffffu, 0x5555aaaau}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " over " << std::hex << before);
            Vic& v = board.vic1;
            v.sense = v.both_edges = v.event = before;
            board.vic0.sense = board.vic0.both_edges = board.vic0.event = before;
            vic_set_type(33, c.kind);
            EXPECT_EQ(v.sense, c.sense ? before | bit : before & ~bit);
            EXPECT_EQ(v.both_edges, c.both_edges ? before | bit : before & ~bit);
            EXPECT_EQ(v.event, c.event ? before | bit : before & ~bit);
            EXPECT_EQ(board.vic0.sense, before);
            EXPECT_EQ(board.vic0.both_edges, before);
            EXPECT_EQ(board.vic0.event, before);
        }
    }
}

TEST_F(VicTest, SetTypeWithUnknownKindRewritesTheValuesRead) {
    board.vic0.sense = 0x11;
    board.vic0.both_edges = 0x22;
    board.vic0.event = 0x33;
    trace_writes();
    // Kind 7 matches no trigger, yet the three registers are still written, with their values
    // unchanged.
    vic_set_type(5, 7);
    // Sense, then both edges, then event, as read.
    EXPECT_EQ(writes, (std::vector<Write>{{VIC0 + 0x24, 0x11}, {VIC0 + 0x28, 0x22},
                                          {VIC0 + 0x2c, 0x33}}));
}

// ---- enable, disable, acknowledge ------------------------------------------

TEST_F(VicTest, LineOperationsReachTheRightControllerAndBit) {
    struct Case {
        u32 line;
        Vic* vic;
        u32 bit;
    };
    // These are the first and last lines of both controllers, so a wrong split between 31 and 32
    // shows up.
    const Case cases[] = {
        {0, &board.vic0, 1u << 0},
        {31, &board.vic0, 1u << 31},
        {32, &board.vic1, 1u << 0},
        {63, &board.vic1, 1u << 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        for (Vic* v : {&board.vic0, &board.vic1}) {
            v->enable = 0;
            v->enable_clears.clear();
            v->edge_clears.clear();
            // The count is zeroed for both controllers because the one not addressed must end the
            // round at 0.
            v->writes = 0;
        }
        c.vic->enable = 0x00f00000;
        vic_enable(c.line);
        EXPECT_EQ(c.vic->enable, 0x00f00000 | c.bit);  // other lines kept
        vic_disable(c.line);
        // Disabling and acknowledging write just the line's own bit to a clear register, so other
        // lines cannot be affected. Enabling has to keep the bits already set.
        EXPECT_EQ(c.vic->enable_clears, std::vector<u32>{c.bit});
        vic_ackint(c.line);
        EXPECT_EQ(c.vic->edge_clears, std::vector<u32>{c.bit});
        Vic* other = c.vic == &board.vic0 ? &board.vic1 : &board.vic0;
        EXPECT_EQ(other->writes, 0u);
    }
}

TEST_F(VicTest, LinesAbove63TouchNoRegister) {
    for (u32 line : {64u, 0xffffffffu}) {
        vic_set_type(line, VIC_TRIG_HIGH_LEVEL);
        vic_enable(line);
        vic_disable(line);
        vic_ackint(line);
    }
    // The write counts alone would miss a stray read, which the clock does reveal.
    EXPECT_EQ(board.time.now_ns(), 0u);  // every register access takes time
    EXPECT_EQ(board.vic0.writes + board.vic1.writes, 0u);
}

// ---- timers ----------------------------------------------------------------

TEST_F(TimerTest, EnableAndDisableTouchOnlyTheTimersNibble) {
    struct Case {
        void (*op)(u32);
        u32 id, before, after;
    };
    // Timer 1 owns bits 0 to 3 and timer 2 bits 4 to 7. Enabling writes 5 into the nibble and
    // disabling writes 0, so 0x0a becomes 0x5a with timer 1's half kept.
    const Case cases[] = {
        {timer_enable, 1, 0xffffff00, 0xffffff05},
        {timer_enable, 2, 0x0000000a, 0x0000005a},
        {timer_disable, 1, 0xffffffff, 0xfffffff0},
        {timer_disable, 2, 0xffffffff, 0xffffff0f},
    };
    for (const Case& c : cases) {
        board.timers.control = c.before;
        c.op(c.id);
        EXPECT_EQ(board.timers.control, c.after) << "id " << c.id << " from " << std::hex << c.before;
    }
}

// Enable and disable accept ids 1 and 2 only, whereas the count functions also accept 3. The final
// check shows that the rejected ids changed nothing in the control register.
TEST_F(TimerTest, IdsOutsideTheirRangeStopTheProgram) {
    // Written out: a loop variable would not survive the trap's longjmp.
    EXPECT_HANGS(timer_enable(0));
    EXPECT_HANGS(timer_enable(3));
    EXPECT_HANGS(timer_disable(0));
    EXPECT_HANGS(timer_disable(3));
    EXPECT_HANGS(timer_reset_count(0));
    EXPECT_HANGS(timer_reset_count(4));
    EXPECT_HANGS(timer_get_count(0));
    EXPECT_HANGS(timer_get_count(4));
    EXPECT_EQ(board.timers.control, 0u);
}

TEST_F(TimerTest, HandlersCountTicksAndAcknowledgeTheirLine) {
    struct Case {
        void (*handler)();
        u32 id, line;
    };
    const Case cases[] = {{timer1_handler, 1, 12}, {timer2_handler, 2, 13}, {timer3_handler, 3, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "timer " << c.id);
        // The list grows with each acknowledge, so it is emptied to leave only this timer's two.
        board.vic0.edge_clears.clear();
        c.handler();
        c.handler();
        EXPECT_EQ(timer_get_count(c.id), 2u);
        EXPECT_EQ(board.vic0.edge_clears, (std::vector<u32>{1u << c.line, 1u << c.line}));
        timer_reset_count(c.id);
        EXPECT_EQ(timer_get_count(c.id), 0u);
    }
    // Each counter is its own.
    timer3_handler();
    EXPECT_EQ(timer3_count, 1u);
    EXPECT_EQ(timer1_count + timer2_count, 0u);
}

TEST_F(TimerTest, InitProgramsTickPeriodsFromTheApbClock) {
    // Counts and control start out nonzero so that the zeros and the 0x5 checked later must come
    // from the initialisation.
    timer1_handler();
    timer3_handler();
    board.timers.control = 0xff;
    timer_init_at_clock(60000000);

    const sim::Timers::Timer& t1 = board.timers.timer[0];
    const sim::Timers::Timer& t2 = board.timers.timer[1];
    // 60000000 / 10 gives timer 1 ten ticks a second, and 60000000 / 1000 gives timer 2 one tick
    // per millisecond.
    EXPECT_EQ(t1.count, 6000000u);
    EXPECT_EQ(t1.reload, 6000000u);
    EXPECT_EQ(t1.match1 | t1.match2, 0u);
    EXPECT_EQ(t2.count, 60000u);
    EXPECT_EQ(t2.reload, 60000u);
    EXPECT_EQ(t2.match1 | t2.match2, 0u);

    EXPECT_EQ(board.timers.control, 0x5u);  // timer 1 runs, timer 2 waits
    EXPECT_EQ(timer1_count + timer2_count + timer3_count, 0u);

    const u32 lines = 1u << 12 | 1u << 13;
    EXPECT_EQ(board.vic0.enable, lines);
    EXPECT_EQ(board.vic0.sense & lines, 0u);  // rising edge
    EXPECT_EQ(board.vic0.both_edges & lines, 0u);
    EXPECT_EQ(board.vic0.event & lines, lines);
}

// timer_init takes the APB clock, half the core clock, from the clock
// layer: the periods follow the core PLL's setting. The expected periods are
// worked out by hand from the PLL registers (input clock x multiplier /
// dividers), the APB clock halved, then divided by the tick rate.
TEST_F(TimerTest, InitFromTheClockLayerProgramsPeriodsFromTheApbClock) {
    struct Case {
        const char* what;
        u32 control, fraction, post;
        u32 core_hz, timer1_period, timer2_period;
    };
    // In the first row 216 MHz halves to 108 MHz, and dividing by 10 and by 1000 gives 10800000
    // and 108000. In the last row the fraction adds about 1 Hz; half of 216000001 is cut to
    // 108000000, so the periods match the first row's.
    const Case cases[] = {
        {"24 MHz x 18 x 2 / (2 x 2)", 0x11101000, 0, 2, 216000000, 10800000, 108000},
        {"24 MHz x 25 x 2 / (2 x 3)", 0x18021000, 0, 1, 200000000, 10000000, 100000},
        {"24 MHz x 99 / (4 x 2)", 0x62030000, 0, 1, 297000000, 14850000, 148500},
        {"12 MHz x (18 + 358 / 2^32)", 0x11101008, 358, 2, 216000001, 10800000, 108000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_core_pll(c.control, c.fraction, c.post);
        // A wrong PLL setup would make the periods below meaningless, so a mismatch ends the test
        // here.
        ASSERT_EQ(board.rct.core_hz(), c.core_hz) << "the simulated board's own read-out of the PLL";
        board.timers.control = 0xff;
        timer2_handler();
        timer_init();
        const sim::Timers::Timer& t1 = board.timers.timer[0];
        const sim::Timers::Timer& t2 = board.timers.timer[1];
        // Only the reload value is checked for timer 1, since it is running and its count may have
        // moved on.
        EXPECT_EQ(t1.reload, c.timer1_period);
        EXPECT_EQ(t2.reload, c.timer2_period);
        EXPECT_EQ(t2.count, c.timer2_period);  // timer 2 is stopped, so still as written
        EXPECT_EQ(t1.match1 | t1.match2 | t2.match1 | t2.match2, 0u);
        EXPECT_EQ(board.timers.control, 0x5u);
        EXPECT_EQ(timer_get_count(2), 0u);
        EXPECT_EQ(board.vic0.enable, 1u << 12 | 1u << 13);
    }
}

}  // namespace
